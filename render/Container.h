#pragma once

// What an audio file's container promises about its audio, read from its own header, chunks and pages:
// how many bytes or frames of audio it declares, how many it holds, and the faults in its structure
// that a decoder would pass over in silence. Decoders read what is there; this says whether what is
// there is all there should be. Free of the framework, so the fuzzer reaches it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace render
{
/** Bytes of an input at any offset: a file, a spooled stream or memory. */
class ByteSource
{
public:
    virtual ~ByteSource() = default;

    virtual std::int64_t size() const noexcept = 0;

    /** Reads up to `count` bytes at `offset`; fewer only at the end. -1 on a read error (errno set). */
    virtual std::int64_t readAt (std::int64_t offset, void* into, std::int64_t count) noexcept = 0;
};

struct Promise
{
    /** The container as messages name it ("WAV", "AIFF", "FLAC", ...); empty where not recognised. */
    std::string container;

    /** The audio bytes the header declares, and those the file holds from where the audio starts. */
    std::optional<std::int64_t> declaredBytes;
    std::int64_t presentBytes = 0;

    /** The declared bytes come from the frames themselves (an MP3 without a header that counts them). */
    bool countedFromFrames = false;

    /** The header's "length unknown" marker, as a writer that cannot seek leaves it. */
    bool lengthUnknown = false;

    /** Frames the header declares, where it counts frames rather than bytes (AIFF's COMM chunk,
        FLAC's STREAMINFO). */
    std::optional<std::int64_t> declaredFrames;

    /** A fault in the structure (an Ogg page that fails its checksum, bytes after the audio that the
        header does not count, ...), and how far in seconds the audio is sound before it; empty if none. */
    std::string damage;
    std::optional<double> soundSeconds;

    /** FLAC: where STREAMINFO's sample count sits (its 36 bits start at the low nibble of this byte). */
    std::optional<std::int64_t> flacSampleCountAt;

    /** A tag block ahead of the audio that is damaged (an ID3v2 tag whose size does not lead to the
        audio, a FLAC metadata block whose length leads to no next block): what is wrong with it, empty
        where nothing is. Its tags are not to be read; the decoder is led past it by `readAs`. */
    std::string tagDamage;

    /** Bytes the decoder is to read otherwise than the file holds them (offset, value): the size or
        length fields that lead it past a damaged tag block. */
    std::vector<std::pair<std::int64_t, unsigned char>> readAs;
};

/** Whether four bytes are the first of a container this program reads (RIFF, RF64, W64, AIFF, AU, CAF,
    Ogg, FLAC). */
bool isContainerStart (const unsigned char* fourBytes) noexcept;

/** Reads what `source`'s container promises. Unknown containers give an empty Promise; the decoder
    then decides whether the bytes are audio at all. Throws render::Error on a read error. */
Promise inspect (ByteSource& source, const std::string& name);
} // namespace render
