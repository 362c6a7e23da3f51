#pragma once

// Counts heap allocations and mutex locks made on the calling thread while armed. The counters live
// in RealtimeGuard.cpp, which replaces the global operator new and interposes pthread_mutex_lock.

#include <cstddef>

namespace realtime
{
struct Counts
{
    std::size_t allocations = 0;
    std::size_t locks = 0;
};

/** Arms the counters for this thread for its lifetime; read them with counts(). */
class Guard
{
public:
    Guard() noexcept;
    ~Guard() noexcept;
    Counts counts() const noexcept;
};
} // namespace realtime
