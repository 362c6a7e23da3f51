/*
 * Decodes MPEG audio to interleaved float samples by giving libmpg123 callbacks that read a
 * ByteSource. The constructor makes the handle, and open fixes the format and the length before
 * read can be called. read fills the caller's buffer and counts the frames handed out in decoded,
 * which rewind sets back to 0. A failed source read leaves its errno in Reader, and the error
 * messages prefer that to the library's own words.
 */
#include "Mpeg.h"

#include "Error.h"

#include <mpg123.h>

#include <cerrno>
#include <cstdio>

namespace render
{
/** The position of libmpg123's reads in the input's bytes. */
struct MpegDecoder::Reader
{
    ByteSource& source;
    std::int64_t position = 0;
    int error = 0;

    static mpg123_ssize_t read (void* self, void* into, size_t count)
    {
        auto& r = *static_cast<Reader*> (self);
        const auto got = r.source.readAt (r.position, into, (std::int64_t) count);
        if (got < 0)
        {
            // libmpg123 learns only that the read failed, so the reason is kept here for failed
            // and read to report.
            r.error = errno;
            return -1;
        }
        r.position += got;
        return (mpg123_ssize_t) got;
    }

    static off_t seek (void* self, off_t offset, int whence)
    {
        auto& r = *static_cast<Reader*> (self);
        // SEEK_SET counts from 0. With SEEK_END, offset -128 in a 1000-byte source gives position
        // 872.
        const std::int64_t from = whence == SEEK_CUR ? r.position : whence == SEEK_END ? r.source.size()
                                                                                       : 0;
        if (from + offset < 0)
            return -1;
        r.position = from + offset;
        return (off_t) r.position;
    }
};

namespace
{
mpg123_handle* decoder (void* h)
{
    // The class holds the handle as void*, so Mpeg.h can do without mpg123.h.
    return static_cast<mpg123_handle*> (h);
}

/** The library's words for its last error, without the code it appends. */
std::string cause (void* h)
{
    std::string text = mpg123_plain_strerror (mpg123_errcode (decoder (h)));
    // The code goes first, as the full stop stands before it: "Bad data. (code 9)" becomes "Bad
    // data." and then "Bad data", ready for a message that continues after it.
    if (const auto code = text.rfind (" (code "); code != std::string::npos)
        text.erase (code);
    if (! text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}
} // namespace

MpegDecoder::MpegDecoder (ByteSource& source, const std::string& name)
    : reader (std::make_unique<Reader> (Reader { source })), shown (name)
{
    int error = MPG123_OK;
    auto* h = mpg123_new (nullptr, &error);
    if (h == nullptr)
        fail ("cannot read " + name + ": " + mpg123_plain_strerror (error));
    handle = h;
    try
    {
        open (name);
    }
    catch (...)
    {
        // A constructor that throws runs no destructor.
        release();
        throw;
    }
}

void MpegDecoder::open (const std::string& name)
{
    auto* h = decoder (handle);

    // Float samples as the other decoders give them; the encoder's delay and padding left out, so the
    // audio lines up with what was encoded; no messages of the library's own on standard error.
    mpg123_param (h, MPG123_FLAGS, MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_QUIET, 0.0);
    if (mpg123_replace_reader_handle (h, Reader::read, Reader::seek, nullptr) != MPG123_OK
        || mpg123_open_handle (h, reader.get()) != MPG123_OK)
        failed ("cannot read " + name);

    long sampleRate = 0;
    int encoding = 0;
    if (mpg123_getformat (h, &sampleRate, &channelCount, &encoding) != MPG123_OK || sampleRate <= 0 || channelCount < 1)
        failed ("cannot read " + name);
    rate = (int) sampleRate;

    // Every frame counted once, so the length is what the file holds, whatever its headers say.
    if (mpg123_scan (h) != MPG123_OK)
        failed ("cannot read " + name);
    // Counted in frames, not bytes; a negative result is an error and not a length.
    const auto total = mpg123_length (h);
    if (total < 0)
        failed ("cannot read " + name);
    length = (std::int64_t) total;
}

MpegDecoder::~MpegDecoder()
{
    release();
}

void MpegDecoder::release() noexcept
{
    if (handle != nullptr)
    {
        mpg123_close (decoder (handle));
        mpg123_delete (decoder (handle));
        // Cleared so that a second call does nothing. The Reader outlives the handle here, as
        // members are destroyed after this has run.
        handle = nullptr;
    }
}

void MpegDecoder::failed (const std::string& what) const
{
    if (reader->error != 0)
        fail (what + ": " + systemCause (reader->error));
    fail (what + ": " + cause (handle));
}

std::int64_t MpegDecoder::read (float* interleaved, std::int64_t count)
{
    // mpg123_read counts in bytes, so the buffer is filled by byte offset and turned back into
    // frames at the end.
    auto* bytes = reinterpret_cast<unsigned char*> (interleaved);
    const size_t frameBytes = (size_t) channelCount * sizeof (float);
    const size_t wanted = (size_t) count * (size_t) channelCount * sizeof (float);
    size_t filled = 0;
    while (filled < wanted)
    {
        size_t done = 0;
        const int result = mpg123_read (decoder (handle), bytes + filled, wanted - filled, &done);
        // Added before the result is looked at, as a call can deliver samples along with a status
        // other than MPG123_OK.
        filled += done;
        if (result == MPG123_DONE)
            break;
        // The place is counted from the first frame: 44100 frames decoded earlier and 22050 in
        // this call, at 44100 Hz, give "1.50 s".
        const auto damaged = [&] (const std::string& what) {
            char at[32];
            std::snprintf (at, sizeof at, "%.2f s", (double) (decoded + (std::int64_t) (filled / frameBytes)) / rate);
            fail (shown + " is damaged at " + at + ": " + what + "; nothing was written");
        };
        // This status can also come with an unchanged format, and then decoding goes on. A real
        // change must stop it, since frameBytes and the caller's layout rest on the first format.
        if (result == MPG123_NEW_FORMAT)
        {
            long r = 0;
            int c = 0, e = 0;
            mpg123_getformat (decoder (handle), &r, &c, &e);
            if (r != rate || c != channelCount)
                damaged ("its sample rate or channels change");
            continue;
        }
        if (result != MPG123_OK && result != MPG123_NEED_MORE)
            damaged (reader->error != 0 ? systemCause (reader->error) : cause (handle));
        // No data came and the source has no more, so this ends the audio as MPG123_DONE does.
        if (result == MPG123_NEED_MORE && done == 0)
            break;
    }
    const auto got = (std::int64_t) (filled / frameBytes);
    decoded += got;
    return got;
}

void MpegDecoder::rewind()
{
    if (mpg123_seek (decoder (handle), 0, SEEK_SET) < 0)
        failed ("cannot read " + shown + " again from its start");
    decoded = 0;
}
} // namespace render
