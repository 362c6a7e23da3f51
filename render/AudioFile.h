#pragma once

// Audio files for the command-line tools, on libsndfile: inputs recognised by their content and checked
// for completeness, outputs written beside their destination and moved into place only when every byte
// is on disk. Free of the framework, so the input path can be fuzzed on its own.

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace audiofile
{
/** A failure to report in one line and end the work with. */
struct Error : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** What the bytes of an opened input claim, and what could be read of them. */
class Input
{
public:
    /** Opens `path` ("-": standard input) by its content; throws Error naming the cause. */
    explicit Input (const std::string& path);

    /** Opens a file held in memory (for the fuzzer); `name` is what messages call it. */
    Input (const void* data, std::size_t size, const std::string& name);

    ~Input();

    int channels() const noexcept { return info.channels; }
    int sampleRate() const noexcept { return info.samplerate; }

    /** Frames the file's header promises. */
    std::int64_t frames() const noexcept { return claimedFrames; }

    /** Reads up to `count` interleaved frames; fewer only at the end or where the data breaks. */
    std::int64_t read (float* interleaved, std::int64_t count);

    /** Back to the first frame. */
    void rewind();

    /** Throws unless every frame the header promises was read, without a decoding error. */
    void checkComplete (std::int64_t framesRead) const;

    const std::string& name() const noexcept { return displayName; }

private:
    void openedAs (SNDFILE* file);
    void removeSpool() noexcept;

    std::string displayName;
    std::string spoolPath; // standard input from a pipe is kept here, so it can be read twice
    int spoolSlot = -1;
    SF_INFO info {};
    SNDFILE* handle = nullptr;
    std::int64_t claimedFrames = 0;

    struct Memory;
    std::unique_ptr<Memory> memory;
};

/** An output format: libsndfile's format code and whether its samples are integers that clip. */
struct Format
{
    int code = 0;
    std::string name;
    bool clips = false;
};

/** Whether a file name's extension (without the dot, any case) names a format that can be written. */
bool isWrittenExtension (std::string extension);

/** The format for `path` ("-": standard output) from its extension or from `--format` (`formatName`,
    may be empty), with `bits` ("16", "24", "32", "float" or empty for the format's default). */
Format chooseFormat (const std::string& path, const std::string& formatName, const std::string& bits, int sampleRate,
                     int channels);

/** Where the render goes: a temporary file beside `path`, moved over it by commit(), or standard output
    for "-". Destroyed without commit(), it removes the temporary file and leaves `path` untouched. */
class Output
{
public:
    Output (const std::string& path, const Format& format, int sampleRate, int channels);
    ~Output();

    /** Writes interleaved frames; throws on any failure to write. */
    void write (const float* interleaved, std::int64_t count);

    /** Finishes the file, flushes it to disk and puts it in place of `path`. */
    void commit();

    /** Samples beyond full scale written so far to an integer format. */
    std::int64_t clipped() const noexcept { return clippedSamples; }

private:
    void discard() noexcept;

    std::string target, temp;
    int fd = -1, tempSlot = -1;
    bool toStdout = false, countClipping = false;
    SNDFILE* handle = nullptr;
    int channelCount = 1;
    std::int64_t clippedSamples = 0;
};

/** From now on SIGINT, SIGTERM and SIGHUP remove the temporary files in use and end the program with
    128 + the signal's number. */
void removeTemporaryFilesOnSignals();

/** The cause of a failure to read or write `path`, as the system words it. */
std::string systemCause (int error);
} // namespace audiofile
