#include "render/Timeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
/** A slot's figures that differ from slot to slot without order: its input peak, its reduction, its
    output peak. */
float inputOf (std::int64_t s) { return (float) ((s * 7919) % 1000) / 1000.0f; }
float reductionOf (std::int64_t s) { return (float) ((s * 104729) % 2400) / 100.0f; }
float outputOf (std::int64_t s) { return (float) ((s * 15485863) % 977) / 977.0f; }
} // namespace

// Whatever the length, the bins stay within their fixed number, each covering the same power of two of
// slots (the last one fewer), and hold exactly the largest figures of the slots they cover.
TEST (Timeline, BinsHoldTheLargestOfTheirSlotsAtAnyLength)
{
    constexpr std::int64_t bins = render::Timeline::kBins;
    const struct
    {
        std::int64_t slots, perBin;
    } cases[] {
        { 0, 1 },
        { 1, 1 },
        { bins - 1, 1 },
        { bins, 1 },
        { bins + 1, 2 }, // full: merged into pairs before the slot past them
        { 2 * bins, 2 },
        { 2 * bins + 1, 4 },
        { 5 * bins + 3, 8 },
        { 720000, 256 }, // an hour of 5 ms slots
    };
    for (const auto& c : cases)
    {
        render::Timeline timeline;
        for (std::int64_t s = 0; s < c.slots; ++s)
        {
            timeline.addSlot (inputOf (s), reductionOf (s));
            timeline.output (s, outputOf (s));
        }

        SCOPED_TRACE (c.slots);
        EXPECT_EQ (timeline.slots(), c.slots);
        ASSERT_EQ (timeline.slotsPerBin(), c.perBin);
        ASSERT_EQ (timeline.bins(), (int) ((c.slots + c.perBin - 1) / c.perBin));
        EXPECT_LE (timeline.bins(), bins);
        for (int b = 0; b < timeline.bins(); ++b)
        {
            float in = 0.0f, gr = 0.0f, out = 0.0f;
            for (std::int64_t s = b * c.perBin; s < std::min (c.slots, (b + 1) * c.perBin); ++s)
            {
                in = std::max (in, inputOf (s));
                gr = std::max (gr, reductionOf (s));
                out = std::max (out, outputOf (s));
            }
            ASSERT_EQ (timeline.input()[b], in) << "bin " << b;
            ASSERT_EQ (timeline.reduction()[b], gr) << "bin " << b;
            ASSERT_EQ (timeline.outputs()[b], out) << "bin " << b;
        }
    }
}

// The loudness stage delivers the output in a pass after the compressor's, or again after a pass taken
// back: its slots land in the bins the compressor's slots made, and only the last delivery counts.
TEST (Timeline, OutputDeliveredLaterLandsInTheBinsOfItsSlots)
{
    constexpr int length = 240, channels = 2;
    const std::int64_t slots = 3 * render::Timeline::kBins + 5; // merged twice: 4 slots a bin
    render::Timeline timeline;
    for (std::int64_t s = 0; s < slots; ++s)
        timeline.addSlot (0.0f, 0.0f);

    // A block size that cuts across slots, and a last slot left incomplete (not counted).
    const std::int64_t frames = slots * length + length / 2;
    std::vector<float> audio ((size_t) (frames * channels), 0.0f);
    auto peakAt = [] (std::int64_t s) { return 0.25f + 0.5f * (float) (s % 3) / 2.0f; };
    for (std::int64_t s = 0; s <= slots; ++s)
    {
        const auto frame = s * length + (s * 37) % (length / 2);
        audio[(size_t) (frame * channels + s % channels)] = (s % 2 == 0 ? 1.0f : -1.0f) * peakAt (s);
    }
    render::OutputSlots delivered (timeline, length, channels);

    auto deliver = [&] (float gain) {
        delivered.restart();
        std::vector<float> scaled (audio);
        for (auto& x : scaled)
            x *= gain;
        for (std::int64_t at = 0; at < frames; at += 1000)
            delivered.add (scaled.data() + at * channels, std::min<std::int64_t> (1000, frames - at));
    };
    deliver (3.0f); // taken back
    deliver (1.0f);

    ASSERT_EQ (timeline.slotsPerBin(), 4);
    for (int b = 0; b < timeline.bins(); ++b)
    {
        float expected = 0.0f;
        for (std::int64_t s = b * 4; s < std::min (slots, (std::int64_t) (b + 1) * 4); ++s)
            expected = std::max (expected, peakAt (s));
        ASSERT_EQ (timeline.outputs()[b], expected) << "bin " << b;
    }
}
