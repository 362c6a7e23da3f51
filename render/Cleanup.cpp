#include "Cleanup.h"

#include "Limits.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace render::cleanup
{
namespace
{
struct FileSlot
{
    char path[PATH_MAX];
    volatile std::sig_atomic_t inUse;
};

FileSlot files[kMaxTemporaryFiles] {};
volatile pid_t children[kMaxJobs] {};

extern "C" void onSignal (int signalNumber)
{
    for (auto& f : files)
        if (f.inUse != 0)
            ::unlink (f.path);
    for (auto pid : children)
        if (pid > 0)
            ::kill (pid, signalNumber);

    // The renders end with the batch, not after it: each removes its temporary file, and the batch
    // waits for that (a few seconds at most, then they are killed) so nothing of theirs outlives it.
    for (int tick = 0; tick < 300; ++tick)
    {
        bool running = false;
        for (auto& pid : children)
            if (pid > 0)
            {
                if (::waitpid (pid, nullptr, WNOHANG) == 0)
                    running = true;
                else
                    pid = 0;
            }
        if (! running)
            break;
        const timespec pause { 0, 10'000'000 };
        ::nanosleep (&pause, nullptr);
    }
    for (auto& pid : children)
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

    // The handler was reset to the default on entry and the signal is not blocked here: raising it
    // again ends the program the way the signal would have, core file and all.
    ::raise (signalNumber);
}

bool endsTheProgramByDefault (int s)
{
    switch (s)
    {
        case SIGHUP:
        case SIGINT:
        case SIGQUIT:
        case SIGILL:
        case SIGTRAP:
        case SIGABRT:
        case SIGBUS:
        case SIGFPE:
        case SIGUSR1:
        case SIGSEGV:
        case SIGUSR2:
        case SIGPIPE:
        case SIGALRM:
        case SIGTERM:
        case SIGSTKFLT:
        case SIGXCPU:
        case SIGXFSZ:
        case SIGVTALRM:
        case SIGPROF:
        case SIGIO:
        case SIGPWR:
        case SIGSYS:
            return true;
        default:
            return s >= SIGRTMIN && s <= SIGRTMAX;
    }
}
} // namespace

namespace
{
bool closedStandard[3] {};
} // namespace

void holdStandardDescriptors() noexcept
{
    for (int fd = 0; fd < 3; ++fd)
    {
        if (::fcntl (fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        closedStandard[fd] = true;
        const int null = ::open ("/dev/null", O_RDWR);
        if (null >= 0 && null != fd)
        {
            ::dup2 (null, fd);
            ::close (null);
        }
    }
}

bool closedAtStart (int fd) noexcept
{
    return fd >= 0 && fd < 3 && closedStandard[fd];
}

void install()
{
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    action.sa_flags = (int) (SA_RESETHAND | SA_NODEFER);
    sigemptyset (&action.sa_mask);

    for (int s = 1; s < NSIG; ++s)
    {
        struct sigaction current
        {
        };
        if (! endsTheProgramByDefault (s) || ::sigaction (s, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        ::sigaction (s, &action, nullptr);
    }
}

int addFile (const std::string& path) noexcept
{
    for (int i = 0; i < kMaxTemporaryFiles; ++i)
    {
        auto& f = files[i];
        if (f.inUse == 0 && path.size() < sizeof f.path)
        {
            std::memcpy (f.path, path.c_str(), path.size() + 1);
            std::atomic_signal_fence (std::memory_order_seq_cst); // the path is whole before the slot counts
            f.inUse = 1;
            return i;
        }
    }
    return -1;
}

void forgetFile (int slot) noexcept
{
    if (slot >= 0 && slot < kMaxTemporaryFiles)
        files[slot].inUse = 0;
}

void addChild (pid_t pid) noexcept
{
    for (auto& slot : children)
        if (slot <= 0)
        {
            slot = pid;
            return;
        }
}

void forgetChild (pid_t pid) noexcept
{
    for (auto& slot : children)
        if (slot == pid)
            slot = 0;
}

void forgetAllChildren() noexcept
{
    for (auto& slot : children)
        slot = 0;
}
} // namespace render::cleanup
