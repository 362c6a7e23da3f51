#pragma once

#include <array>
#include <atomic>

/**
    The compressor's signal path and readings, free of any framework type so it
    can be driven and measured on raw float buffers.

    The processor reads its parameters once per block into a Settings record and
    hands it to process(), which compresses up to two channels in place, keeps
    the 8-second level history and the gain-reduction meter, and runs the learn
    capture. Everything here is fixed-size: process() never allocates, locks or
    blocks.
*/
class CompEngine
{
public:
    static constexpr int kHistorySlots = 1600; // 5 ms each: the last 8 seconds
    static constexpr int kLearnFrames = 5000;  // 1 ms each: five seconds of listening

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

    /** Samples in one learn frame (about a millisecond) at a rate. */
    static int learnFrameLength (double sampleRate) noexcept;

    //==============================================================================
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

    // Learn capture, audio thread until the state turns 2.
    std::array<float, kLearnFrames> learnBuffer {};
    float learnEnv = 0.0f; // peak follower, linear; never reset so a capture starts settled
    float learnFramePeak = 0.0f;
    int learnFrameSamples = 0;

    //==============================================================================
    // Readings published to the message thread and the host.
    std::atomic<float> grShown { 0.0f };
    std::array<std::atomic<float>, kHistorySlots> historyIn, historyOut, historyGr;
    std::atomic<int> historyPos { 0 };
    std::atomic<int> learnState { 0 }; // 0 idle, 1 listening, 2 capture complete
    std::atomic<int> learnFrames { 0 };

private:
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
