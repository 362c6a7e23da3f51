#include "Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace loudness
{
//==============================================================================
Meter::Meter (int channels, int sampleRate, int what) : channelCount (channels)
{
    int mode = 0;
    if ((what & integrated) != 0)
        mode |= EBUR128_MODE_I;
    if ((what & range) != 0)
        mode |= EBUR128_MODE_LRA;
    if ((what & truePeak) != 0)
        mode |= EBUR128_MODE_TRUE_PEAK;

    state = ebur128_init ((unsigned) channels, (unsigned long) sampleRate, mode);
    if (state == nullptr)
        throw std::runtime_error ("cannot measure loudness at " + std::to_string (sampleRate) + " Hz");
}

Meter::~Meter()
{
    ebur128_destroy (&state);
}

void Meter::add (const float* interleaved, std::int64_t frames)
{
    // In pieces the library's own frame counter holds comfortably.
    constexpr std::int64_t piece = 1 << 20;
    for (std::int64_t done = 0; done < frames; done += piece)
        ebur128_add_frames_float (state, interleaved + done * channelCount, (size_t) std::min (piece, frames - done));
}

double Meter::lufs() const
{
    double value = kUnmeasurable;
    if (ebur128_loudness_global (state, &value) != EBUR128_SUCCESS || ! std::isfinite (value))
        return kUnmeasurable;
    return value;
}

double Meter::rangeLu() const
{
    double value = 0.0;
    if (ebur128_loudness_range (state, &value) != EBUR128_SUCCESS || ! std::isfinite (value))
        return 0.0;
    return value;
}

double Meter::truePeakDb() const
{
    double peak = 0.0;
    for (int c = 0; c < channelCount; ++c)
    {
        double v = 0.0;
        if (ebur128_true_peak (state, (unsigned) c, &v) == EBUR128_SUCCESS)
            peak = std::max (peak, v);
    }
    return peak > 0.0 ? 20.0 * std::log10 (peak) : kUnmeasurable;
}

//==============================================================================
namespace
{
constexpr int kTaps = 2 * TruePeakLimiter::kHalfTaps;

/** Coefficients of the 4x interpolator: for each of the 16 samples around a stretch, its weight at the
    three points a quarter, a half and three quarters of the way (the fourth lane is unused, so a tap
    is one vector operation). Windowed sinc (Hann), each point's weights summing to one. */
struct Interpolator
{
    alignas (16) std::array<std::array<float, 4>, kTaps> weights {};

    Interpolator()
    {
        constexpr double pi = 3.14159265358979323846;
        for (int point = 1; point <= 3; ++point)
        {
            const double t = point / 4.0;
            double sum = 0.0;
            std::array<double, kTaps> w {};
            for (int k = 0; k < kTaps; ++k)
            {
                const double u = t - (k - (TruePeakLimiter::kHalfTaps - 1)); // distance from sample k
                const double sinc = std::sin (pi * u) / (pi * u);
                const double window = 0.5 * (1.0 + std::cos (pi * u / TruePeakLimiter::kHalfTaps));
                w[(size_t) k] = sinc * window;
                sum += w[(size_t) k];
            }
            for (int k = 0; k < kTaps; ++k)
                weights[(size_t) k][(size_t) point - 1] = (float) (w[(size_t) k] / sum);
        }
    }
};

const Interpolator interpolator;
} // namespace

float TruePeakLimiter::stretchPeak (const float* x) noexcept
{
    const float* first = x - (kHalfTaps - 1);
    float points[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    for (int k = 0; k < kTaps; ++k)
        for (int p = 0; p < 4; ++p)
            points[p] += first[k] * interpolator.weights[(size_t) k][(size_t) p];

    return std::max ({ std::abs (x[0]), std::abs (points[0]), std::abs (points[1]), std::abs (points[2]) });
}

TruePeakLimiter::TruePeakLimiter (int channelCount, double sampleRate, double ceilingDb, double gainDb)
    : channels (channelCount), lookAhead (std::max (1, (int) std::lround (sampleRate * 0.005))), // 5 ms
      ceiling ((float) std::pow (10.0, ceilingDb / 20.0)), gain ((float) std::pow (10.0, gainDb / 20.0)),
      releaseCoefficient ((float) (1.0 - std::exp (-1.0 / (0.08 * sampleRate)))), // 80 ms
      historyLength (lookAhead + 2 * kHalfTaps + 8)
{
    history.assign ((size_t) channels, std::vector<float> ((size_t) (2 * historyLength), 0.0f));
    queue.resize ((size_t) lookAhead + 1);
    releasedRing.assign ((size_t) lookAhead, 1.0f);
    releasedSum = lookAhead;
    silence.assign ((size_t) channels, 0.0f);

    // A silent lead-in as long as the look-ahead, so the first real frames meet a window already full.
    for (int i = 0; i < lookAhead - 1; ++i)
        push (silence.data(), nullptr);
}

void TruePeakLimiter::push (const float* frame, float* out)
{
    const std::int64_t m = position++;
    const auto slot = (size_t) (m % historyLength);
    for (int c = 0; c < channels; ++c)
    {
        const float v = frame[c] * gain;
        history[(size_t) c][slot] = v;
        history[(size_t) c][slot + (size_t) historyLength] = v;
    }

    // The stretch after frame j now has all the samples its interpolation reads.
    const std::int64_t j = m - kHalfTaps;
    if (j < 0)
        return;

    // The ring holds frame f at f mod length and again one length later, so the run the interpolator
    // reads, frames j - 7 .. j + 8, lies in one piece from the first copy of its first frame on.
    const auto first = (size_t) (((j - kHalfTaps + 1) % historyLength + historyLength) % historyLength);
    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
        peak = std::max (peak, stretchPeak (&history[(size_t) c][first + kHalfTaps - 1]));
    const float wantedGain = peak > ceiling ? ceiling / peak : 1.0f;

    // Least wanted gain over frames i .. j (i = j - lookAhead + 1): a queue of rising gains.
    while (queueBack > queueFront && queue[(queueBack - 1) % queue.size()].gain >= wantedGain)
        --queueBack;
    queue[queueBack++ % queue.size()] = { j, wantedGain };
    const std::int64_t i = j - lookAhead + 1;
    while (queue[queueFront % queue.size()].index < i)
        ++queueFront;
    if (i < 0)
        return;
    const float least = queue[queueFront % queue.size()].gain;

    // Down at once, up slowly; then the average over the look-ahead, so the fall starts early enough.
    released = least < released ? least : released + (least - released) * releaseCoefficient;
    auto& oldest = releasedRing[(size_t) (i % lookAhead)];
    releasedSum += (double) released - (double) oldest;
    oldest = released;
    const float smoothed = std::min (1.0f, (float) (releasedSum / lookAhead));
    deepest = std::min (deepest, smoothed);

    if (out != nullptr)
        for (int c = 0; c < channels; ++c)
            out[c] = history[(size_t) c][(size_t) (i % historyLength)] * smoothed;
}

std::int64_t TruePeakLimiter::process (const float* in, float* out, std::int64_t frames)
{
    std::int64_t written = 0;
    for (std::int64_t f = 0; f < frames; ++f)
        written += feed (in + f * channels, out + written * channels);
    framesIn += frames;
    return written;
}

std::int64_t TruePeakLimiter::finish (float* out)
{
    std::int64_t written = 0;
    while (framesOut < framesIn)
        written += feed (silence.data(), out + written * channels);
    return written;
}

int TruePeakLimiter::feed (const float* frame, float* out)
{
    // Output frame i comes out when frame i + latency() goes in; before that, what comes out belongs to
    // the silent lead-in and is dropped.
    const bool emits = fed++ >= latency();
    push (frame, emits ? out : nullptr);
    framesOut += emits ? 1 : 0;
    return emits ? 1 : 0;
}

double TruePeakLimiter::deepestReductionDb() const noexcept
{
    return -20.0 * std::log10 ((double) deepest);
}
} // namespace loudness
