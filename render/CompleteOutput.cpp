#include "CompleteOutput.h"

#include "AudioFile.h"

#include <sys/stat.h>
#include <vector>

namespace render
{
namespace
{
bool isRegularFile (const std::string& path)
{
    struct stat st
    {
    };
    return ::stat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode);
}

/** Every frame of `file`, decoded to its end and checked against what its container promises. */
std::int64_t decodedFrames (Input& file)
{
    std::vector<float> buffer ((size_t) (8192 * file.channels()));
    std::int64_t frames = 0;
    for (std::int64_t got; (got = file.read (buffer.data(), 8192)) > 0;)
        frames += got;
    file.checkComplete (frames);
    return frames;
}
} // namespace

bool isCompleteRender (const std::string& output, const std::string& input)
{
    // Only files: a FIFO or a device would be read, and its bytes gone, by looking.
    if (! isRegularFile (output) || ! isRegularFile (input))
        return false;
    try
    {
        Input out (output);
        Input in (input);
        if (out.channels() != in.channels() || out.sampleRate() != in.sampleRate())
            return false;
        const auto outFrames = decodedFrames (out);
        return outFrames == (in.frames() ? *in.frames() : decodedFrames (in));
    }
    catch (const std::exception&)
    {
        return false;
    }
}
} // namespace render
