#pragma once

// The one way zi-render tidies up when a signal ends it: the temporary files in use are removed and the
// renders a batch runs are ended the same way, then the program ends by the signal it got (the shell
// sees 128 + N). Everything here is fixed storage, so the handler needs no allocation.

#include <string>
#include <sys/types.h>

namespace render::cleanup
{
/** From now on every signal whose default action ends the process cleans up first. Signals the program
    was started with ignored (nohup's SIGHUP, a shell's ignored SIGPIPE) stay ignored. */
void install();

/** Standard input, output and error that the program was started with closed are held open on
    /dev/null, so no file opened later takes their numbers (and gets the summary written into it, or is
    read as the input); closedAtStart() then tells "-" it has nothing to read or write. */
void holdStandardDescriptors() noexcept;
bool closedAtStart (int fd) noexcept;

/** Registers a temporary file to remove if a signal ends the program; returns its slot for forgetFile(),
    or -1 if the table is full (its owner still removes it on every other way out). */
int addFile (const std::string& path) noexcept;
void forgetFile (int slot) noexcept;

/** A running render of a batch, ended with the same signal as the program. */
void addChild (pid_t pid) noexcept;
void forgetChild (pid_t pid) noexcept;

/** In a render just forked from a batch: its siblings are not its own to end. */
void forgetAllChildren() noexcept;
} // namespace render::cleanup
