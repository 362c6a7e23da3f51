#pragma once

// When two names are one file: the batch's collision check and the refusal of a picture (--plot) that
// would replace IN or OUT both ask it the same way.

#include "AudioFile.h"

#include <optional>
#include <string>

namespace render
{
/** A file's name as the system resolves it: every symbolic link followed, the folder's too. A file not
    there yet: where its folder really is, and its own name (through a dangling link). */
std::string resolved (const std::string& path);

/** The device and inode of the file a name leads to, where there is one. */
std::optional<FileId> identity (const std::string& path);

/** Whether two names are one file: by name as resolved, or by device and inode. */
bool sameFile (const std::string& a, const std::string& b);
} // namespace render
