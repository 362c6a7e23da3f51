/*
 * Replaces malloc, calloc and realloc so that calls made by a thread while it is armed are
 * counted, then passes them on to glibc. The first few call stacks are kept as raw addresses and
 * become text only when stacks() is called. The flags are per thread but the counter and stack
 * store are shared without a lock, so arm one thread at a time. Reset, arm, disarm, then read the
 * results.
 */
#include "AllocationTrace.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

// glibc's own entry points: calling malloc from the replacement would recurse, and a dlsym lookup
// may itself allocate.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);

namespace
{
constexpr int kMaxStacks = 4;
constexpr int kMaxFrames = 24;

thread_local bool armed = false;
thread_local bool inside = false;
size_t counted = 0;
void* frames[kMaxStacks][kMaxFrames];
int depth[kMaxStacks];
int recorded = 0;

void note() noexcept
{
    if (! armed || inside)
        return;

    inside = true; // backtrace() must not count itself
    ++counted;
    // Counting goes on when the store is full: ten allocations give a count of 10 and four stacks.
    if (recorded < kMaxStacks)
    {
        depth[recorded] = backtrace (frames[recorded], kMaxFrames);
        ++recorded;
    }
    inside = false;
}

/** "function (module+offset)" for one return address; hidden plug-in symbols are found with addr2line. */
std::string describe (void* address)
{
    Dl_info info {};
    if (dladdr (address, &info) == 0 || info.dli_fname == nullptr)
        return "?";

    // A return address lies just after its call; one byte back falls inside the call, so addr2line
    // names the right place.
    const auto offset = (size_t) ((char*) address - (char*) info.dli_fbase) - 1;
    std::string name;

    if (info.dli_sname != nullptr)
    {
        int status = 0;
        char* demangled = abi::__cxa_demangle (info.dli_sname, nullptr, nullptr, &status);
        name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
        // The demangler allocates its result with malloc; freeing null after a failure is
        // harmless.
        std::free (demangled);
    }
    else
    {
        char command[1024];
        std::snprintf (command, sizeof command, "addr2line -f -C -e '%s' 0x%zx 2>/dev/null", info.dli_fname, offset);
        if (FILE* pipe = popen (command, "r"))
        {
            char line[512] {};
            if (std::fgets (line, sizeof line, pipe) != nullptr)
            {
                name = line;
                while (! name.empty() && (name.back() == '\n' || name.back() == '\r'))
                    name.pop_back();
            }
            pclose (pipe);
        }
    }

    char where[64];
    std::snprintf (where, sizeof where, "+0x%zx", offset);
    std::string module = info.dli_fname;
    // Without a slash, npos + 1 wraps to 0 and the whole name stays.
    module = module.substr (module.find_last_of ('/') + 1);
    return (name.empty() ? "?" : name) + "  (" + module + where + ")";
}
} // namespace

extern "C" void* malloc (size_t size)
{
    note();
    return __libc_malloc (size);
}

extern "C" void* calloc (size_t n, size_t size)
{
    note();
    return __libc_calloc (n, size);
}

extern "C" void* realloc (void* p, size_t size)
{
    note();
    return __libc_realloc (p, size);
}

namespace alloctrace
{
Armed::Armed() noexcept
{
    static const bool warmed = [] {
        void* f[2];
        return backtrace (f, 2) > 0; // loads the unwinder now, not while armed
    }();
    (void) warmed;
    armed = true;
}

// Clears the flag outright, so an inner Armed would also end an outer one.
Armed::~Armed() noexcept { armed = false; }

size_t count() noexcept { return counted; }

void reset() noexcept
{
    counted = 0;
    recorded = 0;
}

// Call this disarmed: building the text allocates and would be counted.
std::vector<std::string> stacks()
{
    std::vector<std::string> result;
    for (int s = 0; s < recorded; ++s)
    {
        std::string text;
        for (int f = 1; f < depth[s]; ++f) // frame 0 is note() itself
            text += "    " + describe (frames[s][f]) + "\n";
        result.push_back (text);
    }
    return result;
}
} // namespace alloctrace
