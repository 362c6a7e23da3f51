#include "RealtimeGuard.h"

#include <dlfcn.h>
#include <pthread.h>

// glibc's own entry points, so the interposed functions below can count and pass the call on.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

namespace
{
thread_local bool armed = false;
thread_local realtime::Counts counted;

inline void countAllocation() noexcept
{
    if (armed)
        ++counted.allocations;
}
} // namespace

// Every C++ allocation ends in malloc, so counting here sees operator new, std containers and
// the framework's heap blocks alike.
extern "C" void* malloc (std::size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    countAllocation();
    return __libc_realloc (p, size);
}

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    static Lock next = nullptr; // no function-local static guard: that could lock in turn
    if (next == nullptr)
        next = reinterpret_cast<Lock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

    if (armed)
        ++counted.locks;

    return next (mutex);
}

namespace realtime
{
Guard::Guard() noexcept
{
    counted = {};
    armed = true;
}

Guard::~Guard() noexcept { armed = false; }

Counts Guard::counts() const noexcept { return counted; }
} // namespace realtime
