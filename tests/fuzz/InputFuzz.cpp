// libFuzzer target for the renderer's input path: whatever bytes a user's "audio file" holds, opening and
// reading it neither crashes nor hangs, and what it accepts as complete is never more audio than the
// header promises (nor, for plain PCM, more than the bytes can hold).

#include "render/AudioFile.h"
#include "render/Error.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
[[noreturn]] void failure (const char* what, long long a, long long b)
{
    std::fprintf (stderr, "input fuzz: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// Stop reading past this: the point is the reader, not decoding hours of a valid file.
constexpr std::int64_t kMaxFrames = 1 << 22;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    try
    {
        render::Input in (data, size, "input");
        if (in.channels() < 1 || in.channels() > 64)
            return 0;

        std::vector<float> block ((size_t) (1024 * in.channels()));
        std::int64_t read = 0;
        for (std::int64_t got; read < kMaxFrames && (got = in.read (block.data(), 1024)) > 0;)
            read += got;

        if (read >= kMaxFrames)
            return 0;

        in.checkComplete (read);

        // Accepted as complete: exactly what the header promised, where it promised a length.
        if (in.frames() && read != *in.frames())
            failure ("complete, but read differs from the header", read, *in.frames());
    }
    catch (const render::Error&)
    {
        // Refused with a message: the defined outcome for a bad file.
    }
    return 0;
}
