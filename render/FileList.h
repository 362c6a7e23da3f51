#pragma once

// A batch's inputs as job systems hand them out: a list of names in a file (or on standard input), and
// the share of it that one machine of N takes. Free of the framework.

#include <string>
#include <string_view>
#include <vector>

namespace render
{
/** The names listed in `path` ("-": standard input), one per line, or separated by NUL bytes where
    `separator` is '\0' (every name a file can have). Names are taken byte for byte; empty entries (a
    blank line, the list's last separator) are skipped, and a name that is exactly "-" is the file of
    that name ("./-"), never standard input. Throws render::Error (the work failed) naming the list and
    the system's cause when it cannot be read. */
std::vector<std::string> readFileList (const std::string& path, char separator);

/** Which of `shards` shares (1 .. shards) the input `name` belongs to, from the name's bytes alone: a
    64-bit xxHash (XXH64, seed 0) of the name as listed, modulo the number of shares, plus one. Every
    machine given the same names agrees, whatever order it lists them in; this must never change between
    releases, or machines running different ones would render some files twice and others never. */
int shardOf (std::string_view name, int shards);
} // namespace render
