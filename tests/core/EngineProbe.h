#pragma once

#include "Source/Engine.h"

/** The tests' look inside a CompEngine, at the signal path's state that only the audio thread has, and
    their way to set its readings up as the audio thread would publish them: what draws the readings can
    then be tried on any history, meter or learn state without running audio to get there. */
struct CompEngineProbe
{
    /** What the signal path carries from one block to the next. */
    struct State
    {
        double sampleRate;
        float grState, optoSlow, voxLevelDb, meanSquare;
        float lastGain, lastReduction; // the previous sample's, as the feedback characters hear them
        float hpState[2], dcState[2];
        float slotIn, slotOut, slotGr;
        int slotCount;
        float grMeter, learnEnv, learnFramePeak;
    };

    static State state (const CompEngine& e) noexcept
    {
        return { e.sampleRate,
                 e.grState,
                 e.optoSlow,
                 e.voxLevelDb,
                 e.meanSquare,
                 e.lastApplied.gain,
                 e.lastApplied.reduction,
                 { e.hpState[0], e.hpState[1] },
                 { e.dcState[0], e.dcState[1] },
                 e.slotIn,
                 e.slotOut,
                 e.slotGr,
                 e.slotCount,
                 e.grMeter,
                 e.learnEnv,
                 e.learnFramePeak };
    }

    /** One new history slot, written and then counted as the audio thread does. */
    static void publishSlot (CompEngine& e, float in, float out, float gr) noexcept { e.levelHistory.publish (in, out, gr); }

    /** One slot written in place; the position stays where it is. */
    static void setSlot (CompEngine& e, int slot, float in, float out, float gr) noexcept
    {
        e.levelHistory.input[(size_t) slot].store (in);
        e.levelHistory.output[(size_t) slot].store (out);
        e.levelHistory.reduction[(size_t) slot].store (gr);
    }

    static void setHistoryPos (CompEngine& e, int position) noexcept { e.levelHistory.position.store (position); }
    static void setGrShown (CompEngine& e, float db) noexcept { e.meterShown.store (db); }
    static void setLearnState (CompEngine& e, LearnState s) noexcept { e.learnPhase.store (s); }
    static void setLearnFrames (CompEngine& e, int frames) noexcept { e.framesCaptured.store (frames); }
};
