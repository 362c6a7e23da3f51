#include "AudioFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace audiofile
{
std::string systemCause (int error)
{
    return std::strerror (error);
}

//==============================================================================
namespace
{
// Temporary files in use, for the signal handler: fixed storage, so the handler needs no allocation.
constexpr int kMaxTemporaries = 4;
char temporaries[kMaxTemporaries][4096];
volatile std::sig_atomic_t temporaryInUse[kMaxTemporaries] {};

int registerTemporary (const std::string& path) noexcept
{
    for (int i = 0; i < kMaxTemporaries; ++i)
    {
        if (temporaryInUse[i] == 0 && path.size() < sizeof temporaries[i])
        {
            std::memcpy (temporaries[i], path.c_str(), path.size() + 1);
            temporaryInUse[i] = 1;
            return i;
        }
    }
    return -1;
}

void unregisterTemporary (int slot) noexcept
{
    if (slot >= 0)
        temporaryInUse[slot] = 0;
}

extern "C" void removeTemporariesAndExit (int signalNumber)
{
    for (int i = 0; i < kMaxTemporaries; ++i)
        if (temporaryInUse[i] != 0)
            ::unlink (temporaries[i]);
    ::_exit (128 + signalNumber);
}

std::string folderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr (0, slash);
}

std::string seconds (std::int64_t frames, int rate)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.2f s", rate > 0 ? (double) frames / rate : 0.0);
    return text;
}

/** A temporary file made with mkstemp from `pattern` (ending in XXXXXX); throws with `what` on failure. */
int makeTemporary (std::string& pattern, const std::string& what)
{
    const int fd = ::mkstemp (pattern.data());
    if (fd < 0)
        throw Error ("cannot write " + what + ": " + systemCause (errno));
    return fd;
}

/** The claim of a WAV-family header that libsndfile quietly shortens: "data : N (should be M)" in its log. */
std::int64_t claimedDataBytes (SNDFILE* file, std::int64_t& presentBytes)
{
    char log[16384] {};
    sf_command (file, SFC_GET_LOG_INFO, log, sizeof log);

    for (std::string_view rest (log); ! rest.empty();)
    {
        const auto end = rest.find ('\n');
        const auto line = rest.substr (0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr (end + 1);

        long long claimed = 0, present = 0;
        const std::string text (line);
        if ((line.rfind ("data", 0) == 0 || line.rfind ("SSND", 0) == 0)
            && std::sscanf (text.c_str(), "%*4s : %lld (should be %lld)", &claimed, &present) == 2 && claimed > present)
        {
            presentBytes = present;
            return claimed;
        }
    }
    return 0;
}

/** The encoding a file that failed to open declares, as libsndfile's log of that attempt names it
    ("Format : 0x55 => WAVE_FORMAT_MPEGLAYER3"), or nothing. */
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

void removeTemporaryFilesOnSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = removeTemporariesAndExit;
    sigemptyset (&action.sa_mask);
    for (int s : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction (s, &action, nullptr);
}

//==============================================================================
struct Input::Memory
{
    const unsigned char* data = nullptr;
    sf_count_t size = 0, position = 0;

    static sf_count_t length (void* self) { return static_cast<Memory*> (self)->size; }
    static sf_count_t tell (void* self) { return static_cast<Memory*> (self)->position; }
    static sf_count_t write (const void*, sf_count_t, void*) { return 0; }

    static sf_count_t seek (sf_count_t offset, int whence, void* self)
    {
        auto& m = *static_cast<Memory*> (self);
        const sf_count_t base = whence == SEEK_CUR ? m.position : whence == SEEK_END ? m.size
                                                                                     : 0;
        m.position = std::clamp<sf_count_t> (base + offset, 0, m.size);
        return m.position;
    }

    static sf_count_t read (void* out, sf_count_t count, void* self)
    {
        auto& m = *static_cast<Memory*> (self);
        const auto n = std::max<sf_count_t> (0, std::min (count, m.size - m.position));
        std::memcpy (out, m.data + m.position, (size_t) n);
        m.position += n;
        return n;
    }
};

Input::Input (const std::string& path) : displayName (path == "-" ? "standard input" : path)
{
    if (path.empty())
        throw Error ("no input file named");

    if (path == "-")
    {
        struct stat st
        {
        };
        if (::fstat (STDIN_FILENO, &st) == 0 && S_ISREG (st.st_mode))
        {
            openedAs (sf_open_fd (STDIN_FILENO, SFM_READ, &info, SF_FALSE));
            return;
        }

        // A pipe can be read once and not searched, which most formats need: keep it in a file first.
        const char* tmp = std::getenv ("TMPDIR");
        spoolPath = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zi-render-input-XXXXXX";
        const int fd = makeTemporary (spoolPath, "a copy of standard input");
        spoolSlot = registerTemporary (spoolPath);
        std::vector<char> buffer (1 << 16);
        for (;;)
        {
            const auto got = ::read (STDIN_FILENO, buffer.data(), buffer.size());
            if (got == 0)
                break;
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 || ::write (fd, buffer.data(), (size_t) got) != got)
            {
                const int cause = errno;
                ::close (fd);
                removeSpool(); // a constructor that throws runs no destructor
                throw Error ("cannot read standard input: " + systemCause (cause));
            }
        }
        ::close (fd);
        openedAs (sf_open (spoolPath.c_str(), SFM_READ, &info));
        return;
    }

    struct stat st
    {
    };
    if (::stat (path.c_str(), &st) != 0)
        throw Error ("cannot read " + path + ": " + systemCause (errno));
    if (S_ISDIR (st.st_mode))
        throw Error ("cannot read " + path + ": " + systemCause (EISDIR));
    if (::access (path.c_str(), R_OK) != 0)
        throw Error ("cannot read " + path + ": " + systemCause (errno));

    openedAs (sf_open (path.c_str(), SFM_READ, &info));
}

Input::Input (const void* data, std::size_t size, const std::string& name)
    : displayName (name), memory (std::make_unique<Memory>())
{
    memory->data = static_cast<const unsigned char*> (data);
    memory->size = (sf_count_t) size;
    SF_VIRTUAL_IO io { Memory::length, Memory::seek, Memory::read, Memory::write, Memory::tell };
    openedAs (sf_open_virtual (&io, SFM_READ, &info, memory.get()));
}

void Input::openedAs (SNDFILE* file)
{
    if (file == nullptr)
    {
        const int code = sf_error (nullptr);
        const std::string cause = sf_strerror (nullptr);
        removeSpool(); // a constructor that throws runs no destructor
        if (code == SF_ERR_UNRECOGNISED_FORMAT)
            throw Error ("cannot read " + displayName + ": not an audio file in a format this program reads (" + cause + ")");
        const auto encoding = encodingInLog();
        throw Error ("cannot read " + displayName + ": " + cause + (encoding.empty() ? "" : " (encoding " + encoding + ")"));
    }

    handle = file;
    claimedFrames = info.frames;

    // A header that promises more data than the file holds: libsndfile reads what is there and says so
    // only in its log. Refuse it here, before any work, rather than render a shortened file.
    std::int64_t present = 0;
    if (const auto claimed = claimedDataBytes (handle, present); claimed > 0 && present > 0 && info.frames > 0)
    {
        claimedFrames = (std::int64_t) ((double) claimed / (double) present * (double) info.frames);
        sf_close (handle);
        handle = nullptr;
        removeSpool();
        throw Error (displayName + " is truncated: it holds " + seconds (info.frames, info.samplerate) + " of the "
                     + seconds (claimedFrames, info.samplerate) + " its header promises; nothing was written");
    }
}

Input::~Input()
{
    if (handle != nullptr)
        sf_close (handle);
    removeSpool();
}

void Input::removeSpool() noexcept
{
    if (! spoolPath.empty())
        ::unlink (spoolPath.c_str());
    unregisterTemporary (spoolSlot);
    spoolSlot = -1;
}

std::int64_t Input::read (float* interleaved, std::int64_t count)
{
    return sf_readf_float (handle, interleaved, count);
}

void Input::rewind()
{
    if (sf_seek (handle, 0, SEEK_SET) != 0)
        throw Error ("cannot read " + displayName + " again from its start: " + sf_strerror (handle));
}

void Input::checkComplete (std::int64_t framesRead) const
{
    if (sf_error (handle) != SF_ERR_NO_ERROR)
        throw Error (displayName + " is damaged at " + seconds (framesRead, info.samplerate) + ": " + sf_strerror (handle)
                     + "; nothing was written");

    if (claimedFrames > 0 && claimedFrames != SF_COUNT_MAX && framesRead < claimedFrames)
        throw Error (displayName + " is truncated at " + seconds (framesRead, info.samplerate) + " of the "
                     + seconds (claimedFrames, info.samplerate) + " its header promises; nothing was written");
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
        if (path == "-")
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
                throw Error ("cannot tell the format of " + path + " from its name: name it .wav, .flac, .aiff, ... or use --format");
        }
    }

    const auto* k = kindNamed (kind);
    if (k == nullptr)
        throw Error ("cannot write " + (path == "-" ? std::string ("standard output") : path) + " as '" + kind
                     + "': the formats are wav, w64, rf64, aiff, flac, au, caf, ogg, opus and mp3");

    int encoding = k->defaultEncoding;
    if (! bits.empty())
    {
        if (! k->pcm)
            throw Error ("--bits does not apply to " + kind);
        encoding = bits == "16" ? SF_FORMAT_PCM_16 : bits == "24" ? SF_FORMAT_PCM_24
            : bits == "32"                                        ? SF_FORMAT_PCM_32
            : bits == "float"                                     ? SF_FORMAT_FLOAT
                                                                  : 0;
        if (encoding == 0)
            throw Error ("--bits takes 16, 24, 32 or float, not '" + bits + "'");
    }

    if (path == "-" && k->container != SF_FORMAT_AU && k->container != SF_FORMAT_FLAC)
        throw Error ("only au and flac can be written to a pipe, not " + kind);

    SF_INFO check {};
    check.samplerate = sampleRate;
    check.channels = channels;
    check.format = k->container | encoding;
    if (sf_format_check (&check) == 0)
        throw Error (kind + (bits.empty() ? "" : " with " + bits + " bits") + " cannot hold " + std::to_string (channels)
                     + "-channel audio at " + std::to_string (sampleRate) + " Hz");

    const bool integer = encoding == SF_FORMAT_PCM_16 || encoding == SF_FORMAT_PCM_24 || encoding == SF_FORMAT_PCM_32
        || encoding == SF_FORMAT_MPEG_LAYER_III;
    return { check.format, kind, integer };
}

//==============================================================================
Output::Output (const std::string& path, const Format& format, int sampleRate, int channels)
    : target (path), toStdout (path == "-"), countClipping (format.clips), channelCount (channels)
{
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format.code;

    if (toStdout)
    {
        handle = sf_open_fd (STDOUT_FILENO, SFM_WRITE, &info, SF_FALSE);
        if (handle == nullptr)
            throw Error (std::string ("cannot write standard output: ") + sf_strerror (nullptr));
    }
    else
    {
        const auto folder = folderOf (path);
        struct stat st
        {
        };
        if (::stat (folder.c_str(), &st) != 0)
            throw Error ("cannot write " + path + ": " + (errno == ENOENT ? "no such folder " + folder : systemCause (errno)));
        if (! S_ISDIR (st.st_mode))
            throw Error ("cannot write " + path + ": " + folder + " is not a folder");

        // Beside the destination, so the final rename stays on one file system.
        temp = path + ".partial-XXXXXX";
        fd = makeTemporary (temp, path);
        tempSlot = registerTemporary (temp);

        // The finished file gets the permissions of the one it replaces, or those a new file would get.
        mode_t mode = 0;
        if (::stat (path.c_str(), &st) == 0)
        {
            mode = st.st_mode & 07777;
        }
        else
        {
            const mode_t mask = ::umask (0);
            ::umask (mask);
            mode = 0666 & ~mask;
        }
        ::fchmod (fd, mode);

        handle = sf_open_fd (fd, SFM_WRITE, &info, SF_FALSE);
        if (handle == nullptr)
        {
            const std::string cause = sf_strerror (nullptr);
            discard();
            throw Error ("cannot write " + path + ": " + cause);
        }
    }

    if (countClipping)
        sf_command (handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

Output::~Output()
{
    discard();
}

void Output::write (const float* interleaved, std::int64_t count)
{
    if (countClipping)
        for (std::int64_t i = 0; i < count * channelCount; ++i)
            clippedSamples += std::abs (interleaved[i]) > 1.0f ? 1 : 0;

    errno = 0;
    if (sf_writef_float (handle, interleaved, count) != count)
    {
        const int cause = errno;
        throw Error ("cannot write " + (toStdout ? std::string ("standard output") : target) + ": "
                     + (cause != 0 ? systemCause (cause) : std::string (sf_strerror (handle))));
    }
}

void Output::commit()
{
    const std::string what = toStdout ? "standard output" : target;

    errno = 0;
    const int closed = sf_close (handle);
    handle = nullptr;
    if (closed != 0)
        throw Error ("cannot write " + what + ": " + (errno != 0 ? systemCause (errno) : sf_error_number (closed)));

    if (toStdout)
        return;

    if (::fsync (fd) != 0)
        throw Error ("cannot write " + what + ": " + systemCause (errno));
    const int descriptor = fd;
    fd = -1;
    if (::close (descriptor) != 0)
        throw Error ("cannot write " + what + ": " + systemCause (errno));
    if (::rename (temp.c_str(), target.c_str()) != 0)
        throw Error ("cannot write " + what + ": " + systemCause (errno));

    // The rename itself reaches the disk with the folder.
    const int folder = ::open (folderOf (target).c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }

    unregisterTemporary (tempSlot);
    tempSlot = -1;
    temp.clear();
}

void Output::discard() noexcept
{
    if (handle != nullptr)
        sf_close (handle);
    handle = nullptr;
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    if (! temp.empty())
    {
        ::unlink (temp.c_str());
        unregisterTemporary (tempSlot);
        tempSlot = -1;
        temp.clear();
    }
}
} // namespace audiofile
