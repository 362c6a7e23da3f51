#pragma once

#include <array>
#include <atomic>
#include <cstddef>

/** Where the learn capture stands. The audio thread starts a capture (idle -> listening) and completes
    it (listening -> complete); the analysis on the message thread, once it has read the captured
    frames, hands them back (complete -> idle). */
enum class LearnState
{
    idle = 0,
    listening = 1,
    complete = 2 // the frames are the analysis's to read; the audio thread no longer writes them
};

/**
    The last 8 seconds of level, as the graph draws them: 1600 slots of 5 ms, each holding the louder
    input channel's peak and the output's (linear) and the largest gain reduction (dB) within it.

    The audio thread writes a slot and then moves historyPos() on; any other thread reads without a lock.
    A slot being written may be read with its old or its new value, never a torn one.
*/
class LevelHistory
{
public:
    static constexpr int kSlots = 1600;

    /** The next slot the audio thread writes, which is the oldest. */
    int historyPos() const noexcept { return position.load(); }

    float historyIn (int slot) const noexcept { return input[(std::size_t) slot].load (std::memory_order_relaxed); }
    float historyOut (int slot) const noexcept { return output[(std::size_t) slot].load (std::memory_order_relaxed); }
    float historyGr (int slot) const noexcept { return reduction[(std::size_t) slot].load (std::memory_order_relaxed); }

private:
    friend class CompEngine;
    friend struct CompEngineProbe; // the tests, which write histories as the audio thread would

    LevelHistory() noexcept;

    /** Audio thread: writes the slot at historyPos() and moves the position on. */
    void publish (float in, float out, float gr) noexcept
    {
        const int p = position.load (std::memory_order_relaxed);
        input[(std::size_t) p].store (in, std::memory_order_relaxed);
        output[(std::size_t) p].store (out, std::memory_order_relaxed);
        reduction[(std::size_t) p].store (gr, std::memory_order_relaxed);
        position.store ((p + 1) % kSlots);
    }

    std::array<std::atomic<float>, kSlots> input, output, reduction;
    std::atomic<int> position { 0 };
};

/**
    The compressor's signal path and readings, free of any framework type so it
    can be driven and measured on raw float buffers.

    The processor reads its parameters once per block into a Settings record and
    hands it to process(), which compresses up to two channels in place, keeps
    the 8-second level history and the gain-reduction meter, and runs the learn
    capture. Everything here is fixed-size: process() never allocates, locks or
    blocks.

    Other threads see only the readings below (the history, the meter, the learn
    capture's progress and frames); the signal path's state is the audio thread's.
*/
class CompEngine
{
public:
    static constexpr int kHistorySlots = LevelHistory::kSlots; // 5 ms each: the last 8 seconds
    static constexpr int kLearnFrames = 5000;                  // 1 ms each: five seconds of listening

    enum Style
    {
        clean = 0,
        vox = 1,
        opto = 2,
        fet = 3
    };

    /** Raw parameter values for one block, in the parameters' own units. Choices are their index. */
    struct Settings
    {
        float bypass = 0.0f;
        float style = 0.0f;
        float thr = -18.0f;
        float ratio = 3.0f;
        float att = 4.0f;
        float rel = 150.0f;
        float color = 0.0f;
        float mix = 100.0f;
        float makeup = 0.0f;
        float sc = 20.0f;
        float autoGain = 1.0f;
        float learn = 0.0f;
    };

    CompEngine() noexcept;

    /** Stores the rate and returns the signal path to its resting state. History and learn data survive. */
    void prepare (double newSampleRate) noexcept;

    /** Resting state of the signal path: no reduction, filters empty, open history slot and meter cleared. */
    void reset() noexcept;

    /** Compresses channels 0 and 1 in place; further channels are left untouched. Real-time safe. */
    void process (float* const* channels, int numChannels, int numSamples, const Settings& settings) noexcept;

    /** Rounds the raw style value to one of the four characters. */
    static int styleIndex (float rawStyle) noexcept;

    /** Samples in one history slot (about 5 ms) at a rate. */
    static int historySlotLength (double sampleRate) noexcept;

    /** Samples in one learn frame (about a millisecond) at a rate. */
    static int learnFrameLength (double sampleRate) noexcept;

    //==============================================================================
    // Readings, for any thread.

    /** The last 8 seconds of level and reduction. */
    const LevelHistory& history() const noexcept { return levelHistory; }

    /** The gain-reduction meter in dB (>= 0), published at the end of every block. */
    float grShown() const noexcept { return meterShown.load(); }

    LearnState learnState() const noexcept { return learnPhase.load(); }

    /** One-millisecond frames captured so far, 0 .. kLearnFrames. */
    int learnFrames() const noexcept { return framesCaptured.load(); }

    /** The captured frames in dBFS; for the analysis to read while learnState() is complete. */
    const std::array<float, kLearnFrames>& learnBuffer() const noexcept { return capturedFrames; }

    /** Message thread, once the analysis has read a complete capture: the frames go back to the audio
        thread, and the next block that asks for learn starts a new capture. */
    void learnAnalysed() noexcept;

private:
    friend struct CompEngineProbe; // the tests' look inside, and their way to set readings up

    // Signal-path state, audio thread only.
    double sampleRate = 48000.0;
    float grState = 0.0f;       // gain reduction after ballistics, dB
    float optoSlow = 0.0f;      // slow reduction memory of the Opto character, dB
    float voxLevelDb = -120.0f; // smoothed detector level of the Vox character, dBFS
    float meanSquare = 0.0f;    // RMS detector state (Clean, Opto)

    /** The previous sample's compressor gain (without make-up) and the reduction it stands for, which the
        feedback characters hear again: Opto through the gain, FET as its level in dB less the reduction.
        Both come from the same sample, whichever character ran: process() sets them together, in one place. */
    struct Applied
    {
        float gain = 1.0f;
        float reduction = 0.0f; // dB; 0 where the gain was exactly 1
    };
    Applied lastApplied;

    float hpState[2] {}; // side-chain high-pass (its low-pass half), per channel
    float dcState[2] {}; // colour DC blocker (its low-pass half), per channel
    float slotIn = 0.0f, slotOut = 0.0f, slotGr = 0.0f;
    int slotCount = 0;
    float grMeter = 0.0f; // falling gain-reduction meter, dB

    // Learn capture, audio thread until the state turns complete.
    std::array<float, kLearnFrames> capturedFrames {}; // learnBuffer()
    float learnEnv = 0.0f;                             // peak follower, linear; never reset so a capture starts settled
    float learnFramePeak = 0.0f;
    int learnFrameSamples = 0;

    // Behind the readings above. No writer needs the value it replaces, so each is written with a store.
    LevelHistory levelHistory;
    std::atomic<float> meterShown { 0.0f };                  // grShown()
    std::atomic<LearnState> learnPhase { LearnState::idle }; // learnState()
    std::atomic<int> framesCaptured { 0 };                   // learnFrames()

    /** Everything the per-sample loop needs, worked out once per block from the settings. */
    struct Block
    {
        int style = 0;
        bool bypassed = false;
        bool colour = false;
        bool listening = false;

        float thr = 0.0f, slope = 0.0f, knee = 0.0f;
        float attack = 0.0f, release = 0.0f;  // ballistics coefficients A and B
        float optoUp = 0.0f, optoDown = 0.0f; // slow-memory weights of the Opto character
        float msCoeff = 0.0f;                 // mean-square smoothing
        float hpCoeff = 0.0f;                 // side-chain high-pass K
        float kneeStartMs = 0.0f;             // mean square at or below which the detector is under the knee

        float makeupGain = 1.0f;
        float wet = 1.0f, dry = 0.0f;
        float drive = 1.0f, dcCoeff = 0.0f;
        int slotLength = 1;

        float learnUp = 0.0f, learnDown = 0.0f;
        int frameLength = 1;
    };

    Block makeBlock (const Settings& settings) const noexcept;

    Block block;
    Settings blockSettings;
    bool blockValid = false;
    bool badInput = false; // the block held a NaN or infinity, which the detector heard as silence

    // One block, in chunks; each chunk goes through the passes below in this order.
    template <int style>
    float run (float* ch0, float* ch1, int numChannels, int numSamples, const Block& b) noexcept;
    // Inlined by force: the path for bad samples calls it too, and the compiler would otherwise keep it
    // out of run(), where it costs a few instructions per sample more.
    template <int style>
    [[gnu::always_inline]] inline void sideChain (const float* in0, const float* in1, int n, const Block& b, float* level,
                                                  float* inPeak) noexcept;
    template <int style>
    [[gnu::noinline, gnu::cold]] void sideChainHearingBadSamplesAsSilence (const float* in0, const float* in1, int n, const Block& b,
                                                                           float* level, float hp0, float hp1, float ms) noexcept;
    template <int style>
    void detect (float* level, float* applied, float* gain, int n, const Block& b) noexcept;
    template <int style>
    void gainsFor (const float* applied, float* gain, int n, float chunkGr) noexcept;
    void meter (const float* out0, const float* out1, const float* inPeak, const float* applied, float chunkGr, int n,
                const Block& b) noexcept;
    void applyGain (float* io, const float* gain, int n, const Block& b) noexcept;
    template <int style>
    void colourChunk (float* io0, float* io1, const float* gain, int n, const Block& b) noexcept;
    bool capture (const float* inPeak, int n, const Block& b) noexcept;
    void publishSlot() noexcept;
    void recoverFromNonFinite (float* const* channels, int numChannels, int numSamples) noexcept;
};
