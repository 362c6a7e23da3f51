#include "Engine.h"
#include "FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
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
        asm volatile("mrs %0, fpcr"
                     : "=r"(saved));
        asm volatile("msr fpcr, %0"
                     :
                     : "r"(saved | (1ull << 24)));
#endif
    }

    ~ScopedFlushDenormals() noexcept
    {
#if defined(__SSE__) || defined(_M_X64)
        _mm_setcsr (saved);
#elif defined(__aarch64__)
        asm volatile("msr fpcr, %0"
                     :
                     : "r"(saved));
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
constexpr float kMaxReductionDb = 40.0f;     // the cap of Clean, Opto and FET
constexpr float kSilentReductionDb = 100.0f; // from here on the wet path is muted outright

// Reduction below this many dB gives a gain that rounds to exactly 1.0f, so exp() can be skipped.
constexpr float kUnityReductionDb = 2.0e-7f;

// 10^(x/20), 10·log10(x) and 20·log10(x) through the natural exponential and logarithm.
constexpr float kDbToNeper = (float) (1.0 / fastmath::kLnToDb20);
constexpr float kLnToDb10 = (float) (0.5 * fastmath::kLnToDb20);
constexpr float kLnToDb20 = (float) fastmath::kLnToDb20;

/** 20·log10 of a linear level, floored at -120 dB (and -120 for silence), as the learn frames store it. */
inline float amplitudeToDb (float a) noexcept
{
    return a > 0.0f ? std::max (20.0f * std::log10 (a), kFloorDb) : kFloorDb;
}

inline float coefficient (double seconds, double sampleRate) noexcept
{
    return (float) std::exp (-1.0 / (std::max (seconds, 0.00001) * sampleRate));
}
} // namespace

LevelHistory::LevelHistory() noexcept
{
    for (int i = 0; i < kSlots; ++i)
    {
        input[(size_t) i].store (0.0f, std::memory_order_relaxed);
        output[(size_t) i].store (0.0f, std::memory_order_relaxed);
        reduction[(size_t) i].store (0.0f, std::memory_order_relaxed);
    }
}

CompEngine::CompEngine() noexcept
{
    reset();
}

void CompEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    blockValid = false;
    reset();
}

void CompEngine::reset() noexcept
{
    grState = 0.0f;
    optoSlow = 0.0f;
    voxLevelDb = kFloorDb;
    meanSquare = 0.0f;
    lastApplied = {};
    hpState[0] = hpState[1] = 0.0f;
    dcState[0] = dcState[1] = 0.0f;
    slotIn = slotOut = slotGr = 0.0f;
    slotCount = 0;
    grMeter = 0.0f;
}

int CompEngine::learnFrameLength (double sampleRate) noexcept
{
    const int frame = (int) std::floor (0.001 * sampleRate);
    return frame < 2 ? 1 : frame;
}

int CompEngine::historySlotLength (double sampleRate) noexcept
{
    const int slot = (int) std::floor (0.005 * sampleRate);
    return slot < 2 ? 1 : slot;
}

int CompEngine::styleIndex (float rawStyle) noexcept
{
    return std::clamp ((int) std::lround (rawStyle), 0, 3);
}

namespace
{
constexpr int kChunk = 64; // frames per pass: the working arrays stay on the stack and in L1

// The passes that go over a chunk value by value are compiled twice, and the processor picks: where
// it has AVX2 the same arithmetic runs eight values at a time. Fused multiply-adds stay out (AVX2
// alone does not bring them), so both versions give the same bits.
// Not under the sanitizers (their runtime is not up yet when the loader picks a version), nor where
// ZI_NO_SIMD_CLONES asks for the baseline alone.
#if defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  #define ZI_SANITIZED 1
 #endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define ZI_SANITIZED 1
#endif

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(ZI_SANITIZED) && ! defined(ZI_NO_SIMD_CLONES)
 #define ZI_SIMD_CLONES __attribute__ ((target_clones ("avx2", "default")))
#else
 #define ZI_SIMD_CLONES
#endif

// Where there is SSE2, the two channels' one-pole recurrences (side-chain filters, DC blockers) run
// side by side in one register. Elsewhere, and where ZI_SCALAR_RECURRENCES asks for it, each runs as
// the plain scalar code beside it: the baseline build does, so that the same-bits test holds both
// versions to the same output.
#if (defined(__SSE2__) || defined(_M_X64)) && ! defined(ZI_SCALAR_RECURRENCES)
 #define ZI_PAIRED_RECURRENCES 1
#endif

/** Largest of n values (at least 0). Float max reductions do not vectorise on their own, because of
    how NaN orders, so the four-lane version is spelled out where SSE is there. */
inline float maxOf (const float* v, int n) noexcept
{
    int i = 0;
    float m = 0.0f;
#if defined(__SSE2__) || defined(_M_X64)
    __m128 acc = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
        acc = _mm_max_ps (acc, _mm_loadu_ps (v + i));
    acc = _mm_max_ps (acc, _mm_movehl_ps (acc, acc));
    acc = _mm_max_ss (acc, _mm_shuffle_ps (acc, acc, 1));
    m = _mm_cvtss_f32 (acc);
#endif
    for (; i < n; ++i)
        m = std::max (m, v[i]);
    return m;
}

/** Largest absolute value of n samples. */
inline float maxAbsOf (const float* v, int n) noexcept
{
    int i = 0;
    float m = 0.0f;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 acc = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
        acc = _mm_max_ps (acc, _mm_and_ps (_mm_loadu_ps (v + i), magnitude));
    acc = _mm_max_ps (acc, _mm_movehl_ps (acc, acc));
    acc = _mm_max_ss (acc, _mm_shuffle_ps (acc, acc, 1));
    m = _mm_cvtss_f32 (acc);
#endif
    for (; i < n; ++i)
        m = std::max (m, std::abs (v[i]));
    return m;
}

/** Two channels' samples as frames, left and right side by side: 2n values. */
inline void interleave (const float* a, const float* b, float* frames, int n) noexcept
{
    int i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    for (; i + 4 <= n; i += 4)
    {
        const __m128 x = _mm_loadu_ps (a + i), y = _mm_loadu_ps (b + i);
        _mm_storeu_ps (frames + 2 * i, _mm_unpacklo_ps (x, y));
        _mm_storeu_ps (frames + 2 * i + 4, _mm_unpackhi_ps (x, y));
    }
#endif
    for (; i < n; ++i)
    {
        frames[2 * i] = a[i];
        frames[2 * i + 1] = b[i];
    }
}

/** Soft knee, branch-free so that a loop over it vectorises; same pieces as knee(). */
template <typename T>
inline T kneeSelect (T over, T slope, T width) noexcept
{
    const T half = T (0.5) * width;
    const T k = over + half;
    const T curve = slope * k * k / (T (2) * width);
    const T line = slope * over;
    const T belowOrCurve = over > -half ? curve : T (0);
    return over > half ? line : belowOrCurve;
}

/** dB of a peak level, floored at -120 dB (and -120 for silence). */
inline float peakDb (float a) noexcept
{
    const float db = std::max (kLnToDb20 * fastmath::log (a), kFloorDb);
    return a > 0.0f ? db : kFloorDb;
}

/** The reduction a gain of gainSerial (r) stands for: 0 where that gain is exactly 1. */
inline float heardReduction (float r) noexcept
{
    return r < kUnityReductionDb ? 0.0f : r;
}

/** Opto runs sample by sample through a logarithm and an exponential, so what counts there is
    latency, not throughput: the C library's table-driven logf/expf are quicker along that chain than
    long polynomials. They are also what keeps Opto exact where its release jumps between its fast
    and floor paths as the target crosses the current reduction. */
inline float gainSerial (float r) noexcept
{
    return r < kUnityReductionDb ? 1.0f : (r < kSilentReductionDb ? std::exp (-kDbToNeper * r) : 0.0f);
}

/** 10^(-r/20) for a reduction r >= 0 dB; exact 1 at and near 0. The capped form is for reductions
    under the muting point: Clean, Opto and FET cap their own at 40 dB (one inherited from Vox may be
    higher, and takes the other form). Below the muting point both give the same bits. */
template <bool capped>
inline float gainFor (float r) noexcept
{
    if constexpr (capped)
    {
        return fastmath::expNonPositive (-kDbToNeper * r);
    }
    else
    {
        // Past the muting point the gain is 0: its bits masked off, which vectorises where a choice
        // between two values sometimes does not. The argument is held in range there.
        const float g = fastmath::expNonPositive (-kDbToNeper * std::min (r, kSilentReductionDb));
        const std::int32_t keep = r < kSilentReductionDb ? -1 : 0;
        return fastmath::floatOf (fastmath::bitsOf (g) & keep);
    }
}

/** Clean's gain computer over a chunk: the reduction each mean square (1e-12 or more) asks for. */
ZI_SIMD_CLONES void rmsReductions (float* level, int n, float thr, float slope, float knee) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        // level >= 1e-12, so the logarithm is finite; at or under the knee start it gives 0 as -120 dB would.
        const float db = kLnToDb10 * fastmath::log (level[i]) + 3.0f;
        level[i] = std::min (kneeSelect (db - thr, slope, knee), kMaxReductionDb);
    }
}

/** Peak levels to dB, in place. */
ZI_SIMD_CLONES void peakLevelsDb (float* level, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        level[i] = peakDb (level[i]);
}

/** Peak levels in dB, in double precision: FET's feedback takes the reduction from them, and its
    knee multiplies their error by up to 19. */
ZI_SIMD_CLONES void peakLevelsDbWide (const float* level, double* db, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const double d = std::max (fastmath::kLnToDb20 * fastmath::logWide (level[i]), -120.0);
        db[i] = level[i] > 0.0f ? d : -120.0;
    }
}

/** Gains for reductions in dB: capped characters never reach the muting point, Vox can. */
ZI_SIMD_CLONES void cappedGains (const float* reduction, float* gain, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        gain[i] = gainFor<true> (reduction[i]);
}

ZI_SIMD_CLONES void uncappedGains (const float* reduction, float* gain, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        gain[i] = gainFor<false> (reduction[i]);
}

// The colour shapers, one pass over a channel each: out = shape (gain · drive · in) / drive, where
// `drive` carries the make-up gain.

ZI_SIMD_CLONES void shapeTanh (const float* in, const float* gain, float* out, int n, float drive, float undrive) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = fastmath::tanh (gain[i] * drive * in[i]) * undrive;
}

ZI_SIMD_CLONES void shapeOpto (const float* in, const float* gain, float* out, int n, float drive, float undrive) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float s = gain[i] * drive * in[i];
        out[i] = fastmath::tanh (s + 0.22f * s * s) * undrive;
    }
}

ZI_SIMD_CLONES void shapeFet (const float* in, const float* gain, float* out, int n, float drive, float undrive) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        // s / (s^2 sqrt|s| + 1)^0.4, the power through ln and exp: the base is at least 1.
        const float s = gain[i] * drive * in[i];
        const float base = s * s * std::sqrt (std::abs (s)) + 1.0f;
        out[i] = (s * fastmath::expNonPositive (-0.4f * fastmath::log (base)) + 0.04f * s * s) * undrive;
    }
}

/** What FET's gain computer and ballistics take from the block's settings. */
struct FetBallistics
{
    float thr, slope, knee, attack, release;
    bool bypassed;
};

/** FET's reduction over a chunk, from its levels in dB: each sample's target from its level less the
    reduction the previous sample applied, then the ballistics. Leaves the reduction after ballistics in
    `applied` and the one each sample applies in `heardOut` (the caller turns those into gains in place);
    returns the last reduction after ballistics. */
template <bool mayBeMuted>
inline float fetBallistics (const double* levelDb, float* applied, float* heardOut, int n, float g, float heard,
                            const FetBallistics& k) noexcept
{
    const float oneMinusAttack = 1.0f - k.attack, oneMinusRelease = 1.0f - k.release;
    for (int i = 0; i < n; ++i)
    {
        // Where the previous sample's reduction reached the muting point its gain was 0: the detector
        // heard silence.
        double level = levelDb[i] - (double) heard;
        if constexpr (mayBeMuted)
            level = heard < kSilentReductionDb ? level : (double) kFloorDb;

        // Under the knee the curve gives 0, however far down the level is. The target is worked out in
        // double, so the knee's slope multiplies no rounding of the level less the reduction.
        const double over = level - (double) k.thr;
        const float t = (float) std::min (kneeSelect<double> (over, k.slope, k.knee), (double) kMaxReductionDb);
        g = t > g ? oneMinusAttack * t + k.attack * g : oneMinusRelease * t + k.release * g;
        heard = heardReduction (k.bypassed ? 0.0f : g);
        applied[i] = g;
        heardOut[i] = heard;
    }
    return g;
}

/** The same, for a chunk that starts at or past the muting point, which only a reduction inherited from
    Vox reaches: out of line, so that the common case runs without the check. */
[[gnu::noinline, gnu::cold]] float fetBallisticsFromMuted (const double* levelDb, float* applied, float* heardOut, int n,
                                                           float g, float heard, const FetBallistics& k) noexcept
{
    return fetBallistics<true> (levelDb, applied, heardOut, n, g, heard, k);
}
} // namespace

template <int style>
float CompEngine::run (float* ch0, float* ch1, int numChannels, int numSamples, const Block& b) noexcept
{
    alignas (16) float inPeak[kChunk], level[kChunk], applied[kChunk], gain[kChunk];
    alignas (16) const float silence[kChunk] {};

    bool listening = b.listening;
    float blockGr = 0.0f;

    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        float* const out0 = numChannels > 0 ? ch0 + start : nullptr;
        float* const out1 = numChannels > 1 ? ch1 + start : nullptr;
        const float* const in0 = out0 != nullptr ? out0 : silence;

        const float hp0 = hpState[0], hp1 = hpState[1], ms = meanSquare;
        sideChain<style> (in0, out1, n, b, level, inPeak);

        // A NaN or infinity in the input leaves the side-chain filter non-finite, and the detector would
        // stay deaf until the block's end, where the state is mended. The detector hears such a sample
        // as silence instead: the chunk's side chain runs again from where it started. (One test of the
        // sum covers both filters; should two finite states overflow it, the run again changes nothing.)
        if (! std::isfinite (hpState[0] + hpState[1]))
            sideChainHearingBadSamplesAsSilence<style> (in0, out1, n, b, level, hp0, hp1, ms);

        if (listening)
            listening = capture (inPeak, n, b);

        detect<style> (level, applied, gain, n, b);

        // The reduction heard; the detector above keeps running while bypassed.
        if (b.bypassed)
            std::fill (applied, applied + n, 0.0f);

        const float chunkGr = maxOf (applied, n);
        blockGr = std::max (blockGr, chunkGr);

        if constexpr (style == clean || style == vox)
            gainsFor<style> (applied, gain, n, chunkGr);

        // What the chunk's last sample applied, for the feedback characters to hear on the next one.
        lastApplied = { gain[n - 1], heardReduction (applied[n - 1]) };

        // Output stage: make-up, colour and mix, written back in place. Bypassed, every sample stays
        // exactly as it came in.
        if (! b.bypassed && out0 != nullptr)
        {
            if (b.colour)
            {
                colourChunk<style> (out0, out1, gain, n, b);
            }
            else
            {
                applyGain (out0, gain, n, b);
                if (out1 != nullptr)
                    applyGain (out1, gain, n, b);
            }
        }

        meter (out0, out1, inPeak, applied, chunkGr, n, b);
    }

    return blockGr;
}

template <int style>
void CompEngine::sideChain (const float* in0, const float* in1, int n, const Block& b, float* level, float* inPeak) noexcept
{
    // Side-chain high-pass per channel, linked by the louder channel. `level` receives the detector
    // input, or for Clean straight away its mean square (plus the floor that keeps log() finite).
    constexpr bool fuseMeanSquare = style == clean;
    const float keep = b.msCoeff, take = 1.0f - b.msCoeff;
    float h0 = hpState[0], ms = meanSquare;

    if (in1 != nullptr)
    {
        float h1 = hpState[1];
#if defined(ZI_PAIRED_RECURRENCES)
        // The two channels' filters in the two low lanes of one register, each lane doing exactly the
        // scalar arithmetic below, on frames interleaved so that a frame is one load.
        alignas (16) float frames[2 * kChunk];
        interleave (in0, in1, frames, n);

        const __m128 k = _mm_set1_ps (b.hpCoeff);
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 h = _mm_setr_ps (h0, h1, 0.0f, 0.0f);
        for (int i = 0; i < n; ++i)
        {
            const __m128 x = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (frames + 2 * i)));
            h = _mm_add_ps (h, _mm_mul_ps (_mm_sub_ps (x, h), k));
            const __m128 d = _mm_and_ps (_mm_sub_ps (x, h), magnitude);
            const float det = _mm_cvtss_f32 (_mm_max_ss (_mm_shuffle_ps (d, d, _MM_SHUFFLE (1, 1, 1, 1)), d));

            if constexpr (fuseMeanSquare)
            {
                ms = take * (det * det) + keep * ms;
                level[i] = ms + 1.0e-12f;
            }
            else
            {
                level[i] = det;
            }
        }
        h0 = _mm_cvtss_f32 (h);
        h1 = _mm_cvtss_f32 (_mm_shuffle_ps (h, h, _MM_SHUFFLE (1, 1, 1, 1)));
#else
        for (int i = 0; i < n; ++i)
        {
            const float x0 = in0[i], x1 = in1[i];
            h0 += (x0 - h0) * b.hpCoeff;
            h1 += (x1 - h1) * b.hpCoeff;
            const float det = std::max (std::abs (x0 - h0), std::abs (x1 - h1));

            if constexpr (fuseMeanSquare)
            {
                ms = take * (det * det) + keep * ms;
                level[i] = ms + 1.0e-12f;
            }
            else
            {
                level[i] = det;
            }
        }
#endif
        hpState[1] = h1;

        for (int i = 0; i < n; ++i)
            inPeak[i] = std::max (std::abs (in0[i]), std::abs (in1[i]));
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const float x0 = in0[i];
            h0 += (x0 - h0) * b.hpCoeff;
            const float det = std::abs (x0 - h0);

            if constexpr (fuseMeanSquare)
            {
                ms = take * (det * det) + keep * ms;
                level[i] = ms + 1.0e-12f;
            }
            else
            {
                level[i] = det;
            }
        }

        for (int i = 0; i < n; ++i)
            inPeak[i] = std::abs (in0[i]);
    }

    hpState[0] = h0;
    if constexpr (fuseMeanSquare)
        meanSquare = ms;
}

template <int style>
void CompEngine::sideChainHearingBadSamplesAsSilence (const float* in0, const float* in1, int n, const Block& b, float* level,
                                                      float hp0, float hp1, float ms) noexcept
{
    hpState[0] = hp0;
    hpState[1] = hp1;
    meanSquare = ms;
    badInput = true; // the bad samples themselves are silenced at the block's end

    alignas (16) float finite[2][kChunk], inPeak[kChunk];
    auto finiteOrSilence = [] (float x) { return std::isfinite (x) ? x : 0.0f; };
    std::transform (in0, in0 + n, finite[0], finiteOrSilence);
    if (in1 != nullptr)
        std::transform (in1, in1 + n, finite[1], finiteOrSilence);

    // The input peaks stay those of the samples as they came (they only feed the readings).
    sideChain<style> (finite[0], in1 != nullptr ? finite[1] : nullptr, n, b, level, inPeak);
}

template <int style>
void CompEngine::detect (float* level, float* applied, [[maybe_unused]] float* gain, int n, const Block& b) noexcept
{
    // Detector, gain computer and ballistics; `applied` receives the reduction that is heard. The
    // feedback characters also leave the gain they applied in `gain`.
    const float oneMinusAttack = 1.0f - b.attack, oneMinusRelease = 1.0f - b.release;

    if constexpr (style == clean)
    {
        // Under the knee the reduction is 0 whatever the exact level: most quiet chunks skip the logarithm.
        if (maxOf (level, n) > b.kneeStartMs)
            rmsReductions (level, n, b.thr, b.slope, b.knee);
        else
        {
            std::fill (level, level + n, 0.0f);
        }

        float g = grState;
        for (int i = 0; i < n; ++i)
        {
            const float t = level[i];
            g = t > g ? oneMinusAttack * t + b.attack * g : oneMinusRelease * t + b.release * g;
            applied[i] = g;
        }
        grState = optoSlow = g;
    }
    else if constexpr (style == vox)
    {
        peakLevelsDb (level, n);

        float v = voxLevelDb;
        for (int i = 0; i < n; ++i)
        {
            const float x = level[i];
            v = x > v ? oneMinusAttack * x + b.attack * v : oneMinusRelease * x + b.release * v;
            level[i] = v;
        }
        voxLevelDb = v;

        for (int i = 0; i < n; ++i)
            applied[i] = kneeSelect (level[i] - b.thr, b.slope, b.knee);
        grState = applied[n - 1];
    }
    else if constexpr (style == opto)
    {
        // Feedback: the detector hears the previous sample's gain, and its mean square mixes what it
        // heard, so everything runs sample by sample.
        float g = grState, slow = optoSlow, ms = meanSquare, lg = lastApplied.gain;
        for (int i = 0; i < n; ++i)
        {
            const float det = level[i] * lg;
            ms = (1.0f - b.msCoeff) * (det * det) + b.msCoeff * ms;
            const float msl = ms + 1.0e-12f;
            const float db = msl > b.kneeStartMs ? kLnToDb10 * std::log (msl) + 3.0f : kFloorDb;
            const float t = std::min (kneeSelect (db - b.thr, b.slope, b.knee), kMaxReductionDb);

            float next;
            if (t > g)
            {
                next = oneMinusAttack * t + b.attack * g;
            }
            else
            {
                const float floor = std::min (0.6f * slow, g);
                next = floor + (g - floor) * b.release;
                if (next < t)
                    next = std::max (next, 0.0f);
            }
            g = next;
            const float w = next > slow ? b.optoUp : b.optoDown;
            slow = (1.0f - w) * next + w * slow;

            const float r = b.bypassed ? 0.0f : g;
            lg = r == 0.0f ? 1.0f : gainSerial (r);
            applied[i] = g;
            gain[i] = lg;
        }
        grState = g;
        optoSlow = slow;
        meanSquare = ms;
    }
    else
    {
        // Feedback: the detector hears level · gain, and in dB that is the level's dB less the
        // reduction last applied. So the chain from sample to sample needs neither logarithm nor
        // exponential: the levels' dB are taken for the whole chunk before it, the gains after it.
        alignas (32) double levelDb[kChunk];
        peakLevelsDbWide (level, levelDb, n);

        const FetBallistics k { b.thr, b.slope, b.knee, b.attack, b.release, b.bypassed };
        float g = grState;
        const float heard = lastApplied.reduction;

        // FET's own reduction stays at or under 40 dB, and one that starts a chunk below the muting point
        // only falls towards that. Only a reduction inherited from Vox reaches it, and is taken out of line.
        if (std::max (g, heard) < kSilentReductionDb)
        {
            g = fetBallistics<false> (levelDb, applied, gain, n, g, heard, k);
            cappedGains (gain, gain, n);
        }
        else
        {
            g = fetBallisticsFromMuted (levelDb, applied, gain, n, g, heard, k);
            uncappedGains (gain, gain, n);
        }

        grState = optoSlow = g;
    }
}

template <int style>
void CompEngine::gainsFor (const float* applied, float* gain, int n, float chunkGr) noexcept
{
    // The feed-forward characters turn the reduction heard into gains a chunk at a time. Clean caps its
    // own reduction at 40 dB, but one it inherits from Vox can still be past the muting point.
    if (chunkGr < kUnityReductionDb)
        std::fill (gain, gain + n, 1.0f);
    else if (style == vox || chunkGr >= kSilentReductionDb)
        uncappedGains (applied, gain, n);
    else
        cappedGains (applied, gain, n);
}

void CompEngine::meter (const float* out0, const float* out1, const float* inPeak, const float* applied, float chunkGr,
                        int n, const Block& b) noexcept
{
    // The open 5 ms history slot, closed and published whenever it is full.
    for (int i = 0; i < n;)
    {
        const int span = std::min (n - i, std::max (b.slotLength - slotCount, 1));
        const float outNow = out0 == nullptr ? 0.0f
                                             : std::max (maxAbsOf (out0 + i, span), out1 != nullptr ? maxAbsOf (out1 + i, span) : 0.0f);
        slotIn = std::max (slotIn, maxOf (inPeak + i, span));
        slotOut = std::max (slotOut, outNow);
        slotGr = std::max (slotGr, span == n ? chunkGr : maxOf (applied + i, span));
        slotCount += span;
        i += span;

        if (slotCount >= b.slotLength)
            publishSlot();
    }
}

void CompEngine::applyGain (float* io, const float* gain, int n, const Block& b) noexcept
{
    if (b.wet == 1.0f)
    {
        // Fully wet: x·0 + 1·(total·x) is total·x to the bit, signed zeros included.
        for (int i = 0; i < n; ++i)
            io[i] = (gain[i] * b.makeupGain) * io[i];
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const float x = io[i];
            io[i] = x * b.dry + b.wet * ((gain[i] * b.makeupGain) * x);
        }
    }
}

template <int style>
void CompEngine::colourChunk (float* io0, float* io1, const float* gain, int n, const Block& b) noexcept
{
    // The shaper depends on each sample alone: one vectorised pass per channel...
    alignas (16) float shaped[2][kChunk];
    const float drive = b.drive * b.makeupGain, undrive = 1.0f / b.drive;
    constexpr auto shape = style == fet ? shapeFet : (style == opto ? shapeOpto : shapeTanh);
    shape (io0, gain, shaped[0], n, drive, undrive);
    if (io1 != nullptr)
        shape (io1, gain, shaped[1], n, drive, undrive);

    // ...then the DC blockers, recurrences taken sample by sample, then the mix.
    float dc0 = dcState[0], dc1 = dcState[1];
    const float k = b.dcCoeff;
    if (io1 != nullptr)
    {
#if defined(ZI_PAIRED_RECURRENCES)
        // Both channels' recurrences in the two low lanes of one register, each lane doing exactly
        // the scalar arithmetic below: the frames are interleaved so that one frame is one load and
        // one store, and the serial chain is three instructions long.
        alignas (16) float frames[2 * kChunk];
        interleave (shaped[0], shaped[1], frames, n);

        const __m128 kk = _mm_set1_ps (k);
        __m128 dc = _mm_setr_ps (dc0, dc1, 0.0f, 0.0f);
        for (int i = 0; i < n; ++i)
        {
            auto* frame = reinterpret_cast<double*> (frames + 2 * i);
            const __m128 x = _mm_castpd_ps (_mm_load_sd (frame));
            dc = _mm_add_ps (dc, _mm_mul_ps (_mm_sub_ps (x, dc), kk));
            _mm_store_sd (frame, _mm_castps_pd (_mm_sub_ps (x, dc)));
        }
        dc0 = _mm_cvtss_f32 (dc);
        dc1 = _mm_cvtss_f32 (_mm_shuffle_ps (dc, dc, _MM_SHUFFLE (1, 1, 1, 1)));

        for (int i = 0; i < n; ++i)
        {
            io0[i] = io0[i] * b.dry + b.wet * frames[2 * i];
            io1[i] = io1[i] * b.dry + b.wet * frames[2 * i + 1];
        }
#else
        for (int i = 0; i < n; ++i)
        {
            dc0 += (shaped[0][i] - dc0) * k;
            dc1 += (shaped[1][i] - dc1) * k;
            io0[i] = io0[i] * b.dry + b.wet * (shaped[0][i] - dc0);
            io1[i] = io1[i] * b.dry + b.wet * (shaped[1][i] - dc1);
        }
#endif
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            dc0 += (shaped[0][i] - dc0) * k;
            io0[i] = io0[i] * b.dry + b.wet * (shaped[0][i] - dc0);
        }
    }
    dcState[0] = dc0;
    dcState[1] = dc1;
}

bool CompEngine::capture (const float* inPeak, int n, const Block& b) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        // A 1 ms / 30 ms peak follower, condensed to one dB value per millisecond.
        const float w = inPeak[i] > learnEnv ? b.learnUp : b.learnDown;
        learnEnv = (1.0f - w) * inPeak[i] + w * learnEnv;
        learnFramePeak = std::max (learnEnv, learnFramePeak);

        if (++learnFrameSamples >= b.frameLength)
        {
            learnFrameSamples = 0;
            const int k = framesCaptured.load (std::memory_order_relaxed);

            if (k > kLearnFrames - 1)
            {
                // Capture complete: hand the buffer over once and touch nothing more of it.
                learnPhase.store (LearnState::complete);
                return false;
            }

            const float db = amplitudeToDb (learnFramePeak);
            capturedFrames[(size_t) k] = std::isfinite (db) ? db : kFloorDb;
            learnFramePeak = 0.0f;
            framesCaptured.store (k + 1);
        }
    }

    return true;
}

void CompEngine::publishSlot() noexcept
{
    auto finiteOrZero = [] (float v) { return std::isfinite (v) ? v : 0.0f; };
    levelHistory.publish (finiteOrZero (slotIn), finiteOrZero (slotOut), finiteOrZero (slotGr));
    slotIn = slotOut = slotGr = 0.0f;
    slotCount = 0;
}

CompEngine::Block CompEngine::makeBlock (const Settings& s) const noexcept
{
    const auto sr = sampleRate;
    const auto srf = (float) sr;
    const int style = styleIndex (s.style);

    Block b;
    b.style = style;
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

    b.slotLength = historySlotLength (sr);

    b.learnUp = (float) std::exp (-1.0 / (0.001 * sr));
    b.learnDown = (float) std::exp (-1.0 / (0.03 * sr));
    b.frameLength = learnFrameLength (sr);
    return b;
}

void CompEngine::process (float* const* channels, int numChannels, int numSamples, const Settings& s) noexcept
{
    const ScopedFlushDenormals noDenormals;

    // Coefficients are worked out when a setting or the rate changed, not on every block.
    if (! blockValid || std::memcmp (&s, &blockSettings, sizeof (Settings)) != 0)
    {
        block = makeBlock (s);
        blockSettings = s;
        blockValid = true;
    }

    Block& b = block;
    const auto srf = (float) sampleRate;
    const int style = b.style;

    // Learn: start a capture when asked and idle; a running one is not cancelled by switching off.
    if (s.learn > 0.5f && learnPhase.load() == LearnState::idle)
    {
        framesCaptured.store (0);
        learnFramePeak = 0.0f;
        learnFrameSamples = 0;
        learnPhase.store (LearnState::listening);
    }

    b.listening = learnPhase.load() == LearnState::listening;

    float* ch0 = numChannels > 0 ? channels[0] : nullptr;
    float* ch1 = numChannels > 1 ? channels[1] : nullptr;
    const int used = std::min (numChannels, 2);
    float blockGr = 0.0f;

    if (numSamples > 0)
    {
        switch (style)
        {
            case clean: blockGr = run<clean> (ch0, ch1, used, numSamples, b); break;
            case vox: blockGr = run<vox> (ch0, ch1, used, numSamples, b); break;
            case opto: blockGr = run<opto> (ch0, ch1, used, numSamples, b); break;
            default: blockGr = run<fet> (ch0, ch1, used, numSamples, b); break;
        }
    }

    // The meter falls 40 dB a second and jumps straight to the block's largest reduction.
    grMeter = std::max (grMeter - 40.0f * (float) std::max (numSamples, 0) / srf, blockGr);

    // A NaN or infinity that got in must not stay in the recursive state for good, nor reach the output.
    const float check = grState + optoSlow + voxLevelDb + meanSquare + lastApplied.gain + lastApplied.reduction + hpState[0] + hpState[1]
        + dcState[0] + dcState[1] + slotIn + slotOut + slotGr + grMeter + learnEnv + learnFramePeak;
    if (badInput || ! std::isfinite (check))
    {
        recoverFromNonFinite (channels, used, numSamples);
        badInput = false;
    }

    meterShown.store (grMeter);
}

void CompEngine::learnAnalysed() noexcept
{
    // Nothing but this call leaves the complete state, and the audio thread leaves the state alone while
    // it is complete: nothing can change it between the check and the store.
    if (learnPhase.load() == LearnState::complete)
        learnPhase.store (LearnState::idle);
}

void CompEngine::recoverFromNonFinite (float* const* channels, int numChannels, int numSamples) noexcept
{
    auto fix = [] (float& v, float resetValue) {
        if (! std::isfinite (v))
            v = resetValue;
    };

    fix (grState, 0.0f);
    fix (optoSlow, 0.0f);
    fix (voxLevelDb, kFloorDb);
    fix (meanSquare, 0.0f);
    if (! (std::isfinite (lastApplied.gain) && std::isfinite (lastApplied.reduction)))
        lastApplied = {};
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
