#include "Container.h"

#include "Error.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace render
{
namespace
{
/** Reads fixed fields of a file at offsets; a field past the end reads as nothing. */
class Fields
{
public:
    Fields (ByteSource& s, const std::string& n) : source (s), name (n), length (s.size()) {}

    std::int64_t size() const noexcept { return length; }

    /** `count` bytes at `offset`, or false if the file ends before them. */
    bool bytes (std::int64_t offset, void* into, std::int64_t count)
    {
        if (offset < 0 || count < 0 || offset > length - count)
            return false;
        // Small fields come from a window read in one call (walking an MP3's frame headers reads a few
        // bytes every few hundred).
        if (count <= kSmall)
        {
            if (offset < windowStart || offset + count > windowStart + windowLength)
            {
                window.resize ((size_t) kWindow);
                const auto got = source.readAt (offset, window.data(), kWindow);
                if (got < 0)
                    throw Error (kFailed, "cannot read " + name + ": " + systemCause (errno));
                windowStart = offset;
                windowLength = got;
            }
            if (offset + count > windowStart + windowLength)
                return false;
            std::memcpy (into, window.data() + (offset - windowStart), (size_t) count);
            return true;
        }
        const auto got = source.readAt (offset, into, count);
        if (got < 0)
            throw Error (kFailed, "cannot read " + name + ": " + systemCause (errno));
        return got == count;
    }

    bool is (std::int64_t offset, const char* text)
    {
        const auto n = (std::int64_t) std::strlen (text);
        std::array<char, 16> b {};
        return n <= (std::int64_t) b.size() && bytes (offset, b.data(), n) && std::memcmp (b.data(), text, (size_t) n) == 0;
    }

    std::optional<std::uint64_t> le (std::int64_t offset, int width) { return integer (offset, width, false); }
    std::optional<std::uint64_t> be (std::int64_t offset, int width) { return integer (offset, width, true); }

private:
    std::optional<std::uint64_t> integer (std::int64_t offset, int width, bool bigEndian)
    {
        std::array<unsigned char, 8> b {};
        if (! bytes (offset, b.data(), width))
            return std::nullopt;
        std::uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v |= (std::uint64_t) b[(size_t) (bigEndian ? width - 1 - i : i)] << (8 * i);
        return v;
    }

    static constexpr std::int64_t kSmall = 64, kWindow = 1 << 16;

    ByteSource& source;
    const std::string& name;
    std::int64_t length;
    std::vector<unsigned char> window;
    std::int64_t windowStart = 0, windowLength = 0;
};

bool printableId (Fields& f, std::int64_t at)
{
    std::array<unsigned char, 4> id {};
    if (! f.bytes (at, id.data(), 4))
        return false;
    for (auto c : id)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

/** After the audio a container declares, what follows must be more of the container (a chunk, a tag
    or padding); anything else is audio the header does not count, as a recorder that stopped before
    writing its sizes leaves it. */
void checkWhatFollows (Fields& f, Promise& p, std::int64_t dataEnd, std::int64_t headerSize)
{
    const std::int64_t rest = f.size() - dataEnd;
    if (rest < headerSize)
        return;
    // Another whole file after the audio: files joined end to end, of which a decoder reads the first.
    if (unsigned char next[4] {}; f.bytes (dataEnd, next, 4) && isContainerStart (next))
    {
        p.damage = "another audio file follows its audio (files joined end to end); only the first would be read";
        return;
    }
    unsigned char first = 0;
    f.bytes (dataEnd, &first, 1);
    if (first == 0 || printableId (f, dataEnd) || f.is (dataEnd, "ID3") || f.is (dataEnd, "TAG"))
        return;
    p.damage = "its header counts " + std::to_string (*p.declaredBytes) + " bytes of audio, but " + std::to_string (rest)
        + " more bytes follow them";
}

/** The header's chunks end, or break off, before the chunk that holds the audio. */
void cutBeforeAudio (Promise& p)
{
    p.damage = "it ends before its audio begins (cut short)";
    p.soundSeconds.reset();
}

//==============================================================================
// RIFF WAVE (little endian), RIFX (big endian), RF64 and BW64 (64-bit sizes in a ds64 chunk).
void wave (Fields& f, Promise& p)
{
    const bool bigEndian = f.is (0, "RIFX");
    const bool sixtyFour = f.is (0, "RF64") || f.is (0, "BW64");
    p.container = sixtyFour ? "RF64" : "WAV";
    auto u32 = [&] (std::int64_t at) { return bigEndian ? f.be (at, 4) : f.le (at, 4); };

    std::optional<std::uint64_t> ds64Data;
    for (std::int64_t at = 12; at + 8 <= f.size();)
    {
        const auto size = u32 (at + 4);
        if (! size)
            break;
        if (f.is (at, "ds64"))
            ds64Data = f.le (at + 16, 8);
        if (f.is (at, "data"))
        {
            p.presentBytes = f.size() - (at + 8);
            if (sixtyFour && *size == 0xFFFFFFFFu && ds64Data)
                p.declaredBytes = (std::int64_t) std::min<std::uint64_t> (*ds64Data, INT64_MAX);
            else if (*size == 0xFFFFFFFFu)
                p.lengthUnknown = true;
            else
                p.declaredBytes = (std::int64_t) *size;

            if (p.declaredBytes && *p.declaredBytes <= p.presentBytes)
                checkWhatFollows (f, p, at + 8 + *p.declaredBytes + (*p.declaredBytes & 1), 8);
            return;
        }
        at += 8 + (std::int64_t) *size + (std::int64_t) (*size & 1);
    }
    cutBeforeAudio (p);
}

// Sony Wave64: GUID chunk ids, 64-bit sizes that count the chunk's own 24-byte header, 8-byte alignment.
void wave64 (Fields& f, Promise& p)
{
    static const unsigned char dataId[16] { 'd', 'a', 't', 'a', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A };
    p.container = "W64";
    for (std::int64_t at = 40; at + 24 <= f.size();)
    {
        unsigned char id[16] {};
        const auto size = f.le (at + 16, 8);
        if (! size || *size < 24 || ! f.bytes (at, id, 16))
            break;
        if (std::memcmp (id, dataId, 16) == 0)
        {
            p.presentBytes = f.size() - (at + 24);
            p.declaredBytes = (std::int64_t) std::min<std::uint64_t> (*size - 24, INT64_MAX);
            // What follows must be another chunk: a GUID and a size that counts its own header and
            // fits in the file (the decoder reads anything else as more audio).
            const std::int64_t next = at + 24 + ((*p.declaredBytes + 7) & ~(std::int64_t) 7);
            const std::int64_t rest = f.size() - next;
            if (*p.declaredBytes <= p.presentBytes && rest >= 24 && f.is (next, "riff"))
                p.damage = "another audio file follows its audio (files joined end to end); only the first would be read";
            else if (*p.declaredBytes <= p.presentBytes && rest >= 24)
                if (const auto chunk = f.le (next + 16, 8); ! chunk || *chunk < 24 || *chunk > (std::uint64_t) rest)
                    p.damage = "its header counts " + std::to_string (*p.declaredBytes) + " bytes of audio, but " + std::to_string (rest)
                        + " more bytes follow them";
            return;
        }
        if (*size > (std::uint64_t) (f.size() - at))
            break;
        at += (std::int64_t) ((*size + 7) & ~(std::uint64_t) 7);
    }
    cutBeforeAudio (p);
}

// AIFF and AIFF-C: big endian; COMM counts the frames, SSND holds them after its own offset.
void aiff (Fields& f, Promise& p)
{
    p.container = f.is (8, "AIFC") ? "AIFF-C" : "AIFF";
    for (std::int64_t at = 12; at + 8 <= f.size();)
    {
        const auto size = f.be (at + 4, 4);
        if (! size)
            break;
        if (f.is (at, "COMM"))
        {
            if (const auto frames = f.be (at + 10, 4))
                p.declaredFrames = (std::int64_t) *frames;
        }
        else if (f.is (at, "SSND"))
        {
            const auto offset = f.be (at + 8, 4);
            if (! offset || *size < 8 + *offset)
                return;
            const std::int64_t start = at + 16 + (std::int64_t) *offset;
            p.presentBytes = std::max<std::int64_t> (0, f.size() - start);
            p.declaredBytes = (std::int64_t) (*size - 8 - *offset);
            if (*p.declaredBytes <= p.presentBytes)
                checkWhatFollows (f, p, at + 8 + (std::int64_t) *size + (std::int64_t) (*size & 1), 8);
            return;
        }
        at += 8 + (std::int64_t) *size + (std::int64_t) (*size & 1);
    }
    // Sound data may be left out only where there are no frames to hold.
    if (! p.declaredFrames || *p.declaredFrames > 0)
        cutBeforeAudio (p);
}

// Sun/NeXT AU: a fixed header, the data size or "unknown" (which the format allows for any file).
void au (Fields& f, Promise& p)
{
    p.container = "AU";
    const bool bigEndian = f.is (0, ".snd");
    const auto offset = bigEndian ? f.be (4, 4) : f.le (4, 4);
    const auto size = bigEndian ? f.be (8, 4) : f.le (8, 4);
    if (! offset || ! size)
        return;
    p.presentBytes = std::max<std::int64_t> (0, f.size() - (std::int64_t) *offset);
    if (*size == 0xFFFFFFFFu)
        p.lengthUnknown = true;
    else
    {
        p.declaredBytes = (std::int64_t) *size;
        if (*p.declaredBytes <= p.presentBytes)
            checkWhatFollows (f, p, (std::int64_t) *offset + *p.declaredBytes, 4);
    }
}

// Apple CAF: big-endian 64-bit chunk sizes; the data chunk may say -1, "to the end of the file".
void caf (Fields& f, Promise& p)
{
    p.container = "CAF";
    for (std::int64_t at = 8; at + 12 <= f.size();)
    {
        const auto size = f.be (at + 4, 8);
        if (! size)
            break;
        if (f.is (at, "data"))
        {
            // Four bytes of edit count come before the audio.
            p.presentBytes = std::max<std::int64_t> (0, f.size() - (at + 16));
            if (*size == ~(std::uint64_t) 0)
                p.lengthUnknown = true;
            else if (*size >= 4)
            {
                p.declaredBytes = (std::int64_t) std::min<std::uint64_t> (*size - 4, INT64_MAX);
                if (*p.declaredBytes <= p.presentBytes)
                    checkWhatFollows (f, p, at + 16 + *p.declaredBytes, 12);
            }
            return;
        }
        if (*size > (std::uint64_t) (f.size() - at))
            break;
        at += 12 + (std::int64_t) *size;
    }
    cutBeforeAudio (p);
}

/** Where the bytes after an ID3v2 tag start (0 if there is none). */
std::int64_t afterId3v2 (Fields& f)
{
    if (! f.is (0, "ID3"))
        return 0;
    unsigned char h[10] {};
    if (! f.bytes (0, h, 10))
        return 0;
    const std::int64_t size = ((std::int64_t) (h[6] & 0x7f) << 21) | ((h[7] & 0x7f) << 14) | ((h[8] & 0x7f) << 7) | (h[9] & 0x7f);
    return 10 + size + ((h[5] & 0x10) != 0 ? 10 : 0);
}

//==============================================================================
// Tag blocks ahead of the audio whose size or length leads elsewhere than the audio. Decoders find the
// audio by those fields, so one damaged field would lose the whole file: the audio is found by its own
// frames instead, and the decoder reads the fields as they should have been.

/** The first offset from `from` on where `startsAudio` holds, looked for at each 0xFF byte followed by
    three set bits (how both an MPEG frame and a FLAC frame begin); -1 where there is none. */
template <typename Test>
std::int64_t findAudio (Fields& f, std::int64_t from, Test&& startsAudio)
{
    constexpr std::int64_t stretch = 1 << 16;
    std::vector<unsigned char> buffer ((size_t) stretch + 1);
    for (std::int64_t at = from; at + 1 < f.size(); at += stretch)
    {
        const auto n = std::min (stretch + 1, f.size() - at);
        if (! f.bytes (at, buffer.data(), n))
            return -1;
        for (std::int64_t i = 0; i + 1 < n; ++i)
            if (buffer[(size_t) i] == 0xff && (buffer[(size_t) i + 1] & 0xe0) == 0xe0 && startsAudio (at + i))
                return at + i;
    }
    return -1;
}

struct MpegFrame
{
    int version = 0, layer = 0, rate = 0;
    std::int64_t length = 0;
};

/** The MPEG audio frame whose header is at `at`, if one is (free-format frames, which do not say
    their length, are not counted). */
std::optional<MpegFrame> mpegFrameAt (Fields& f, std::int64_t at)
{
    unsigned char h[4] {};
    if (! f.bytes (at, h, 4) || h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return std::nullopt;
    const int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3, bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;

    // kbit/s by MPEG-1 or not, then layer I, II, III.
    static constexpr int kbps[2][3][14] = {
        { { 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
          { 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
          { 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },
        { { 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
          { 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
          { 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } }
    };
    static constexpr int rates[3] = { 44100, 48000, 32000 };
    const bool mpeg1 = version == 3;
    const int rate = rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1
                                                                   : 2);
    const std::int64_t bitrate = kbps[mpeg1 ? 0 : 1][3 - layer][bitrateIndex - 1] * 1000;
    const int padding = (h[2] >> 1) & 1;
    const std::int64_t length = layer == 3 ? (12 * bitrate / rate + padding) * 4
                                           : (layer == 1 && ! mpeg1 ? 72 : 144) * bitrate / rate + padding;
    return MpegFrame { version, layer, rate, length };
}

/** Whether MPEG audio starts at `at`: four frames of one kind, each where the one before ends, or
    fewer that end the file (or meet its ID3v1 or APE tag). */
bool mpegAudioAt (Fields& f, std::int64_t at)
{
    const auto first = mpegFrameAt (f, at);
    if (! first)
        return false;
    auto frame = first;
    for (int n = 1; n < 4; ++n)
    {
        at += frame->length;
        if (at == f.size() || f.is (at, "TAG") || f.is (at, "APETAGEX"))
            return true;
        frame = mpegFrameAt (f, at);
        if (! frame || frame->version != first->version || frame->layer != first->layer || frame->rate != first->rate)
            return false;
    }
    return true;
}

/** Where the MPEG audio after an ID3v2 tag starts: at `start`, where the tag's size leads, or where a
    damaged size hides it, the size then read as it should have been. */
std::int64_t passDamagedId3v2 (Fields& f, Promise& p, std::int64_t start)
{
    if (start == 0 || mpegAudioAt (f, start))
        return start;
    const auto audio = findAudio (f, 10, [&f] (std::int64_t at) { return mpegAudioAt (f, at); });
    constexpr std::int64_t mostSize = 0x0fffffff; // 28 bits, seven in each byte
    if (audio < 0 || audio - 10 > mostSize)
        return start;

    p.tagDamage = "its ID3v2 tag's size leads to byte " + std::to_string (start) + ", but its audio starts at byte " + std::to_string (audio);
    const auto size = audio - 10;
    p.readAs = { { 6, (unsigned char) ((size >> 21) & 0x7f) },
                 { 7, (unsigned char) ((size >> 14) & 0x7f) },
                 { 8, (unsigned char) ((size >> 7) & 0x7f) },
                 { 9, (unsigned char) (size & 0x7f) } };
    if (unsigned char flags = 0; f.bytes (5, &flags, 1) && (flags & 0x10) != 0)
        p.readAs.push_back ({ 5, (unsigned char) (flags & ~0x10) }); // no footer counted after it
    return audio;
}

/** Whether a FLAC frame header that starts the stream (its frame or sample number 0) is at `at`, its
    CRC-8 matching. */
bool flacFirstFrameAt (Fields& f, std::int64_t at)
{
    unsigned char h[16] {};
    const auto n = std::min<std::int64_t> ((std::int64_t) sizeof (h), f.size() - at);
    if (n < 6 || ! f.bytes (at, h, n) || h[0] != 0xff || (h[1] & 0xfe) != 0xf8)
        return false;
    const int blockSize = h[2] >> 4, rate = h[2] & 0x0f, channels = h[3] >> 4, bits = (h[3] >> 1) & 7;
    if (blockSize == 0 || rate == 15 || channels > 10 || bits == 3 || (h[3] & 1) != 0 || h[4] != 0)
        return false;
    const int length = 5 + (blockSize == 6 ? 1 : blockSize == 7 ? 2
                                                                : 0)
        + (rate == 12 ? 1 : rate == 13 || rate == 14 ? 2
                                                     : 0);
    if (length >= n)
        return false;
    unsigned crc = 0;
    for (int i = 0; i < length; ++i)
    {
        crc ^= h[i];
        for (int k = 0; k < 8; ++k)
            crc = ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1) & 0xff;
    }
    return crc == h[length];
}

/** FLAC's metadata blocks must lead from STREAMINFO, one to the next, to the first frame. Where a
    length leads elsewhere, the blocks after STREAMINFO are read by the decoder as padding that ends at
    the first frame. */
void passDamagedFlacBlocks (Fields& f, Promise& p, std::int64_t start)
{
    std::int64_t at = start + 4;
    for (int block = 0; at + 4 <= f.size(); ++block)
    {
        const auto header = f.be (at, 4);
        const auto type = (*header >> 24) & 0x7f;
        if (type == 127 || (block == 0) != (type == 0))
            break;
        at += 4 + (std::int64_t) (*header & 0xffffff);
        if ((*header & 0x80000000u) != 0)
        {
            if (at == f.size() || flacFirstFrameAt (f, at))
                return;
            break;
        }
    }

    const std::int64_t info = start + 4, afterInfo = info + 4 + 34;
    const auto infoHeader = f.be (info, 4);
    if (! infoHeader || (*infoHeader & 0x7fffffffu) != 34)
        return; // STREAMINFO itself: no audio to find without it
    const auto audio = findAudio (f, afterInfo, [&f] (std::int64_t a) { return flacFirstFrameAt (f, a); });
    if (audio < 0 || (audio > afterInfo && audio < afterInfo + 4))
        return;

    p.tagDamage = "its metadata blocks do not lead to its audio, which starts at byte " + std::to_string (audio);
    if (audio == afterInfo)
        p.readAs.push_back ({ info, (unsigned char) (0x80 | (*infoHeader >> 24)) }); // STREAMINFO is the last block
    constexpr std::int64_t mostLength = 0xffffff;
    for (at = afterInfo; at < audio;)
    {
        const auto gap = audio - at - 4;
        const auto length = gap <= mostLength ? gap : std::min (mostLength, gap - 4);
        const unsigned char padding = 1, last = length == gap ? 0x80 : 0;
        p.readAs.push_back ({ at, (unsigned char) (last | padding) });
        p.readAs.push_back ({ at + 1, (unsigned char) (length >> 16) });
        p.readAs.push_back ({ at + 2, (unsigned char) (length >> 8) });
        p.readAs.push_back ({ at + 3, (unsigned char) length });
        at += 4 + length;
    }
}

// FLAC: STREAMINFO, the first metadata block, counts the samples (0: not known).
void flac (Fields& f, Promise& p, std::int64_t start)
{
    p.container = "FLAC";
    const std::int64_t info = start + 8; // "fLaC", then the block header
    if (const auto high = f.be (info + 13, 1), low = f.be (info + 14, 4); high && low)
    {
        const auto samples = ((*high & 0x0f) << 32) | *low;
        p.flacSampleCountAt = info + 13;
        if (samples != 0)
            p.declaredFrames = (std::int64_t) samples;
    }
    passDamagedFlacBlocks (f, p, start);
}

//==============================================================================
// Ogg: every page carries a checksum and a sequence number, and the last page of a stream says so.
std::uint32_t oggCrc (const unsigned char* data, size_t n, std::uint32_t crc)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    for (size_t i = 0; i < n; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xff];
    return crc;
}

void ogg (Fields& f, Promise& p)
{
    p.container = "Ogg";
    std::vector<unsigned char> page;
    std::int64_t at = 0, pageNumber = 0;
    std::optional<std::uint32_t> serial, sequence;
    bool ended = false, opus = false;
    double rate = 0.0, preSkip = 0.0, sound = 0.0;

    auto damaged = [&] (const std::string& what) {
        p.damage = what;
        p.soundSeconds = sound;
    };

    while (at < f.size())
    {
        unsigned char header[27] {};
        if (! f.bytes (at, header, 27) || std::memcmp (header, "OggS", 4) != 0)
            return damaged (f.size() - at < 27 && std::memcmp (header, "OggS", 4) == 0 ? "its last page is cut short"
                                                                                       : "bytes that are not an Ogg page at byte " + std::to_string (at));
        const int segments = header[26];
        unsigned char lacing[255] {};
        if (! f.bytes (at + 27, lacing, segments))
            return damaged ("its last page is cut short");
        std::int64_t body = 0;
        for (int i = 0; i < segments; ++i)
            body += lacing[i];

        page.resize ((size_t) (27 + segments + body));
        if (! f.bytes (at, page.data(), (std::int64_t) page.size()))
            return damaged ("its last page is cut short");

        std::uint32_t stored = 0;
        for (int i = 0; i < 4; ++i)
            stored |= (std::uint32_t) page[(size_t) (22 + i)] << (8 * i);
        std::memset (page.data() + 22, 0, 4);
        if (oggCrc (page.data(), page.size(), 0) != stored)
            return damaged ("page " + std::to_string (pageNumber) + " fails its checksum");

        std::uint64_t granule = 0;
        std::uint32_t pageSerial = 0, pageSequence = 0;
        for (int i = 0; i < 8; ++i)
            granule |= (std::uint64_t) header[6 + i] << (8 * i);
        for (int i = 0; i < 4; ++i)
        {
            pageSerial |= (std::uint32_t) header[14 + i] << (8 * i);
            pageSequence |= (std::uint32_t) header[18 + i] << (8 * i);
        }

        // The first logical stream is the audio; its identification header gives the granule's rate.
        if (! serial)
        {
            serial = pageSerial;
            const auto* id = page.data() + 27 + segments;
            if (body >= 19 && std::memcmp (id, "OpusHead", 8) == 0)
            {
                opus = true;
                rate = 48000.0;
                preSkip = id[10] | (id[11] << 8);
            }
            else if (body >= 16 && std::memcmp (id, "\x01vorbis", 7) == 0)
            {
                rate = id[12] | (id[13] << 8) | (id[14] << 16) | ((std::uint32_t) id[15] << 24);
            }
        }
        // A stream that begins after the first has ended: files joined end to end (chained), of which
        // the decoder reads the first.
        if (ended && (header[5] & 0x02) != 0)
            return damaged ("a second stream follows the first (files joined end to end); only the first would be read");
        if (pageSerial == *serial)
        {
            if (sequence && pageSequence != *sequence + 1)
                return damaged ("page " + std::to_string (pageNumber) + " is out of sequence (pages are missing)");
            sequence = pageSequence;
            if (granule != ~(std::uint64_t) 0 && rate > 0.0)
                sound = std::max (sound, ((double) granule - (opus ? preSkip : 0.0)) / rate);
            ended = (header[5] & 0x04) != 0;
        }

        at += (std::int64_t) page.size();
        ++pageNumber;
    }

    if (! ended)
        damaged ("it ends without its last page (cut short)");
}

//==============================================================================
// MPEG audio: a Xing/Info or VBRI header in the first frame says how many bytes the stream holds.
void mpeg (Fields& f, Promise& p, std::int64_t start)
{
    unsigned char h[4] {};
    if (! f.bytes (start, h, 4) || h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return;
    p.container = "MP3";
    const bool mpeg1 = (h[1] & 0x18) == 0x18;
    const bool mono = (h[3] & 0xc0) == 0xc0;
    const std::int64_t xing = start + 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));

    std::optional<std::uint64_t> bytes;
    if (f.is (xing, "Xing") || f.is (xing, "Info"))
    {
        const auto flags = f.be (xing + 4, 4);
        if (flags && (*flags & 2) != 0)
            bytes = f.be (xing + 8 + ((*flags & 1) != 0 ? 4 : 0), 4);
    }
    else if (f.is (start + 36, "VBRI"))
    {
        bytes = f.be (start + 36 + 10, 4);
    }
    // An ID3v1 tag may follow the stream.
    const std::int64_t end = f.size() - (f.size() >= 128 && f.is (f.size() - 128, "TAG") ? 128 : 0);
    p.presentBytes = end - start;
    if (bytes)
    {
        p.declaredBytes = (std::int64_t) *bytes;
        return;
    }

    // Without a header that counts the bytes, the frames do: each says how long it is, so a stream cut
    // short ends inside its last one. The walk stops at anything that is not a frame (a tag, junk the
    // decoder resynchronises over, a free-format frame), leaving that to the decoder.
    for (std::int64_t at = start; at < end;)
    {
        const auto frame = mpegFrameAt (f, at);
        if (! frame || frame->length <= 0)
            break;
        if (at + frame->length > end)
        {
            p.declaredBytes = at + frame->length - start;
            p.countedFromFrames = true;
            break;
        }
        at += frame->length;
    }
}
} // namespace

bool isContainerStart (const unsigned char* b) noexcept
{
    static const char* const starts[] { "RIFF", "RIFX", "RF64", "BW64", "riff", "FORM", ".snd", "dns.", "caff", "OggS", "fLaC" };
    for (const auto* start : starts)
        if (std::memcmp (b, start, 4) == 0)
            return true;
    return false;
}

Promise inspect (ByteSource& source, const std::string& name)
{
    Fields f (source, name);
    Promise p;

    if (f.is (0, "RIFF") || f.is (0, "RIFX") || f.is (0, "RF64") || f.is (0, "BW64"))
    {
        if (f.is (8, "WAVE"))
            wave (f, p);
    }
    else if (f.is (0, "riff") && f.is (24, "wave"))
        wave64 (f, p);
    else if (f.is (0, "FORM") && (f.is (8, "AIFF") || f.is (8, "AIFC")))
        aiff (f, p);
    else if (f.is (0, ".snd") || f.is (0, "dns."))
        au (f, p);
    else if (f.is (0, "caff"))
        caf (f, p);
    else if (f.is (0, "OggS"))
        ogg (f, p);
    else if (const auto start = afterId3v2 (f); f.is (start, "fLaC"))
        flac (f, p, start);
    else
        mpeg (f, p, passDamagedId3v2 (f, p, start));

    return p;
}
} // namespace render
