#include "Engine.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

namespace
{
/** Flushes denormals to zero (and reads denormal inputs as zero) for the life of one block. */
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept
    {
#if defined(__SSE__) || defined(_M_X64)
        saved = _mm_getcsr();
        _mm_setcsr (saved | 0x8040u); // FTZ | DAZ
#elif defined(__aarch64__)
        asm volatile ("mrs %0, fpcr" : "=r"(saved));
        asm volatile ("msr fpcr, %0" : : "r"(saved | (1ull << 24)));
#endif
    }

    ~ScopedFlushDenormals() noexcept
    {
#if defined(__SSE__) || defined(_M_X64)
        _mm_setcsr (saved);
#elif defined(__aarch64__)
        asm volatile ("msr fpcr, %0" : : "r"(saved));
#endif
    }

private:
#if defined(__aarch64__)
    unsigned long long saved = 0;
#else
    unsigned int saved = 0;
#endif
};

constexpr float kFloorDb = -120.0f;
constexpr float kMaxReductionDb = 40.0f;  // the cap of Clean, Opto and FET
constexpr float kSilentReductionDb = 100.0f; // from here on the wet path is muted outright

// Reduction below this many dB gives a gain that rounds to exactly 1.0f, so exp() can be skipped.
constexpr float kUnityReductionDb = 2.0e-7f;

// 10^(x/20) and 20·log10(x) through the natural exponential and logarithm.
constexpr float kDbToNeper = 0.11512925464970229f; // ln(10) / 20
constexpr float kLnToDb10 = 4.3429448190325175f;   // 10 / ln(10)
constexpr float kLnToDb20 = 8.6858896380650350f;   // 20 / ln(10)

inline float amplitudeToDb (float a) noexcept
{
    return a > 0.0f ? std::max (kLnToDb20 * std::log (a), kFloorDb) : kFloorDb;
}

inline float dbToGain (float db) noexcept { return std::exp (kDbToNeper * db); }

/** Soft knee: zero below the knee, a parabola across it, the slope above it. */
inline float knee (float over, float slope, float width) noexcept
{
    const float half = 0.5f * width;

    if (over > half)
        return slope * over;

    if (over > -half)
    {
        const float k = over + half;
        return slope * k * k / (2.0f * width);
    }

    return 0.0f;
}

inline float coefficient (double seconds, double sampleRate) noexcept
{
    return (float) std::exp (-1.0 / (std::max (seconds, 0.00001) * sampleRate));
}
} // namespace

/** Everything the per-sample loop needs, worked out once per block from the settings. */
struct CompEngine::Block
{
    bool bypassed = false;
    bool colour = false;
    bool listening = false;

    float thr = 0.0f, slope = 0.0f, knee = 0.0f;
    float attack = 0.0f, release = 0.0f;    // ballistics coefficients A and B
    float optoUp = 0.0f, optoDown = 0.0f;   // slow-memory weights of the Opto character
    float msCoeff = 0.0f;                   // mean-square smoothing
    float hpCoeff = 0.0f;                   // side-chain high-pass K
    float kneeStartMs = 0.0f;               // mean square below which the detector is under the knee

    float makeupGain = 1.0f;
    float wet = 1.0f, dry = 0.0f;
    float drive = 1.0f, dcCoeff = 0.0f;
    int slotLength = 1;

    float learnUp = 0.0f, learnDown = 0.0f;
    int frameLength = 1;
};

CompEngine::CompEngine() noexcept
{
    for (int i = 0; i < kHistorySlots; ++i)
    {
        historyIn[(size_t) i].store (0.0f, std::memory_order_relaxed);
        historyOut[(size_t) i].store (0.0f, std::memory_order_relaxed);
        historyGr[(size_t) i].store (0.0f, std::memory_order_relaxed);
    }

    reset();
}

void CompEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    reset();
}

void CompEngine::reset() noexcept
{
    grState = 0.0f;
    optoSlow = 0.0f;
    voxLevelDb = kFloorDb;
    meanSquare = 0.0f;
    lastGain = 1.0f;
    hpState[0] = hpState[1] = 0.0f;
    dcState[0] = dcState[1] = 0.0f;
    slotIn = slotOut = slotGr = 0.0f;
    slotCount = 0;
    grMeter = 0.0f;
}

int CompEngine::styleIndex (float rawStyle) noexcept
{
    return std::clamp ((int) std::lround (rawStyle), 0, 3);
}

template <int style>
float CompEngine::run (float* ch0, float* ch1, int numChannels, int numSamples, const Block& b) noexcept
{
    constexpr bool feedback = style == opto || style == fet;
    constexpr bool rms = style == clean || style == opto;
    constexpr bool capped = style != vox;

    bool listening = b.listening;
    float blockGr = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        // Input and side-chain high-pass, linked by the louder channel.
        const float x0 = numChannels > 0 ? ch0[i] : 0.0f;
        hpState[0] += (x0 - hpState[0]) * b.hpCoeff;
        const float d0 = x0 - hpState[0];

        float x1 = 0.0f, inPeak = std::abs (x0), det = std::abs (d0);

        if (numChannels > 1)
        {
            x1 = ch1[i];
            hpState[1] += (x1 - hpState[1]) * b.hpCoeff;
            const float d1 = x1 - hpState[1];
            inPeak = std::max (inPeak, std::abs (x1));
            det = std::max (det, std::abs (d1));
        }

        // Learn capture: a 1 ms / 30 ms peak follower, condensed to one dB value per millisecond.
        if (listening)
        {
            const float w = inPeak > learnEnv ? b.learnUp : b.learnDown;
            learnEnv = (1.0f - w) * inPeak + w * learnEnv;
            learnFramePeak = std::max (learnEnv, learnFramePeak);

            if (++learnFrameSamples >= b.frameLength)
            {
                learnFrameSamples = 0;
                const int k = learnFrames.load (std::memory_order_relaxed);

                if (k > kLearnFrames - 1)
                {
                    // Capture complete: hand the buffer over and touch nothing more of it.
                    learnState.exchange (2);
                    listening = false;
                }
                else
                {
                    const float db = amplitudeToDb (learnFramePeak);
                    learnBuffer[(size_t) k] = std::isfinite (db) ? db : kFloorDb;
                    learnFramePeak = 0.0f;
                    learnFrames.exchange (k + 1);
                }
            }
        }

        // Detector and gain computer.
        float target;

        if constexpr (style == vox)
        {
            const float level = amplitudeToDb (det);
            const float c = level > voxLevelDb ? b.attack : b.release;
            voxLevelDb = (1.0f - c) * level + c * voxLevelDb;
            target = knee (voxLevelDb - b.thr, b.slope, b.knee);
            grState = target;
        }
        else
        {
            if constexpr (feedback)
                det *= lastGain;

            float level;

            if constexpr (rms)
            {
                meanSquare = (1.0f - b.msCoeff) * (det * det) + b.msCoeff * meanSquare;
                const float ms = meanSquare + 1.0e-12f;
                // Below the knee the reduction is 0 whatever the exact level: skip the logarithm.
                level = ms > b.kneeStartMs ? kLnToDb10 * std::log (ms) + 3.0f : kFloorDb;
            }
            else
            {
                level = amplitudeToDb (det);
            }

            target = knee (level - b.thr, b.slope, b.knee);

            if constexpr (capped)
                target = std::min (target, kMaxReductionDb);

            if constexpr (style == opto)
            {
                float next;

                if (target > grState)
                {
                    next = (1.0f - b.attack) * target + b.attack * grState;
                }
                else
                {
                    const float floor = std::min (0.6f * optoSlow, grState);
                    next = floor + (grState - floor) * b.release;

                    if (next < target)
                        next = std::max (next, 0.0f);
                }

                grState = next;
                const float w = next > optoSlow ? b.optoUp : b.optoDown;
                optoSlow = (1.0f - w) * next + w * optoSlow;
            }
            else
            {
                const float c = target > grState ? b.attack : b.release;
                grState = (1.0f - c) * target + c * grState;
                optoSlow = grState;
            }
        }

        // Applied reduction and gain; the detector keeps running while bypassed.
        const float r = b.bypassed ? 0.0f : grState;
        const float gain = r < kUnityReductionDb ? 1.0f
                         : r < kSilentReductionDb ? dbToGain (-r)
                                                  : 0.0f;
        lastGain = gain;

        // Output stage: make-up, colour, mix.
        const float total = b.bypassed ? 1.0f : gain * b.makeupGain;

        auto shape = [&] (float x, int c) noexcept
        {
            if (b.bypassed)
                return x;

            const float dry = x * b.dry;

            if (! b.colour)
                return dry + b.wet * (total * x);

            const float s = total * x * b.drive;
            float v;

            if constexpr (style == fet)
                v = s / std::pow (s * s * std::sqrt (std::abs (s)) + 1.0f, 0.4f) + 0.04f * s * s;
            else if constexpr (style == opto)
                v = std::tanh (s + 0.22f * s * s);
            else
                v = std::tanh (s);

            v /= b.drive;
            dcState[c] += (v - dcState[c]) * b.dcCoeff;
            return dry + b.wet * (v - dcState[c]);
        };

        float outPeak = 0.0f;

        if (numChannels > 0)
        {
            const float y0 = shape (x0, 0);
            ch0[i] = y0;
            outPeak = std::abs (y0);
        }

        if (numChannels > 1)
        {
            const float y1 = shape (x1, 1);
            ch1[i] = y1;
            outPeak = std::max (outPeak, std::abs (y1));
        }

        // Metering: the block's largest reduction and the open 5 ms history slot.
        blockGr = std::max (blockGr, r);
        slotIn = std::max (slotIn, inPeak);
        slotOut = std::max (slotOut, outPeak);
        slotGr = std::max (slotGr, r);

        if (++slotCount >= b.slotLength)
        {
            const int p = historyPos.load (std::memory_order_relaxed);
            auto finiteOrZero = [] (float v) { return std::isfinite (v) ? v : 0.0f; };
            historyIn[(size_t) p].store (finiteOrZero (slotIn), std::memory_order_relaxed);
            historyOut[(size_t) p].store (finiteOrZero (slotOut), std::memory_order_relaxed);
            historyGr[(size_t) p].store (finiteOrZero (slotGr), std::memory_order_relaxed);
            historyPos.exchange ((p + 1) % kHistorySlots);
            slotIn = slotOut = slotGr = 0.0f;
            slotCount = 0;
        }
    }

    return blockGr;
}

void CompEngine::process (float* const* channels, int numChannels, int numSamples, const Settings& s) noexcept
{
    const ScopedFlushDenormals noDenormals;

    const auto sr = sampleRate;
    const auto srf = (float) sr;
    const int style = styleIndex (s.style);

    Block b;
    b.bypassed = s.bypass > 0.5f;

    // Gain computer.
    const float ratio = std::max (s.ratio, 1.0f);
    const float feedForwardSlope = 1.0f - 1.0f / ratio;
    const float feedbackSlope = std::min (ratio - 1.0f, 19.0f);
    static constexpr float kneeWidth[] { 6.0f, 8.0f, 10.0f, 2.0f };
    b.thr = s.thr;
    b.slope = (style == opto || style == fet) ? feedbackSlope : feedForwardSlope;
    b.knee = kneeWidth[style];

    // Ballistics: the feedback characters stretch their attack with the ratio.
    const double ratioStretch = std::min ((double) ratio, 20.0);
    double attackMs = s.att;

    if (style == clean)
        attackMs = std::max ((double) s.att, 0.1);
    else if (style == opto)
        attackMs = std::max ((double) s.att, 10.0) * ratioStretch;
    else if (style == fet)
        attackMs = s.att * ratioStretch;

    const double releaseMs = style == opto ? (double) s.rel * 0.4 : (double) s.rel;
    b.attack = coefficient (attackMs * 0.001, sr);
    b.release = coefficient (releaseMs * 0.001, sr);
    b.optoUp = (float) std::exp (-1.0 / (0.5 * sr));
    b.optoDown = (float) std::exp (-1.0 / (sr * std::max ((double) s.rel * 0.005, 0.8)));
    b.msCoeff = (float) std::exp (-1.0 / ((style == opto ? 0.010 : 0.005) * sr));
    b.hpCoeff = 1.0f - std::exp (-6.2831855f * s.sc / srf);

    // The RMS detector gives no reduction while L - thr <= -W/2, i.e. while the mean square stays at or
    // below 10^((thr - W/2 - 3) / 10). The bound is lowered by a hair so rounding can only send a
    // borderline sample through the exact path, never past it.
    b.kneeStartMs = std::pow (10.0f, (b.thr - 0.5f * b.knee - 3.0f) * 0.1f) * 0.9999f;

    // Output stage.
    const float colour = s.color * 0.01f;
    b.wet = s.mix * 0.01f;
    b.dry = 1.0f - b.wet;

    float makeupDb = s.makeup;
    if (s.autoGain > 0.5f)
        makeupDb += -0.5f * feedForwardSlope * s.thr;
    b.makeupGain = makeupDb > -100.0f ? std::pow (10.0f, 0.05f * makeupDb) : 0.0f;

    b.colour = colour > 0.0f && ! b.bypassed;
    b.drive = std::pow (10.0f, 12.0f * colour / 20.0f);
    b.dcCoeff = 1.0f - std::exp (-50.265484f / srf);

    const int slot = (int) std::floor (0.005 * sr);
    b.slotLength = slot < 2 ? 1 : slot;

    // Learn: start a capture when asked and idle; a running one is not cancelled by switching off.
    if (s.learn > 0.5f && learnState.load() == 0)
    {
        learnFrames.exchange (0);
        learnFramePeak = 0.0f;
        learnFrameSamples = 0;
        learnState.exchange (1);
    }

    b.listening = learnState.load() == 1;
    b.learnUp = (float) std::exp (-1.0 / (0.001 * sr));
    b.learnDown = (float) std::exp (-1.0 / (0.03 * sr));
    const int frame = (int) std::floor (0.001 * sr);
    b.frameLength = frame < 2 ? 1 : frame;

    float* ch0 = numChannels > 0 ? channels[0] : nullptr;
    float* ch1 = numChannels > 1 ? channels[1] : nullptr;
    const int used = std::min (numChannels, 2);
    float blockGr = 0.0f;

    if (numSamples > 0)
    {
        switch (style)
        {
            case clean: blockGr = run<clean> (ch0, ch1, used, numSamples, b); break;
            case vox:   blockGr = run<vox>   (ch0, ch1, used, numSamples, b); break;
            case opto:  blockGr = run<opto>  (ch0, ch1, used, numSamples, b); break;
            default:    blockGr = run<fet>   (ch0, ch1, used, numSamples, b); break;
        }
    }

    // The meter falls 40 dB a second and jumps straight to the block's largest reduction.
    grMeter = std::max (grMeter - 40.0f * (float) std::max (numSamples, 0) / srf, blockGr);

    // A NaN or infinity that got in must not stay in the recursive state for good.
    const float check = grState + optoSlow + voxLevelDb + meanSquare + lastGain + hpState[0] + hpState[1]
                      + dcState[0] + dcState[1] + slotIn + slotOut + slotGr + grMeter + learnEnv + learnFramePeak;
    if (! std::isfinite (check))
        recoverFromNonFinite (channels, used, numSamples);

    grShown.exchange (grMeter);
}

void CompEngine::recoverFromNonFinite (float* const* channels, int numChannels, int numSamples) noexcept
{
    auto fix = [] (float& v, float resetValue)
    {
        if (! std::isfinite (v))
            v = resetValue;
    };

    fix (grState, 0.0f);
    fix (optoSlow, 0.0f);
    fix (voxLevelDb, kFloorDb);
    fix (meanSquare, 0.0f);
    fix (lastGain, 1.0f);
    fix (hpState[0], 0.0f);
    fix (hpState[1], 0.0f);
    fix (dcState[0], 0.0f);
    fix (dcState[1], 0.0f);
    fix (slotIn, 0.0f);
    fix (slotOut, 0.0f);
    fix (slotGr, 0.0f);
    fix (grMeter, 0.0f);
    fix (learnEnv, 0.0f);
    fix (learnFramePeak, 0.0f);

    // The block that carried the bad samples is silenced where it went non-finite.
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (channels[c][i]))
                channels[c][i] = 0.0f;
}
