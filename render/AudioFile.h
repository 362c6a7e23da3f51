#pragma once

// Audio files for zi-render, on libsndfile. Every byte goes through readers and writers of ours (the
// library's virtual I/O), so nothing the library's decoders and encoders do can hide a read or write
// error: inputs are recognised by their content and checked against what their containers promise,
// outputs are written beside their destination and moved into place only when every byte is on disk.
// Free of the framework, so the input path can be fuzzed on its own.

#include "Container.h"
#include "Mpeg.h"

#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace render
{
/** A file as the system knows it, to tell whether two names are one file. */
struct FileId
{
    dev_t device = 0;
    ino_t inode = 0;

    bool operator== (const FileId& other) const noexcept { return device == other.device && inode == other.inode; }
};

/** The folder a path names a file in ("." for a bare name). */
std::string folderOf (const std::string& path);

/** Where `path` leads through its symbolic links, a dangling last one included. */
std::string throughLinks (const std::string& path);

/** A file with no name in `folder` (TMPDIR where empty), gone with the program however it ends.
    Throws naming `what` it was for. */
int anonymousFile (std::string folder, const std::string& what);

//==============================================================================
/** An opened input, checked against what its container promises before any work. */
class Input
{
public:
    /** Opens `path` by its content: a file, or "-" for standard input. Whatever cannot be read twice (a
        pipe, a FIFO, a terminal, a socket) is first copied to an unnamed working file. */
    explicit Input (const std::string& path);

    /** Opens a file held in memory (for the fuzzer); `name` is what messages call it. */
    Input (const void* data, std::size_t size, const std::string& name);

    ~Input();
    Input (const Input&) = delete;
    Input& operator= (const Input&) = delete;

    int channels() const noexcept { return info.channels; }
    int sampleRate() const noexcept { return info.samplerate; }

    /** Frames the file promises, or nothing where it does not say. */
    std::optional<std::int64_t> frames() const noexcept { return promisedFrames; }

    /** Reads up to `count` interleaved frames; fewer only at the end or where the data breaks. */
    std::int64_t read (float* interleaved, std::int64_t count);

    /** Back to the first frame. */
    void rewind();

    /** Throws unless the `framesRead` frames read were all the file promises, without a decoding error. */
    void checkComplete (std::int64_t framesRead) const;

    const std::string& name() const noexcept { return displayName; }

    /** The file read, where it is one (for telling an output that would replace it). */
    std::optional<FileId> file() const noexcept { return identity; }

    /** Whether the bytes came from a stream rather than a file. */
    bool fromStream() const noexcept { return stream; }

    /** The input's bytes, and its container as what it promises names it. */
    ByteSource& source() noexcept;
    const std::string& container() const noexcept { return promise.container; }

    /** What is wrong with a tag block ahead of the audio that the decoder was led past (its tags are
        not to be read); empty where nothing is. */
    const std::string& tagDamage() const noexcept { return promise.tagDamage; }

    struct Bytes;

private:
    void open();
    void checkPromise();
    std::string seconds (std::int64_t frames) const;
    [[noreturn]] void readFailure() const;

    std::string displayName;
    std::unique_ptr<Bytes> bytes;
    std::optional<FileId> identity;
    bool stream = false;

    Promise promise;
    SF_INFO info {};
    // Closed however the object ends, a constructor that throws included.
    std::unique_ptr<SNDFILE, int (*) (SNDFILE*)> handle { nullptr, sf_close };
    std::unique_ptr<MpegDecoder> mpeg; // MP3, read by libmpg123 itself rather than through libsndfile
    std::optional<std::int64_t> promisedFrames;
};

//==============================================================================
/** An output format: libsndfile's format code, whether its samples are integers that clip, and
    whether it can be written as a stream (its header never needs rewriting). */
struct Format
{
    int code = 0;
    std::string name;
    bool clips = false;
    bool streams = false;
};

/** The format a file name's extension names ("wav", "flac", ...), or empty. */
std::string formatNamedBy (const std::string& path);

/** Why `formatName` with `bits` (may be empty) cannot be written, or empty if it can. */
std::string formatChoiceProblem (const std::string& formatName, const std::string& bits);

/** Whether a file name's extension (without the dot, any case) names a format that can be written. */
bool isWrittenExtension (std::string extension);

/** The format for `path` ("-": standard output) from its extension or from `formatName` (may be empty),
    with `bits` ("16", "24", "32", "float" or empty for the format's default). */
Format chooseFormat (const std::string& path, const std::string& formatName, const std::string& bits, int sampleRate,
                     int channels);

/** How an output is delivered, settled by Destination::plan before any work. */
struct Destination
{
    enum class Kind
    {
        replace, // a new file beside the target, moved over it when complete
        inPlace, // an existing device that takes bytes anywhere (/dev/null), or a file on standard output
        stream   // a pipe, a FIFO, a terminal: written once, front to back
    };

    Kind kind = Kind::replace;
    std::string shown;  // what messages call it: OUT as given, or "standard output"
    std::string target; // the file that is replaced: OUT, or where OUT's symbolic links lead
    bool toStdout = false;
    std::optional<mode_t> keepMode;                   // the permissions of the file replaced
    std::optional<std::pair<uid_t, gid_t>> keepOwner; // and its owner

    /** Refuses an OUT that must not be written (a folder, the input itself, a file this user may not
        write, a block device, a socket, a missing folder) and settles how the rest is written. */
    static Destination plan (const std::string& path, const std::optional<FileId>& input);
};

/** Where the render goes. Destroyed without commit(), it removes its temporary file and leaves the
    destination as it was. */
class Output
{
public:
    Output (const Destination& destination, const Format& format, int sampleRate, int channels);

    /** An output of bytes as they are, with no audio format (a picture of the render), written and put
        in place as audio is: writeBytes(), then commit(). */
    explicit Output (const Destination& destination);

    ~Output();
    Output (const Output&) = delete;
    Output& operator= (const Output&) = delete;

    /** Writes interleaved frames; throws on any failure to write. */
    void write (const float* interleaved, std::int64_t count);

    /** Writes bytes into an output made without a format; throws on any failure to write. */
    void writeBytes (const void* data, std::size_t size);

    /** Finishes the file and puts it in place: flushed to disk and renamed over the target. A file's
        `beforeFlush` is handed its descriptor once the audio is complete, to add what goes around the
        audio before it reaches the disk; `beforeRename` runs once every byte is on the disk, before the
        target is replaced (whatever it throws leaves the target as it was). */
    void commit (const std::function<void (int fd)>& beforeFlush = {}, const std::function<void()>& beforeRename = {});

    /** Whether the output is a file (not a stream or a device), which can take tags. */
    bool isFile() const noexcept { return where.kind == Destination::Kind::replace; }

    /** Samples beyond full scale written so far to an integer format. */
    std::int64_t clipped() const noexcept { return clippedSamples; }

    struct Sink;

private:
    void check (const char* stage);
    void discard() noexcept;

    Destination where;
    std::string temp;
    int fd = -1, tempSlot = -1;
    bool ownsFd = false;
    bool countClipping = false;
    int channelCount = 1;
    std::int64_t clippedSamples = 0;
    std::vector<float> clippedCopy;

    std::unique_ptr<Sink> sink;
    SNDFILE* handle = nullptr;

    // Streams: the library writes into a pipe of ours (so it knows not to seek), and a thread passes
    // every byte on through the same checked writer.
    int pumpIn = -1;
    std::thread pump;
};
} // namespace render
