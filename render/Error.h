#pragma once

// How zi-render ends: one error type for everything that stops the work, carrying the exit status the
// user's shell sees. Free of the framework, like the input path that throws it.

#include <cstring>
#include <stdexcept>
#include <string>

namespace render
{
/** Exit statuses, as the manual page gives them. Killed by signal N, the shell sees 128 + N. */
enum ExitStatus
{
    kDone = 0,
    kFailed = 1,  // the work failed; one line on standard error names the cause, nothing is written
    kBadUsage = 2 // the command line cannot work
};

/** Ends the work with a one-line message (without the program name) and an exit status. */
struct Error : std::runtime_error
{
    Error (ExitStatus s, const std::string& message) : std::runtime_error (message), status (s) {}

    ExitStatus status;
};

/** The work cannot be done: an input, an output or a measurement failed. */
[[noreturn]] inline void fail (const std::string& message)
{
    throw Error (kFailed, message);
}

/** The command line cannot work as given. */
[[noreturn]] inline void usageError (const std::string& message)
{
    throw Error (kBadUsage, message);
}

/** The cause of a failed system call, as the system words it. */
inline std::string systemCause (int error)
{
    return std::strerror (error);
}
} // namespace render
