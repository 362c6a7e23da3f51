#pragma once

// MPEG audio (MP3) read with libmpg123 directly, through the input's own bytes. The length comes from
// scanning every frame, not from the first frame's bit rate or a Xing header's count, so a VBR file
// without that header, or one whose header undercounts, is read to its last frame.

#include "Container.h"

#include <cstdint>
#include <memory>
#include <string>

namespace render
{
class MpegDecoder
{
public:
    /** Opens `source` as MPEG audio; throws render::Error naming `name` if it is not. */
    MpegDecoder (ByteSource& source, const std::string& name);
    ~MpegDecoder();
    MpegDecoder (const MpegDecoder&) = delete;
    MpegDecoder& operator= (const MpegDecoder&) = delete;

    int channels() const noexcept { return channelCount; }
    int sampleRate() const noexcept { return rate; }

    /** Frames from the first to the last, the encoder's delay and padding left out. */
    std::int64_t frames() const noexcept { return length; }

    /** Up to `count` interleaved frames; fewer only at the end. Throws on a decoding error. */
    std::int64_t read (float* interleaved, std::int64_t count);

    /** Back to the first frame. */
    void rewind();

    struct Reader;

private:
    void open (const std::string& name);
    void release() noexcept;
    [[noreturn]] void failed (const std::string& what) const;

    std::unique_ptr<Reader> reader;
    void* handle = nullptr;
    std::string shown;
    int channelCount = 0, rate = 0;
    std::int64_t length = 0, decoded = 0;
};
} // namespace render
