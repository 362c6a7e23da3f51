#pragma once

// Counts heap allocations made on the calling thread while armed, and keeps the call stacks of the
// first few, so a test can say which code allocated. The counting malloc lives in AllocationTrace.cpp
// and, being part of the host executable, also sees every allocation a loaded plug-in makes.

#include <string>
#include <vector>

namespace alloctrace
{
class Armed
{
public:
    Armed() noexcept;
    ~Armed() noexcept;
};

/** Allocations counted since reset(). */
size_t count() noexcept;
void reset() noexcept;

/** Symbolised call stacks of the first recorded allocations (one string per stack, frames on lines). */
std::vector<std::string> stacks();
} // namespace alloctrace
