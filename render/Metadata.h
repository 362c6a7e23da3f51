#pragma once

// What an episode says about itself besides its audio (text tags, chapters, cover art), carried from the
// input into the output on TagLib, as far as each format holds it. Read through the input's own bytes and
// written into the finished temporary output through a writer that sees every write's result, before the
// output takes OUT's place.

#include "Container.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace render
{
struct Metadata
{
    /** Text tags by TagLib's common names (TITLE, ARTIST, ALBUM, ALBUMARTIST, DATE, TRACKNUMBER, GENRE,
        COMMENT, ...), each with its values, in UTF-8. */
    std::map<std::string, std::vector<std::string>> text;

    struct Chapter
    {
        std::string id;
        std::uint32_t startMs = 0, endMs = 0;
        std::string title;
    };
    std::vector<Chapter> chapters; // in the order of the table of contents where there is one

    struct Picture
    {
        std::string mimeType, description;
        int type = 3; // ID3v2 and FLAC picture types: 3 is the front cover
        std::string data;
    };
    std::vector<Picture> pictures;

    bool empty() const noexcept { return text.empty() && chapters.empty() && pictures.empty(); }
};

/** Pictures larger than this are not carried (a sane episode's cover is well under a megabyte). */
inline constexpr std::size_t kMostPictureBytes = 16u << 20;

/** Reads the metadata of an input whose container is `container` (as Promise names it). Where its tags
    cannot be read, `problem` says so and nothing is returned half-read. */
Metadata readMetadata (ByteSource& source, const std::string& container, std::string& problem);

/** What went into an output, and what its format could not hold. */
struct Carried
{
    std::vector<std::string> carried, dropped;
};

/** Writes `metadata` into the finished output on `fd`, a file of format `format` ("mp3", "flac", ...).
    Throws render::Error (naming `shown`) where writing fails. */
Carried writeMetadata (int fd, const std::string& format, const std::string& shown, const Metadata& metadata);
} // namespace render
