#include "Learn.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace learn
{
namespace
{
// The capture is one dB value per millisecond, so indices and counts here are milliseconds.
constexpr float kFloorDb = -60.0f;      // a loudest frame below this is "nothing heard"
constexpr float kActiveRangeDb = 45.0f; // frames within this of the peak take part
constexpr int kMinActiveFrames = 300;
constexpr float kHitRangeDb = 30.0f; // a transient must come within this of the peak
constexpr int kRiseSpan = 40;        // ...rise at least kRiseDb over this many frames
constexpr float kRiseDb = 6.0f;
constexpr int kHitNeighbourhood = 60; // ...and be the loudest frame this far either side
constexpr int kMaxDecay = 1500;
constexpr float kDecayDb = 10.0f;

// Without hits (steady material) the gentle defaults: a 20 ms rise, a 300 ms decay, a 360 ms release term.
constexpr int kDefaultRise = 20;
constexpr int kDefaultDecay = 300;
constexpr float kDefaultReleaseTerm = 360.0f;

int rankOf (int count, float quantile) noexcept
{
    return (int) ((float) (count - 1) * quantile);
}

template <typename T>
T valueAtRank (std::vector<T> values, float quantile)
{
    const auto rank = (size_t) rankOf ((int) values.size(), quantile);
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) rank, values.end());
    return values[rank];
}

float linear (float db) noexcept { return std::pow (10.0f, db / 20.0f); }

/** Transients: frames that come near the peak, rose by kRiseDb over kRiseSpan and are the loudest of
    their neighbourhood. After a hit the scan skips past its neighbourhood. */
std::vector<int> findHits (const std::vector<float>& e, float peak)
{
    const int frames = (int) e.size();
    std::vector<int> hits;

    for (int i = kHitNeighbourhood; i < frames - kHitNeighbourhood; ++i)
    {
        if (e[(size_t) i] < peak - kHitRangeDb || e[(size_t) i] - e[(size_t) (i - kRiseSpan)] < kRiseDb)
            continue;

        const auto first = e.begin() + (i - kHitNeighbourhood);
        const auto last = e.begin() + (i + kHitNeighbourhood + 1);
        if (std::any_of (first, last, [v = e[(size_t) i]] (float x) { return x > v; }))
            continue;

        hits.push_back (i);
        i += kHitNeighbourhood; // the loop adds the last step
    }

    return hits;
}

/** Twice the time the hit at i took from a quarter to three quarters of its rise (linear), at least 2 ms. */
int riseOf (const std::vector<float>& e, int i)
{
    const float pk = linear (e[(size_t) i]);
    float lo = pk;
    for (int j = i - kRiseSpan; j < i; ++j)
        lo = std::min (lo, linear (e[(size_t) j]));

    // Walk back from the hit to where the level was last below the given share of the rise.
    auto crossing = [&] (int from, float level) {
        for (int m = from; m > i - kRiseSpan; --m)
            if (linear (e[(size_t) (m - 1)]) < level)
                return m;
        return i - kRiseSpan;
    };

    const int a75 = crossing (i, lo + 0.75f * (pk - lo));
    const int a25 = crossing (a75, lo + 0.25f * (pk - lo));
    const int span = a75 - a25;
    return 2 * (span < 2 ? 1 : span);
}

/** Milliseconds until the level falls kDecayDb below the hit at i, at most kMaxDecay. */
int decayOf (const std::vector<float>& e, int i)
{
    const int frames = (int) e.size();
    int k = 1;
    while (! (i + k >= frames - 1 || k >= kMaxDecay || e[(size_t) (i + k)] <= e[(size_t) i] - kDecayDb))
        ++k;
    return k;
}
} // namespace

Result analyse (const float* capture, int frames, int style)
{
    Result result;
    result.text = "nothing heard";

    if (capture == nullptr || frames <= 0)
        return result;

    const std::vector<float> e (capture, capture + frames);
    const float peak = *std::max_element (e.begin(), e.end());

    std::vector<float> active;
    if (peak >= kFloorDb)
        for (auto v : e)
            if (v > peak - kActiveRangeDb)
                active.push_back (v);

    if ((int) active.size() < kMinActiveFrames)
        return result;

    const float p95 = valueAtRank (active, 0.95f);
    const float p50 = valueAtRank (active, 0.5f);

    const auto hits = findHits (e, peak);
    std::vector<int> rises, decays, gaps;
    for (size_t h = 0; h < hits.size(); ++h)
    {
        rises.push_back (riseOf (e, hits[h]));
        decays.push_back (decayOf (e, hits[h]));
        if (h > 0)
            gaps.push_back (hits[h] - hits[h - 1]);
    }

    const int riseMed = hits.empty() ? kDefaultRise : valueAtRank (rises, 0.5f);
    const int decayMed = hits.empty() ? kDefaultDecay : valueAtRank (decays, 0.5f);
    const float releaseTerm = hits.size() >= 2 ? 0.6f * (float) valueAtRank (gaps, 0.5f) : kDefaultReleaseTerm;

    // The slowest character never attacks faster than 10 ms, the fastest may go down to 0.2 ms.
    static constexpr float minAttack[] { 1.0f, 1.0f, 10.0f, 0.2f };

    result.heard = true;
    result.thr = std::clamp (p95 - 8.0f, -60.0f, 0.0f);
    result.ratio = std::clamp (2.0f + (p95 - p50) / 5.0f, 2.0f, 6.0f);
    result.att = std::clamp (1.5f * (float) riseMed, minAttack[std::clamp (style, 0, 3)], 25.0f);
    result.rel = std::clamp (std::min (releaseTerm, (float) decayMed), 40.0f, 1200.0f);
    result.text = std::to_string (hits.size()) + " hits: rise " + std::to_string (riseMed) + " ms, decay "
        + std::to_string (decayMed) + " ms";
    return result;
}
} // namespace learn
