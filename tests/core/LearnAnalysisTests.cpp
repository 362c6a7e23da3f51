// The learn analysis on captures drawn frame by frame (one dB value per millisecond), each with the
// result worked out by hand from the rules: which frames count, what is a hit, how rise and decay are
// measured, which ranks and medians are taken and how each value is limited.

#include "Source/Learn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr int kFrames = 5000;
constexpr int kClean = 0, kOpto = 2, kFet = 3;

/** Five seconds of capture, built up in ranges of frames. */
struct Capture
{
    std::vector<float> e = std::vector<float> (kFrames, -120.0f);

    Capture& level (int from, int to, float db)
    {
        for (int i = from; i < to; ++i)
            e[(size_t) i] = db;
        return *this;
    }

    Capture& frame (int i, float db) { return level (i, i + 1, db); }

    learn::Result analyse (int style = kClean) const { return learn::analyse (e.data(), (int) e.size(), style); }
};

/** A -50 dB bed over the whole capture (every frame active) with a step up to `db` at frame `at`,
    held for `hold` frames and then back to the bed. */
Capture stepOnBed (int at, float db, int hold = 200)
{
    return Capture().level (0, kFrames, -50.0f).level (at, at + hold, db);
}

int hitsOf (const learn::Result& r)
{
    return std::stoi (r.text.substr (0, r.text.find (' ')));
}

float dbOf (double linear) { return (float) (20.0 * std::log10 (linear)); }
} // namespace

TEST (LearnAnalysis, NothingHeardWhenTheLoudestFrameIsBelowTheFloorOrTooFewFramesTakePart)
{
    struct Case
    {
        const char* what;
        Capture capture;
        bool heard;
    };
    const Case cases[] {
        { "silence", Capture(), false },
        { "everything just under -60 dB", Capture().level (0, kFrames, -60.01f), false },
        { "everything at -60 dB", Capture().level (0, kFrames, -60.0f), true },
        { "299 frames within 45 dB of the peak", Capture().level (1000, 1299, -20.0f), false },
        { "300 frames within 45 dB of the peak", Capture().level (1000, 1300, -20.0f), true },
        // Frames exactly 45 dB under the peak do not take part; a hair above they do.
        { "299 loud frames and a bed at exactly peak - 45", Capture().level (0, kFrames, -65.0f).level (1000, 1299, -20.0f), false },
        { "299 loud frames and a bed just above peak - 45", Capture().level (0, kFrames, -64.99f).level (1000, 1299, -20.0f), true },
    };

    for (const auto& c : cases)
    {
        const auto r = c.capture.analyse();
        EXPECT_EQ (r.heard, c.heard) << c.what;
        if (! c.heard)
            EXPECT_EQ (r.text, "nothing heard") << c.what;
    }
}

TEST (LearnAnalysis, SteadyMaterialGetsTheGentleDefaults)
{
    // p95 = p50 = -20, no hits: thr -28, ratio 2, attack 1.5 x 20 limited to 25, release min(360, 300).
    const auto r = Capture().level (0, kFrames, -20.0f).analyse();
    EXPECT_TRUE (r.heard);
    EXPECT_EQ (r.text, "0 hits: rise 20 ms, decay 300 ms");
    EXPECT_FLOAT_EQ (r.thr, -28.0f);
    EXPECT_FLOAT_EQ (r.ratio, 2.0f);
    EXPECT_FLOAT_EQ (r.att, 25.0f);
    EXPECT_FLOAT_EQ (r.rel, 300.0f);
}

TEST (LearnAnalysis, ThresholdAndRatioComeFromTheNinetyFifthPercentileAndTheMedian)
{
    struct Case
    {
        const char* what;
        Capture capture;
        float p95, p50;
    };

    // 1000 frames on a slow ramp, -50 dB + 1/32 dB per frame (exact in binary; 1.25 dB per 40 frames, so
    // no hits), all within 45 dB of its top. Ranks: p95 = floor(999 x 0.95) = 949, p50 = floor(999 x 0.5) = 499.
    Capture ramp;
    for (int j = 0; j < 1000; ++j)
        ramp.frame (2000 + j, -50.0f + (float) j / 32.0f);

    const Case cases[] {
        { "a slow ramp", ramp, -50.0f + 949.0f / 32.0f, -50.0f + 499.0f / 32.0f }, // -20.34375 and -34.40625
        // 301 frames take part. The rank's product is formed in float: 300 x 0.95f = 284.9999964 rounds to
        // 285, the first of the frames at -20 dB (formed in double it would truncate to 284, a -40 dB frame).
        { "285 frames at -40 dB, 16 at -20 dB", Capture().level (1000, 1285, -40.0f).level (1285, 1301, -20.0f), -20.0f, -40.0f },
    };

    for (const auto& c : cases)
    {
        const auto r = c.capture.analyse();
        EXPECT_FLOAT_EQ (r.thr, c.p95 - 8.0f) << c.what;
        EXPECT_FLOAT_EQ (r.ratio, std::min (2.0f + (c.p95 - c.p50) / 5.0f, 6.0f)) << c.what;
    }
    EXPECT_EQ (hitsOf (ramp.analyse()), 0);
}

TEST (LearnAnalysis, ThresholdAndRatioAreLimited)
{
    struct Case
    {
        const char* what;
        Capture capture;
        float thr, ratio;
    };
    const Case cases[] {
        { "very loud: p95 - 8 above 0 dB", Capture().level (0, kFrames, 10.0f), 0.0f, 2.0f },
        { "very quiet: p95 - 8 below -60 dB", Capture().level (0, kFrames, -55.0f), -60.0f, 2.0f },
        // Half the frames at -40, half at -10: p50 = -40, p95 = -10, 2 + 30 / 5 = 8, limited to 6.
        { "30 dB between median and p95", Capture().level (1000, 2000, -40.0f).level (2000, 3000, -10.0f), -18.0f, 6.0f },
    };

    for (const auto& c : cases)
    {
        const auto r = c.capture.analyse();
        EXPECT_FLOAT_EQ (r.thr, c.thr) << c.what;
        EXPECT_FLOAT_EQ (r.ratio, c.ratio) << c.what;
    }
}

TEST (LearnAnalysis, WhatCountsAsAHit)
{
    struct Case
    {
        const char* what;
        Capture capture;
        int hits;
        const char* detail = nullptr; // in the text as well: which frame became the hit
    };

    // One frame at -44 over a -46 shelf whose frame 40 earlier dips to the bed: only a rise measured over
    // exactly 40 frames reaches 6 dB, at that frame and nowhere else. The rise's low point is that dip, the
    // first frame of the 40 before the hit, so both shares of the rise are crossed there and at the hit:
    // a25 = 961, a75 = 1000, rise 2 x 39 = 78 ms.
    const auto fortyFrameRise = Capture().level (0, kFrames, -50.0f).level (959, 1100, -46.0f).frame (960, -50.0f).frame (1000, -44.0f);

    const Case cases[] {
        { "a 6 dB step", stepOnBed (1000, -44.0f), 1 },
        { "a 5.9 dB step", stepOnBed (1000, -44.1f), 0 },
        { "6 dB over exactly 40 frames", fortyFrameRise, 1, "rise 78 ms" },
        // A hit must come within 30 dB of the loudest frame.
        { "a step to peak - 30 beside the peak", stepOnBed (1000, 0.0f).level (3000, 3200, -30.0f), 2 },
        { "a step to peak - 30.1 beside the peak", stepOnBed (1000, 0.0f).level (3000, 3200, -30.1f), 1 },
        // ...and be the loudest frame 60 either side: a louder frame at +60 takes the hit away from the
        // step, and is the hit itself (10 dB down one frame later), at +61 not.
        // After a hit the scan goes on at +61, so a one-frame transient there is the next hit.
        { "louder 60 frames later", stepOnBed (1000, -40.0f).frame (1060, -30.0f), 1, "decay 1 ms" },
        { "louder 61 frames later", stepOnBed (1000, -40.0f).frame (1061, -30.0f), 2 },
        // A louder frame 60 before the step takes the hit from the step's first frame; the next one, 61 after
        // it, is the hit, and falls back to the bed 199 frames later.
        { "louder 60 frames earlier", stepOnBed (1000, -40.0f).level (900, 940, -31.0f).frame (940, -30.0f), 1, "decay 199 ms" },
        // An equal frame does not take a hit away; at +60 it lies inside the hit's neighbourhood, which the
        // scan steps over.
        { "an equal frame 60 later", Capture().level (0, kFrames, -50.0f).frame (1000, -40.0f).frame (1060, -40.0f), 1 },
        // Only frames 60 .. 4939 can be hits.
        { "a loud frame at 59", stepOnBed (59, -30.0f, 1), 0 },
        { "a loud frame at 60", stepOnBed (60, -30.0f, 1), 1 },
        { "a step at frame 4939", stepOnBed (4939, -30.0f, 61), 1 },
        { "a step at frame 4940", stepOnBed (4940, -30.0f, 60), 0 },
    };

    for (const auto& c : cases)
    {
        const auto r = c.capture.analyse();
        EXPECT_EQ (hitsOf (r), c.hits) << c.what;
        if (c.detail != nullptr)
            EXPECT_NE (r.text.find (c.detail), std::string::npos) << c.what << ": " << r.text;
    }
}

TEST (LearnAnalysis, RiseIsTwiceTheQuarterToThreeQuartersTime)
{
    // A rise linear in amplitude from 0.01 to 0.5 over 22 frames, ending at the hit (frame 1022) and held.
    // The level is below 75 % of the rise up to frame 1016 (16 / 22 < 0.75 < 17 / 22), so a75 = 1017; below
    // 25 % up to frame 1005 (5 / 22 < 0.25 < 6 / 22), so a25 = 1006. Rise: 2 x 11 = 22 ms.
    Capture c;
    c.level (0, kFrames, dbOf (0.01)).level (1022, 1300, dbOf (0.5));
    for (int j = 0; j <= 22; ++j)
        c.frame (1000 + j, dbOf (0.01 + (0.5 - 0.01) * j / 22.0));

    const auto r = c.analyse();
    EXPECT_EQ (r.text.substr (0, r.text.find (',')), "1 hits: rise 22 ms");
    EXPECT_FLOAT_EQ (r.att, 25.0f); // 33 limited to 25

    // A frame exactly at a share of the rise is not below it, so the walk goes on past it. Bed at -6 dB,
    // hit at +9.5 dB (frame 1000); frames 991 .. 995 exactly at a quarter of the rise, 996 .. 999 at +3 dB,
    // between a quarter and three quarters. a75 = 1000; a25 = 991, past the five frames on the quarter
    // (996 if they counted as below it): rise 2 x 9 = 18 ms.
    {
        auto lin = [] (float db) { return std::pow (10.0f, db / 20.0f); };
        const float lo = lin (-6.0f), pk = lin (9.5f);
        const float quarter = lo + 0.25f * (pk - lo); // about +1 dB

        // The dB value whose level is the quarter to the last bit: near 0 dB the dB values lie several
        // times closer together than the levels they give, so one of its neighbours hits it exactly.
        float onQuarter = dbOf (quarter);
        for (int step = 0; step < 64 && lin (onQuarter) != quarter; ++step)
            onQuarter = std::nextafter (onQuarter, lin (onQuarter) < quarter ? 100.0f : -100.0f);
        ASSERT_EQ (lin (onQuarter), quarter);

        const auto tie = Capture().level (0, kFrames, -6.0f).level (991, 996, onQuarter).level (996, 1000, 3.0f).level (1000, 1200, 9.5f);
        EXPECT_EQ (tie.analyse().text, "1 hits: rise 18 ms, decay 200 ms");
    }

    // A step crosses both shares within one frame: the smallest rise, 2 ms, and 1.5 x 2 = 3 ms of attack
    // unless the character's own minimum is higher.
    const auto step = stepOnBed (1000, -30.0f);
    EXPECT_NE (step.analyse().text.find ("rise 2 ms"), std::string::npos);
    EXPECT_FLOAT_EQ (step.analyse (kClean).att, 3.0f);
    EXPECT_FLOAT_EQ (step.analyse (kOpto).att, 10.0f);
    EXPECT_FLOAT_EQ (step.analyse (kFet).att, 3.0f);
}

TEST (LearnAnalysis, DecayIsTheTimeToFallTenDecibels)
{
    struct Case
    {
        const char* what;
        Capture capture;
        const char* decay;
    };
    const Case cases[] {
        // Held 180 frames at -30, then 10 dB down: decay 180.
        { "exactly 10 dB down", stepOnBed (1000, -30.0f, 180).level (1180, kFrames, -40.0f), "decay 180 ms" },
        { "9.9 dB down, then the bed", stepOnBed (1000, -30.0f, 180).level (1180, 1400, -39.9f), "decay 400 ms" },
        { "never falls: at most 1500", stepOnBed (1000, -30.0f, 4000), "decay 1500 ms" },
        { "still loud at the end of the capture", stepOnBed (4900, -30.0f, 100), "decay 99 ms" },
    };

    for (const auto& c : cases)
    {
        const auto r = c.capture.analyse();
        EXPECT_NE (r.text.find (c.decay), std::string::npos) << c.what << ": " << r.text;
    }
}

TEST (LearnAnalysis, ReleaseIsTheShorterOfSixTenthsOfTheGapAndTheDecay)
{
    struct Case
    {
        const char* what;
        std::vector<int> hitsAt;
        int hold; // frames each hit is held before falling to the bed: its decay, unless the next hit holds it on
        float rel;
    };
    const Case cases[] {
        { "two hits 500 apart, decays of 200", { 1000, 1500 }, 200, 200.0f },
        { "two hits 500 apart, decays of 400", { 1000, 1500 }, 400, 300.0f },
        // Gaps 300 and 700: the lower middle value, 300, gives 180.
        { "gaps of 300 and 700", { 1000, 1300, 2000 }, 250, 180.0f },
        // Gaps 300, 700 and 500 (in that order): the middle value, 500, gives 300; decays 700, 400, 400 and
        // 400 (the first hit is held on by the second), median 400.
        { "gaps of 300, 700 and 500", { 1000, 1300, 2000, 2500 }, 400, 300.0f },
        { "one hit: release term 360", { 1000 }, 1000, 360.0f },
        { "gaps of 61: limited to 40", { 1000, 1061 }, 20, 40.0f },
        { "long gaps and decays: limited to 1200", { 300, 2600 }, 2000, 1200.0f },
    };

    for (const auto& c : cases)
    {
        Capture capture;
        capture.level (0, kFrames, -50.0f);
        for (size_t h = 0; h < c.hitsAt.size(); ++h)
        {
            // Each hit 7 dB louder than the one before: a later one never hides an earlier one, and each
            // rises by more than 6 dB even where the one before is still held.
            const int at = c.hitsAt[h];
            capture.level (at, at + c.hold, -30.0f + 7.0f * (float) h);
        }

        const auto r = capture.analyse();
        EXPECT_EQ (hitsOf (r), (int) c.hitsAt.size()) << c.what << ": " << r.text;
        EXPECT_FLOAT_EQ (r.rel, c.rel) << c.what << ": " << r.text;
    }
}

TEST (LearnAnalysis, MediansOfAnEvenCountTakeTheLowerMiddleValue)
{
    // Two hits, a step (rise 2) and then a 22-frame linear ramp (rise 22); decays 300 and 500.
    Capture c;
    c.level (0, kFrames, dbOf (0.01)).level (1000, 1300, dbOf (0.5));
    for (int j = 0; j <= 22; ++j)
        c.frame (3000 + j, dbOf (0.01 + (0.6 - 0.01) * j / 22.0));
    c.level (3022, 3522, dbOf (0.6));

    const auto r = c.analyse();
    EXPECT_EQ (r.text, "2 hits: rise 2 ms, decay 300 ms");
}
