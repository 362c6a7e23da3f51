#include "AudioFile.h"

#include "Cleanup.h"
#include "Error.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace render
{
std::string folderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr (0, slash);
}

std::string throughLinks (const std::string& path)
{
    std::string p = path;
    for (int hops = 0;; ++hops)
    {
        struct stat st
        {
        };
        if (::lstat (p.c_str(), &st) != 0 || ! S_ISLNK (st.st_mode))
            return p;
        if (hops == 40)
            fail ("cannot write " + path + ": " + systemCause (ELOOP));

        char target[PATH_MAX];
        const auto n = ::readlink (p.c_str(), target, sizeof target);
        if (n <= 0 || n == (ssize_t) sizeof target)
            return p;
        std::string next (target, (size_t) n);
        p = next[0] == '/' ? next : folderOf (p) + "/" + next;
    }
}

namespace
{
/** Whether four bytes begin a container or stream this program reads (an ID3 tag before MPEG audio
    or FLAC included). */
bool beginsAsAudio (const unsigned char* b)
{
    return isContainerStart (b) || std::memcmp (b, "ID3", 3) == 0 || (b[0] == 0xff && (b[1] & 0xe0) == 0xe0);
}

std::string secondsText (double s)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.2f s", s);
    return text;
}

/** Bytes a sample takes in a plain encoding, or 0 for a codec. */
int sampleWidth (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

/** The encoding a file that failed to open declares, as libsndfile's log of that attempt names it
    ("Format : 0x55 => WAVE_FORMAT_MPEGLAYER3"), for the message; nothing if it names none. */
std::string encodingInLog()
{
    char log[16384] {};
    sf_command (nullptr, SFC_GET_LOG_INFO, log, sizeof log);
    const std::string text (log);
    const auto format = text.find ("Format ");
    const auto arrow = format == std::string::npos ? std::string::npos : text.find ("=> ", format);
    if (arrow == std::string::npos || text.find ('\n', format) < arrow)
        return {};
    return text.substr (arrow + 3, text.find ('\n', arrow) - arrow - 3);
}
} // namespace

int anonymousFile (std::string folder, const std::string& what)
{
    if (folder.empty())
    {
        const char* tmp = std::getenv ("TMPDIR");
        folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }

    int fd = ::open (folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    {
        // A file system without unnamed files: a named one, unlinked at once.
        auto pattern = folder + "/.zi-render-XXXXXX";
        fd = ::mkostemp (pattern.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink (pattern.c_str());
    }
    if (fd < 0)
        fail ("cannot make " + what + " in " + folder + ": " + systemCause (errno));
    return fd;
}

//==============================================================================
/** The input's bytes, handed to the library through its virtual I/O. */
struct Input::Bytes : ByteSource
{
    int fd = -1;
    bool ownsFd = false;
    std::int64_t base = 0, length = 0;
    const unsigned char* memory = nullptr;

    std::int64_t position = 0;
    int error = 0; // the first failed read's errno

    // FLAC: the library stops at the count STREAMINFO gives, so whether the stream holds that many
    // could not be told. The count is hidden from it (read as 0, "not known") and checked afterwards.
    std::optional<std::int64_t> hiddenCountAt;

    // A damaged tag block is passed over: the fields that lead to the audio are read as they should be.
    std::vector<std::pair<std::int64_t, unsigned char>> readAs;

    ~Bytes() override
    {
        if (ownsFd)
            ::close (fd);
    }

    std::int64_t size() const noexcept override { return length; }

    std::int64_t readAt (std::int64_t offset, void* into, std::int64_t count) noexcept override
    {
        count = std::max<std::int64_t> (0, std::min (count, length - offset));
        if (memory != nullptr)
        {
            std::memcpy (into, memory + offset, (size_t) count);
            return count;
        }

        std::int64_t done = 0;
        while (done < count)
        {
            const auto got = ::pread (fd, static_cast<char*> (into) + done, (size_t) (count - done), (off_t) (base + offset + done));
            if (got > 0)
                done += got;
            else if (got == 0)
                break;
            else if (errno != EINTR)
                return -1;
        }
        return done;
    }

    static sf_count_t vioLength (void* self) { return static_cast<Bytes*> (self)->length; }
    static sf_count_t vioTell (void* self) { return static_cast<Bytes*> (self)->position; }
    static sf_count_t vioWrite (const void*, sf_count_t, void*) { return 0; }

    static sf_count_t vioSeek (sf_count_t offset, int whence, void* self)
    {
        auto& b = *static_cast<Bytes*> (self);
        const sf_count_t from = whence == SEEK_CUR ? b.position : whence == SEEK_END ? b.length
                                                                                     : 0;
        b.position = std::clamp<sf_count_t> (from + offset, 0, b.length);
        return b.position;
    }

    // The library reads a few kilobytes at a time: from a file, the next stretch is read ahead in one
    // system call and handed out from memory.
    std::vector<unsigned char> ahead;
    std::int64_t aheadStart = 0, aheadLength = 0;

    std::int64_t readAhead (std::int64_t offset, void* into, std::int64_t count) noexcept
    {
        if (memory != nullptr || count >= kReadAhead)
            return readAt (offset, into, count);
        if (offset < aheadStart || offset + count > aheadStart + aheadLength)
        {
            ahead.resize ((size_t) kReadAhead);
            const auto got = readAt (offset, ahead.data(), kReadAhead);
            if (got < 0)
                return -1;
            aheadStart = offset;
            aheadLength = got;
        }
        const auto n = std::max<std::int64_t> (0, std::min (count, aheadStart + aheadLength - offset));
        std::memcpy (into, ahead.data() + (offset - aheadStart), (size_t) n);
        return n;
    }

    static constexpr std::int64_t kReadAhead = 1 << 18;

    /** What the decoders read: read ahead, with the fields they must not see as they are (FLAC's
        sample count, a damaged tag's size) read as they should be. -1 on a read error. */
    std::int64_t readForDecoder (std::int64_t offset, void* into, std::int64_t count) noexcept
    {
        const auto got = readAhead (offset, into, count);
        if (got <= 0)
            return got;
        auto* bytes = static_cast<unsigned char*> (into);
        if (hiddenCountAt)
        {
            for (std::int64_t at = *hiddenCountAt; at < *hiddenCountAt + 5; ++at)
                if (at >= offset && at < offset + got)
                    bytes[at - offset] &= at == *hiddenCountAt ? 0xf0 : 0x00;
        }
        for (const auto& [at, value] : readAs)
            if (at >= offset && at < offset + got)
                bytes[at - offset] = value;
        return got;
    }

    static sf_count_t vioRead (void* into, sf_count_t count, void* self)
    {
        auto& b = *static_cast<Bytes*> (self);
        const auto got = b.readForDecoder (b.position, into, count);
        if (got < 0)
        {
            b.error = b.error != 0 ? b.error : errno;
            return 0;
        }
        b.position += got;
        b.furthest = std::max (b.furthest, b.position);
        return got;
    }

    // The furthest byte the decoder asked for: a FLAC decoder reads on to the end of its stream.
    std::int64_t furthest = 0;

    /** The bytes as the decoders see them, for a decoder that reads through a ByteSource. */
    struct DecoderView : ByteSource
    {
        explicit DecoderView (Bytes& b) : bytes (b) {}
        std::int64_t size() const noexcept override { return bytes.length; }
        std::int64_t readAt (std::int64_t offset, void* into, std::int64_t count) noexcept override
        {
            const auto got = bytes.readForDecoder (offset, into, count);
            if (got < 0)
                bytes.error = bytes.error != 0 ? bytes.error : errno;
            return got;
        }
        Bytes& bytes;
    };
    DecoderView decoderView { *this };
};

Input::Input (const std::string& path) : displayName (path == "-" ? "standard input" : path), bytes (std::make_unique<Bytes>())
{
    if (path.empty())
        fail ("no input file named");

    int fd = STDIN_FILENO;
    if (path == "-" && cleanup::closedAtStart (STDIN_FILENO))
        fail ("cannot read standard input: " + systemCause (EBADF));
    if (path != "-")
    {
        fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            fail ("cannot read " + path + ": " + systemCause (errno));
        bytes->fd = fd;
        bytes->ownsFd = true;
    }

    struct stat st
    {
    };
    if (::fstat (fd, &st) != 0)
        fail ("cannot read " + displayName + ": " + systemCause (errno));
    if (S_ISDIR (st.st_mode))
        fail ("cannot read " + displayName + ": " + systemCause (EISDIR));

    if (S_ISREG (st.st_mode))
    {
        identity = FileId { st.st_dev, st.st_ino };
        bytes->fd = fd;
        bytes->base = path == "-" ? std::max<off_t> (0, ::lseek (fd, 0, SEEK_CUR)) : 0;
        bytes->length = std::max<std::int64_t> (0, (std::int64_t) st.st_size - bytes->base);
    }
    else
    {
        // A pipe, a FIFO, a terminal or a socket can be read once and not searched, which most formats
        // need: keep it in a file first.
        stream = true;
        const int copy = anonymousFile ({}, "a copy of " + displayName);
        std::vector<char> buffer (1 << 16);
        std::int64_t total = 0;
        for (;;)
        {
            const auto got = ::read (fd, buffer.data(), buffer.size());
            if (got == 0)
                break;
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
            {
                const int cause = errno;
                ::close (copy);
                fail ("cannot read " + displayName + ": " + systemCause (cause));
            }
            // A stream that does not begin as audio (a device such as /dev/zero, which never ends) is
            // refused at its first bytes rather than kept until the disk is full.
            if (total < 4 && total + got >= 4)
            {
                // The first bytes may have come in an earlier read, already in the copy.
                unsigned char head[4] {};
                const auto have = total > 0 ? std::max<ssize_t> (0, ::pread (copy, head, (size_t) total, 0)) : 0;
                std::memcpy (head + have, buffer.data(), (size_t) (4 - have));
                if (! beginsAsAudio (head))
                {
                    ::close (copy);
                    fail ("cannot read " + displayName + ": not an audio file in a format this program reads");
                }
            }
            for (ssize_t done = 0; done < got;)
            {
                const auto put = ::write (copy, buffer.data() + done, (size_t) (got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                {
                    const int cause = put < 0 ? errno : ENOSPC;
                    ::close (copy);
                    fail ("cannot keep a copy of " + displayName + " to read: " + systemCause (cause));
                }
                done += put;
            }
            total += got;
        }
        if (bytes->ownsFd)
            ::close (fd);
        bytes->fd = copy;
        bytes->ownsFd = true;
        bytes->length = total;
    }

    open();
}

Input::Input (const void* data, std::size_t size, const std::string& name)
    : displayName (name), bytes (std::make_unique<Bytes>())
{
    bytes->memory = static_cast<const unsigned char*> (data);
    bytes->length = (std::int64_t) size;
    open();
}

Input::~Input() = default;

ByteSource& Input::source() noexcept
{
    return *bytes;
}

void Input::open()
{
    promise = inspect (*bytes, displayName);
    if (promise.flacSampleCountAt && promise.declaredFrames)
        bytes->hiddenCountAt = promise.flacSampleCountAt;
    bytes->readAs = promise.readAs;

    if (promise.container == "MP3")
    {
        mpeg = std::make_unique<MpegDecoder> (bytes->decoderView, displayName);
        info.channels = mpeg->channels();
        info.samplerate = mpeg->sampleRate();
        info.frames = mpeg->frames();
        info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        // Counted from its frames, so decoding must give exactly as many: more or fewer is a stream
        // whose headers and frames disagree.
        promise.declaredFrames = info.frames;
        checkPromise();
        return;
    }

    SF_VIRTUAL_IO io { Bytes::vioLength, Bytes::vioSeek, Bytes::vioRead, Bytes::vioWrite, Bytes::vioTell };
    handle.reset (sf_open_virtual (&io, SFM_READ, &info, bytes.get()));
    if (bytes->error != 0)
        readFailure();

    const bool truncated = promise.declaredBytes && *promise.declaredBytes > promise.presentBytes;
    if (handle == nullptr)
    {
        const int code = sf_error (nullptr);
        std::string cause = sf_strerror (nullptr);
        // What the container shows is wrong says more than the decoder's refusal.
        if (! promise.damage.empty())
            fail (displayName + " is damaged" + (promise.soundSeconds ? " after " + secondsText (*promise.soundSeconds) : std::string())
                  + ": " + promise.damage + "; nothing was written");
        if (truncated)
            fail (displayName + " is truncated: it holds " + std::to_string (promise.presentBytes) + " of the "
                  + std::to_string (*promise.declaredBytes) + " bytes of audio its header promises; nothing was written");
        if (code == SF_ERR_UNRECOGNISED_FORMAT)
            fail ("cannot read " + displayName + ": not an audio file in a format this program reads (" + cause + ")");
        // The library's words for a stream it could decode nothing from speak of missing files and pipes.
        if (cause.find ("possibly a pipe") != std::string::npos)
            cause = "no audio could be decoded from it (it may be cut short or damaged)";
        const auto encoding = encodingInLog();
        fail ("cannot read " + displayName + ": " + cause + (encoding.empty() ? "" : " (encoding " + encoding + ")"));
    }

    checkPromise();
}

void Input::checkPromise()
{
    // Headerless formats are only ever guessed from a file's name, which the library never sees here;
    // refuse them all the same if one slips through.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW || info.channels < 1 || info.samplerate < 1)
        fail ("cannot read " + displayName + ": not an audio file in a format this program reads");

    if (! promise.damage.empty())
        fail (displayName + " is damaged" + (promise.soundSeconds ? " after " + secondsText (*promise.soundSeconds) : std::string())
              + ": " + promise.damage + "; nothing was written");

    // A WAV writer that cannot seek leaves "unknown" in the sizes; from a stream that is what it is,
    // in a file it is a header that was never finished.
    if (promise.lengthUnknown && (promise.container == "WAV" || promise.container == "RF64") && ! stream)
        fail (displayName + " says its length is unknown, as a stream's header does; if it was saved from a stream, "
                            "read it as one (cat "
              + displayName + " | zi-render - ...); nothing was written");

    if (promise.declaredBytes && *promise.declaredBytes > promise.presentBytes)
    {
        const double present = (double) promise.presentBytes, declared = (double) *promise.declaredBytes;
        const int width = sampleWidth (info.format) * info.channels;
        double held = 0.0, promised = 0.0;
        if (width > 0)
        {
            held = present / width / info.samplerate;
            promised = declared / width / info.samplerate;
        }
        else if (present > 0.0) // the decoder counts what is there
        {
            held = (double) info.frames / info.samplerate;
            promised = held * declared / present;
        }
        // A few bytes short rounds to the same time: then the bytes say it.
        if (secondsText (held) == secondsText (promised))
            fail (displayName + " is truncated: it holds " + std::to_string (promise.presentBytes) + " of the "
                  + std::to_string (*promise.declaredBytes) + " bytes of audio its " + (promise.countedFromFrames ? "frames promise" : "header promises")
                  + "; nothing was written");
        fail (displayName + " is truncated: it holds " + secondsText (held) + " of the " + secondsText (promised) + " its "
              + (promise.countedFromFrames ? "frames promise" : "header promises") + "; nothing was written");
    }

    // A header that counts no audio before bytes that are there: never finished, as a writer that
    // cannot seek leaves some (a CAF through a pipe); the decoder would read nothing of them.
    const int frameBytes = sampleWidth (info.format) * info.channels;
    if (info.frames == 0 && frameBytes > 0 && promise.presentBytes >= frameBytes && ! promise.lengthUnknown)
        fail ("cannot read " + displayName + ": its header counts no audio, but " + std::to_string (promise.presentBytes)
              + " bytes follow where its audio begins (a header never finished); nothing was written");

    if (promise.declaredFrames)
        promisedFrames = promise.declaredFrames;
    else if (info.frames != SF_COUNT_MAX)
        promisedFrames = info.frames;
}

std::string Input::seconds (std::int64_t frames) const
{
    return secondsText ((double) frames / info.samplerate);
}

void Input::readFailure() const
{
    fail ("cannot read " + displayName + ": " + systemCause (bytes->error));
}

std::int64_t Input::read (float* interleaved, std::int64_t count)
{
    const auto got = mpeg ? mpeg->read (interleaved, count) : sf_readf_float (handle.get(), interleaved, count);
    if (bytes->error != 0)
        readFailure();
    return got;
}

void Input::rewind()
{
    if (mpeg)
        mpeg->rewind();
    else if (sf_seek (handle.get(), 0, SEEK_SET) != 0)
        fail ("cannot read " + displayName + " again from its start: " + sf_strerror (handle.get()));
}

void Input::checkComplete (std::int64_t framesRead) const
{
    if (bytes->error != 0)
        readFailure();

    if (handle && sf_error (handle.get()) != SF_ERR_NO_ERROR)
        fail (displayName + " is damaged at " + seconds (framesRead) + ": " + sf_strerror (handle.get()) + "; nothing was written");

    // FLAC has nothing after its frames but perhaps an ID3v1 tag: where the decoder stopped short of
    // the end, what follows is another file joined to it, or junk it could not read as frames.
    if (promise.container == "FLAC" && bytes->length - bytes->furthest > 128)
        fail (displayName + " is damaged after " + seconds (framesRead) + ": " + std::to_string (bytes->length - bytes->furthest)
              + " bytes follow its audio that are not FLAC frames (another file joined to it?); nothing was written");

    if (promise.declaredFrames && framesRead > *promise.declaredFrames)
        fail (displayName + " is damaged: its header counts " + seconds (*promise.declaredFrames) + " of audio, but it holds "
              + seconds (framesRead) + "; nothing was written");

    if (promisedFrames && framesRead < *promisedFrames)
        fail (displayName + " is truncated at " + seconds (framesRead) + " of the " + seconds (*promisedFrames)
              + " its header promises; nothing was written");
}

//==============================================================================
namespace
{
struct Kind
{
    const char* name;
    int container, defaultEncoding;
    bool pcm;
};

const Kind kinds[] {
    { "wav", SF_FORMAT_WAV, SF_FORMAT_FLOAT, true },
    { "w64", SF_FORMAT_W64, SF_FORMAT_FLOAT, true },
    { "rf64", SF_FORMAT_RF64, SF_FORMAT_FLOAT, true },
    { "aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_24, true },
    { "flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24, true },
    { "au", SF_FORMAT_AU, SF_FORMAT_FLOAT, true },
    { "caf", SF_FORMAT_CAF, SF_FORMAT_FLOAT, true },
    { "ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS, false },
    { "opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, false },
    { "mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, false },
};

const Kind* kindNamed (const std::string& name)
{
    const auto* k = std::find_if (std::begin (kinds), std::end (kinds), [&] (const Kind& c) { return name == c.name; });
    return k == std::end (kinds) ? nullptr : k;
}

/** The format an extension names, its other spellings included (lower case in, a kind's name out). */
std::string kindOfExtension (const std::string& ext)
{
    return ext == "wave" ? "wav" : ext == "aif" || ext == "aifc" ? "aiff"
        : ext == "oga"                                           ? "ogg"
        : ext == "snd"                                           ? "au"
                                                                 : ext;
}
} // namespace

std::string formatNamedBy (const std::string& path)
{
    const auto base = path.substr (path.rfind ('/') == std::string::npos ? 0 : path.rfind ('/') + 1);
    const auto dot = base.rfind ('.');
    std::string ext = dot == std::string::npos ? "" : base.substr (dot + 1);
    std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    const auto kind = kindOfExtension (ext);
    return kindNamed (kind) != nullptr ? kind : std::string();
}

std::string formatChoiceProblem (const std::string& formatName, const std::string& bits)
{
    const auto* k = kindNamed (formatName);
    if (k == nullptr)
        return "--format takes wav, w64, rf64, aiff, flac, au, caf, ogg, opus or mp3, not '" + formatName + "'";
    if (bits.empty())
        return {};
    if (! k->pcm)
        return "--bits does not apply to " + formatName;
    SF_INFO check {};
    check.samplerate = 48000;
    check.channels = 2;
    check.format = k->container | (bits == "16" ? SF_FORMAT_PCM_16 : bits == "24" ? SF_FORMAT_PCM_24
                                       : bits == "32"                             ? SF_FORMAT_PCM_32
                                                                                  : SF_FORMAT_FLOAT);
    if (sf_format_check (&check) == 0)
        return formatName + " cannot hold " + (bits == "float" ? std::string ("float") : bits + "-bit") + " samples";
    return {};
}

bool isWrittenExtension (std::string extension)
{
    std::transform (extension.begin(), extension.end(), extension.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return kindNamed (kindOfExtension (extension)) != nullptr;
}

Format chooseFormat (const std::string& path, const std::string& formatName, const std::string& bits, int sampleRate,
                     int channels)
{
    std::string kind = formatName;
    if (kind.empty())
    {
        struct stat st
        {
        }, out {};
        // Standard output, or a device, FIFO or standard output named without an extension (/dev/null,
        // /dev/stdout): 32-bit float AU, the one format every stream takes.
        const bool noExtension = path.rfind ('.') == std::string::npos || path.rfind ('.') < path.rfind ('/') + 1;
        const bool stdoutItself = ::fstat (STDOUT_FILENO, &out) == 0 && ::stat (path.c_str(), &st) == 0 && out.st_dev == st.st_dev
            && out.st_ino == st.st_ino;
        if (path == "-" || (noExtension && (stdoutItself || (::stat (path.c_str(), &st) == 0 && (S_ISCHR (st.st_mode) || S_ISFIFO (st.st_mode))))))
        {
            kind = "au";
        }
        else
        {
            const auto base = path.substr (path.rfind ('/') == std::string::npos ? 0 : path.rfind ('/') + 1);
            const auto dot = base.rfind ('.');
            std::string ext = dot == std::string::npos ? "" : base.substr (dot + 1);
            std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
            kind = kindOfExtension (ext);
            if (kind.empty())
                fail ("cannot tell the format of " + path + " from its name: name it .wav, .flac, .aiff, ... or use --format");
        }
    }

    const auto* k = kindNamed (kind);
    if (k == nullptr)
        fail ("cannot write " + (path == "-" ? std::string ("standard output") : path) + " as '" + kind
              + "': the formats are wav, w64, rf64, aiff, flac, au, caf, ogg, opus and mp3");

    int encoding = k->defaultEncoding;
    if (! bits.empty())
    {
        if (! k->pcm)
            fail ("--bits does not apply to " + kind);
        encoding = bits == "16" ? SF_FORMAT_PCM_16 : bits == "24" ? SF_FORMAT_PCM_24
            : bits == "32"                                        ? SF_FORMAT_PCM_32
                                                                  : SF_FORMAT_FLOAT;
    }

    SF_INFO check {};
    check.samplerate = sampleRate;
    check.channels = channels;
    check.format = k->container | encoding;
    if (sf_format_check (&check) == 0)
        fail (kind + (bits.empty() ? "" : " with " + bits + " bits") + " cannot hold " + std::to_string (channels)
              + "-channel audio at " + std::to_string (sampleRate) + " Hz");

    // Everything but float PCM ends at full scale: integers clip, and a player clips what a lossy
    // codec holds beyond it (whose encoders also break on values far past it).
    const bool integer = encoding != SF_FORMAT_FLOAT;
    return { check.format, kind, integer, k->container == SF_FORMAT_AU || k->container == SF_FORMAT_FLAC };
}

//==============================================================================
Destination Destination::plan (const std::string& path, const std::optional<FileId>& input)
{
    Destination d;
    struct stat st
    {
    };

    if (path == "-")
    {
        if (cleanup::closedAtStart (STDOUT_FILENO))
            fail ("cannot write standard output: " + systemCause (EBADF));
        d.toStdout = true;
        d.shown = "standard output";
        d.kind = Kind::stream;
        if (::fstat (STDOUT_FILENO, &st) == 0)
        {
            if (input && S_ISREG (st.st_mode) && (FileId { st.st_dev, st.st_ino } == *input))
                fail ("cannot write standard output: it is the input itself");
            // A file or a device that takes bytes anywhere is written as a file; appending would put
            // the header's last word at the end.
            if ((S_ISREG (st.st_mode) || S_ISCHR (st.st_mode)) && ::lseek (STDOUT_FILENO, 0, SEEK_CUR) >= 0
                && (::fcntl (STDOUT_FILENO, F_GETFL) & O_APPEND) == 0)
                d.kind = Kind::inPlace;
        }
        return d;
    }

    d.shown = path;
    // Standard error carries the messages (the libraries' own go nowhere): the audio cannot go there too.
    if (path == "/dev/stderr" || path == "/dev/fd/2" || path == "/proc/self/fd/2" || path == "/proc/" + std::to_string (::getpid()) + "/fd/2")
        fail ("cannot write " + path + ": standard error carries this program's messages; write the audio to standard output (-)");
    if (::stat (path.c_str(), &st) == 0)
    {
        // OUT named as this process's own standard output (/dev/stdout, /proc/self/fd/1, a FIFO it
        // already writes to): written as "-" is, so the summary goes to standard error, not into the audio.
        struct stat out
        {
        };
        if (! S_ISDIR (st.st_mode) && ::fstat (STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino)
        {
            auto asStdout = plan ("-", input);
            asStdout.shown = path;
            return asStdout;
        }
        if (S_ISDIR (st.st_mode))
            fail ("cannot write " + path + ": " + systemCause (EISDIR));
        if (input && FileId { st.st_dev, st.st_ino } == *input)
            fail ("cannot write " + path + ": it is the input itself; name another file");

        if (S_ISREG (st.st_mode))
        {
            // As cp does: a file this user may not write is not replaced, even where its folder allows it.
            if (::faccessat (AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
                fail ("cannot write " + path + ": " + systemCause (errno));
            d.kind = Kind::replace;
            d.target = throughLinks (path);
            d.keepMode = st.st_mode & 07777;
            d.keepOwner = std::make_pair (st.st_uid, st.st_gid);
            return d;
        }
        if (S_ISFIFO (st.st_mode) || S_ISCHR (st.st_mode))
        {
            // Another program's reading end, or a device such as /dev/null: written where it is, never replaced.
            d.kind = S_ISFIFO (st.st_mode) ? Kind::stream : Kind::inPlace;
            d.target = path;
            return d;
        }
        fail ("cannot write " + path + ": it is " + (S_ISBLK (st.st_mode) ? "a block device" : "a socket") + ", not a file");
    }
    if (errno != ENOENT)
        fail ("cannot write " + path + ": " + systemCause (errno));

    d.kind = Kind::replace;
    d.target = throughLinks (path);
    const auto folder = folderOf (d.target);
    if (::stat (folder.c_str(), &st) != 0)
        fail ("cannot write " + path + ": " + (errno == ENOENT ? "no such folder " + folder : systemCause (errno)));
    if (! S_ISDIR (st.st_mode))
        fail ("cannot write " + path + ": " + folder + " is not a folder");
    return d;
}

//==============================================================================
/** Every byte of an output goes through here, and the first failure to write is kept: the library's
    encoders pass over a short write, this does not. */
struct Output::Sink
{
    int fd = -1;
    bool positioned = true; // written at positions (files, devices), or front to back (streams)

    // A stream the library writes through these callbacks (FLAC): it may go back to finish a header,
    // which a stream cannot take back, so bytes written anywhere but at the end are dropped and the
    // stream keeps the header it began with (a sample count of 0, "not known", as FLAC allows).
    bool dropsRewrites = false;
    std::int64_t base = 0, position = 0, extent = 0;
    std::atomic<int> error { 0 };

    // The library writes a few kilobytes at a time: consecutive writes are gathered here and go to the
    // file in one system call, at the next write elsewhere, read or the end.
    std::vector<char> behind;
    std::int64_t behindStart = 0;

    std::int64_t put (const void* data, std::int64_t count) noexcept
    {
        if (error.load() != 0)
            return 0;
        if (dropsRewrites)
        {
            if (position != extent)
            {
                position += count;
                return count;
            }
            const auto done = write (data, count);
            extent = position += done;
            return done;
        }
        if (positioned)
        {
            if (! behind.empty() && position != behindStart + (std::int64_t) behind.size())
                flush();
            if (behind.empty())
                behindStart = position;
            if ((std::int64_t) behind.size() + count <= kWriteBehind)
            {
                behind.insert (behind.end(), static_cast<const char*> (data), static_cast<const char*> (data) + count);
                position += count;
                extent = std::max (extent, position);
                return count;
            }
            flush();
            behindStart = position;
        }
        return write (data, count);
    }

    /** Writes what was gathered; after a failure, the error is kept. */
    void flush() noexcept
    {
        if (behind.empty())
            return;
        const auto saved = position;
        position = behindStart;
        std::vector<char> pending;
        pending.swap (behind);
        write (pending.data(), (std::int64_t) pending.size());
        position = saved;
        pending.clear();
        behind.swap (pending);
    }

    static constexpr std::int64_t kWriteBehind = 1 << 18;

    std::int64_t write (const void* data, std::int64_t count) noexcept
    {
        if (error.load() != 0)
            return 0;

        std::int64_t done = 0;
        while (done < count)
        {
            const auto* from = static_cast<const char*> (data) + done;
            const auto n = (size_t) (count - done);
            const auto wrote = positioned ? ::pwrite (fd, from, n, (off_t) (base + position + done)) : ::write (fd, from, n);
            if (wrote > 0)
            {
                done += wrote;
                continue;
            }
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0 && errno == EAGAIN)
            {
                pollfd ready { fd, POLLOUT, 0 };
                ::poll (&ready, 1, -1);
                continue;
            }
            int expected = 0;
            error.compare_exchange_strong (expected, wrote < 0 ? errno : ENOSPC);
            break;
        }
        if (positioned)
        {
            position += done;
            extent = std::max (extent, position);
        }
        return done;
    }

    static sf_count_t vioLength (void* self) { return static_cast<Sink*> (self)->extent; }
    static sf_count_t vioTell (void* self) { return static_cast<Sink*> (self)->position; }
    static sf_count_t vioWrite (const void* data, sf_count_t count, void* self) { return static_cast<Sink*> (self)->put (data, count); }

    static sf_count_t vioSeek (sf_count_t offset, int whence, void* self)
    {
        auto& s = *static_cast<Sink*> (self);
        const sf_count_t from = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.extent
                                                                                     : 0;
        s.position = std::max<sf_count_t> (0, from + offset);
        return s.position;
    }

    static sf_count_t vioRead (void* into, sf_count_t count, void* self)
    {
        auto& s = *static_cast<Sink*> (self);
        s.flush();
        const auto got = ::pread (s.fd, into, (size_t) count, (off_t) (s.base + s.position));
        if (got <= 0)
            return 0;
        s.position += got;
        return got;
    }
};

namespace
{
/** The extended attributes of `from` onto `fd`, each as far as this user may set it. */
void copyAttributes (const std::string& from, int fd)
{
    const auto size = ::listxattr (from.c_str(), nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names ((size_t) size);
    const auto got = ::listxattr (from.c_str(), names.data(), names.size());
    for (ssize_t at = 0; got > 0 && at < got; at += (ssize_t) std::strlen (names.data() + at) + 1)
    {
        const char* name = names.data() + at;
        const auto length = ::getxattr (from.c_str(), name, nullptr, 0);
        if (length < 0)
            continue;
        std::vector<char> value ((size_t) length);
        if (::getxattr (from.c_str(), name, value.data(), value.size()) == length)
            (void) ::fsetxattr (fd, name, value.data(), value.size(), 0);
    }
}

std::string notStreamable (const Format& format)
{
    return "a stream (a pipe, a FIFO, a terminal) takes only au or flac, not " + format.name + " (use --format au or flac)";
}
} // namespace

Output::Output (const Destination& destination, const Format& format, int sampleRate, int channels)
    : where (destination), countClipping (format.clips), channelCount (channels), sink (std::make_unique<Sink>())
{
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format.code;

    const auto cannot = [this] (const std::string& cause) {
        const auto message = "cannot write " + where.shown + ": " + cause;
        discard(); // a constructor that throws runs no destructor
        fail (message);
    };

    if (where.kind == Destination::Kind::replace)
    {
        // Beside the destination, so the final rename stays on one file system; a short name of our
        // own, so it fits wherever the destination's name does.
        temp = folderOf (where.target) + "/.zi-render-XXXXXX";
        fd = ::mkostemp (temp.data(), O_CLOEXEC);
        if (fd < 0)
        {
            temp.clear();
            cannot (systemCause (errno));
        }
        ownsFd = true;
        tempSlot = cleanup::addFile (temp);

        // The finished file gets the owner, permissions and extended attributes (ACLs among them) of
        // the one it replaces, as far as this user may give them, or those a new file would get.
        mode_t mode = 0;
        if (where.keepMode)
        {
            mode = *where.keepMode;
            // Refused unless this user may (root, or a group of its own): the file is then its own.
            if (where.keepOwner && ::fchown (fd, where.keepOwner->first, where.keepOwner->second) != 0)
                errno = 0;
        }
        else
        {
            const mode_t mask = ::umask (0);
            ::umask (mask);
            mode = 0666 & ~mask;
        }
        ::fchmod (fd, mode);
        if (where.keepMode)
            copyAttributes (where.target, fd);
    }
    else if (where.toStdout)
    {
        fd = STDOUT_FILENO;
        if (where.kind == Destination::Kind::inPlace)
            sink->base = ::lseek (fd, 0, SEEK_CUR);
    }
    else
    {
        // Opening a FIFO waits for its reader, as any program writing to one does: not for a format it
        // cannot take.
        if (where.kind == Destination::Kind::stream && ! format.streams)
            cannot (notStreamable (format));
        fd = ::open (where.target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            cannot (systemCause (errno));
        ownsFd = true;
        if (where.kind == Destination::Kind::inPlace && ::lseek (fd, 0, SEEK_CUR) < 0)
            where.kind = Destination::Kind::stream; // a terminal, say: it cannot take a header again
    }
    sink->fd = fd;

    if (format.code == 0) // bytes as they are: the checked writer alone, no encoder
    {
        sink->positioned = where.kind != Destination::Kind::stream;
        return;
    }

    if (where.kind == Destination::Kind::stream && ! format.streams)
        cannot (notStreamable (format));

    if (where.kind == Destination::Kind::stream && (format.code & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
    {
        sink->positioned = false;
        sink->dropsRewrites = true;
        SF_VIRTUAL_IO io { Sink::vioLength, Sink::vioSeek, Sink::vioRead, Sink::vioWrite, Sink::vioTell };
        handle = sf_open_virtual (&io, SFM_WRITE, &info, sink.get());
    }
    else if (where.kind == Destination::Kind::stream)
    {
        // AU: the library marks the length "unknown" only when it sees a pipe, so it is handed one, and
        // a thread of ours moves what comes out of it through the checked writer.
        int ends[2];
        if (::pipe2 (ends, O_CLOEXEC) != 0)
            cannot (systemCause (errno));
        sink->positioned = false;
        pumpIn = ends[1];
        pump = std::thread ([s = sink.get(), from = ends[0]] {
            std::vector<char> buffer (1 << 16);
            for (;;)
            {
                const auto got = ::read (from, buffer.data(), buffer.size());
                if (got > 0)
                    s->put (buffer.data(), got); // after a failure it only drains, so the library never blocks
                else if (got < 0 && errno == EINTR)
                    continue;
                else
                    break;
            }
            ::close (from);
        });
        handle = sf_open_fd (pumpIn, SFM_WRITE, &info, SF_FALSE);
    }
    else
    {
        SF_VIRTUAL_IO io { Sink::vioLength, Sink::vioSeek, Sink::vioRead, Sink::vioWrite, Sink::vioTell };
        handle = sf_open_virtual (&io, SFM_WRITE, &info, sink.get());
    }

    if (handle == nullptr)
        cannot (sink->error.load() != 0 ? systemCause (sink->error.load()) : sf_strerror (nullptr));
    if (countClipping)
        sf_command (handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

Output::Output (const Destination& destination) : Output (destination, Format { 0, "bytes", false, true }, 0, 1)
{
}

Output::~Output()
{
    discard();
}

void Output::check (const char* stage)
{
    if (const int cause = sink->error.load(); cause != 0)
        fail ("cannot write " + where.shown + ": " + systemCause (cause));
    if (handle != nullptr && sf_error (handle) != SF_ERR_NO_ERROR)
        fail ("cannot write " + where.shown + " (" + stage + "): " + sf_strerror (handle));
}

void Output::write (const float* interleaved, std::int64_t count)
{
    const float* samples = interleaved;
    if (countClipping)
    {
        // Clipped here, the same way for every encoder, and counted for the warning.
        clippedCopy.resize ((size_t) (count * channelCount));
        for (std::int64_t i = 0; i < count * channelCount; ++i)
        {
            const float x = interleaved[i];
            const bool beyond = std::abs (x) > 1.0f;
            clippedSamples += beyond ? 1 : 0;
            clippedCopy[(size_t) i] = beyond ? std::copysign (1.0f, x) : x;
        }
        samples = clippedCopy.data();
    }

    const auto written = sf_writef_float (handle, samples, count);
    check ("writing");
    if (written != count)
        fail ("cannot write " + where.shown + ": " + sf_strerror (handle));
}

void Output::writeBytes (const void* data, std::size_t size)
{
    sink->put (data, (std::int64_t) size);
    check ("writing");
}

void Output::commit (const std::function<void (int fd)>& beforeFlush, const std::function<void()>& beforeRename)
{
    // The encoders flush what they hold when the file is closed: those writes are checked too.
    const int closed = handle != nullptr ? sf_close (handle) : 0;
    handle = nullptr;
    sink->flush();
    if (pumpIn >= 0)
    {
        ::close (pumpIn);
        pumpIn = -1;
        pump.join();
    }
    check ("finishing");
    if (closed != 0)
        fail ("cannot write " + where.shown + ": " + sf_error_number (closed));

    if (beforeFlush && where.kind == Destination::Kind::replace)
        beforeFlush (fd);

    struct stat st
    {
    };
    const bool isFile = ::fstat (fd, &st) == 0 && S_ISREG (st.st_mode);
    if (isFile && ::fsync (fd) != 0)
        fail ("cannot write " + where.shown + ": " + systemCause (errno));
    if (ownsFd)
    {
        const int descriptor = fd;
        fd = -1;
        ownsFd = false;
        if (::close (descriptor) != 0)
            fail ("cannot write " + where.shown + ": " + systemCause (errno));
    }

    if (beforeRename)
        beforeRename();
    if (where.kind != Destination::Kind::replace)
        return;

    if (::rename (temp.c_str(), where.target.c_str()) != 0)
        fail ("cannot write " + where.shown + ": " + systemCause (errno));
    cleanup::forgetFile (tempSlot);
    tempSlot = -1;
    temp.clear();

    // The rename itself reaches the disk with the folder.
    const int folder = ::open (folderOf (where.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
}

void Output::discard() noexcept
{
    if (handle != nullptr)
        sf_close (handle);
    handle = nullptr;
    if (pumpIn >= 0)
    {
        ::close (pumpIn);
        pumpIn = -1;
    }
    if (pump.joinable())
        pump.join();
    if (ownsFd && fd >= 0)
        ::close (fd);
    fd = -1;
    ownsFd = false;
    if (! temp.empty())
    {
        ::unlink (temp.c_str());
        cleanup::forgetFile (tempSlot);
        tempSlot = -1;
        temp.clear();
    }
}
} // namespace render
