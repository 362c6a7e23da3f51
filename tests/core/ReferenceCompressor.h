/*
 * Runs one or two channels of samples through a compressor, with every smoothing and gain stage
 * written out in plain float arithmetic. Each sample is stripped of its lows, turned into a level
 * in dB, passed through the knee to a wanted reduction, smoothed into grState, and applied as gain
 * with optional colour and dry mix. The filter, detector and gain members carry over between
 * calls, so the blocks of one stream must go in order through one object, and a new stream needs a
 * fresh one. Coefficients are worked out again from the settings and sr on each call.
 */
#pragma once

// A literal, unoptimised transcription of the compressor's formulas, one sample at a time, with the
// C library's log10f/powf throughout. The engine may take exact shortcuts and other library calls;
// its output must stay within a few millionths of this.

#include "Source/Engine.h"

#include <algorithm>
#include <cmath>

struct ReferenceCompressor
{
    double sr = 48000.0;
    // voxLevelDb starts at peakDb's floor, and lastGain at 1 so that the first feedback sample is
    // unscaled.
    float grState = 0, optoSlow = 0, voxLevelDb = -120, meanSquare = 0, lastGain = 1;
    float hp[2] {}, dc[2] {};

    // The quadratic part meets both neighbours without a jump: 0 at -w/2 and slope * w / 2 at
    // +w/2. With slope 0.75, w 6 and over 0 it gives 0.75 * 9 / 12 = 0.5625 dB.
    static float knee (float over, float slope, float w)
    {
        if (over > w / 2)
            return slope * over;
        if (over > -w / 2)
            return slope * (over + w / 2) * (over + w / 2) / (2 * w);
        return 0.0f;
    }

    static float peakDb (float det) { return det == 0.0f ? -120.0f : std::max (20.0f * std::log10 (det), -120.0f); }

    /** Processes one block in place and returns the block's largest applied reduction. */
    float process (float* ch0, float* ch1, int n, const CompEngine::Settings& p)
    {
        // Rounding and clamping keep s a valid index into W.
        const int s = std::clamp ((int) std::lround (p.style), 0, 3);
        const bool bypassed = p.bypass > 0.5f;
        const float R = std::max (p.ratio, 1.0f);
        const float h = 1 - 1 / R;
        // Styles 2 and 3 measure the already reduced level, so they need a steeper slope to settle
        // at the same ratio. At ratio 4 and 8 dB over, 6 dB of reduction leaves 2 dB over, and 3 *
        // 2 = 6 holds it there.
        const float g = std::min (R - 1, 19.0f);
        const float slope = (s >= 2) ? g : h;
        const float W[] { 6, 8, 10, 2 };

        // The feedback loop settles about R times faster than its smoother, so styles 2 and 3
        // stretch the attack by the ratio, with the same limit of 20 that g implies.
        double attMs = s == 0 ? std::max ((double) p.att, 0.1)
            : s == 1          ? p.att
            : s == 2          ? std::max ((double) p.att, 10.0) * std::min ((double) R, 20.0)
                              : p.att * std::min ((double) R, 20.0);
        const float A = (float) std::exp (-1.0 / (std::max (attMs * 0.001, 0.00001) * sr));
        const double relMs = s == 2 ? p.rel * 0.4 : p.rel;
        const float B = (float) std::exp (-1.0 / (std::max (relMs * 0.001, 0.00001) * sr));
        const double eUp = -1.0 / (0.5 * sr), eDown = -1.0 / (sr * std::max (p.rel * 0.005, 0.8));
        const float ams = (float) std::exp (-1.0 / ((s == 2 ? 0.010 : 0.005) * sr));
        const float K = 1 - std::exp (-6.2831855f * p.sc / (float) sr);

        const float c = p.color * 0.01f, m = p.mix * 0.01f;
        float M = p.makeup;
        // Adds back half the reduction a 0 dB level would get above the knee: threshold -20 at
        // ratio 4 adds 7.5 dB.
        if (p.autoGain > 0.5f)
            M += -0.5f * h * p.thr;
        const float makeupGain = M > -100 ? std::pow (10.0f, 0.05f * M) : 0.0f;
        const bool colour = c > 0 && ! bypassed;
        const float F = std::pow (10.0f, 12 * c / 20);
        const float D = 1 - std::exp (-50.265484f / (float) sr);

        float blockGr = 0;
        for (int i = 0; i < n; ++i)
        {
            float x[2] = { ch0 != nullptr ? ch0[i] : 0.0f, ch1 != nullptr ? ch1[i] : 0.0f };
            float d[2];
            for (int k = 0; k < 2; ++k)
            {
                hp[k] = hp[k] + (x[k] - hp[k]) * K;
                d[k] = x[k] - hp[k];
            }
            // The louder channel drives one shared gain, so the stereo balance holds.
            float det = std::max (std::abs (d[0]), ch1 != nullptr ? std::abs (d[1]) : 0.0f);

            float t;
            if (s == 1)
            {
                const float L = peakDb (det);
                // Style 1 smooths the level before the knee, so grState follows the curve directly
                // and skips the 40 dB limit.
                voxLevelDb = L > voxLevelDb ? (1 - A) * L + A * voxLevelDb : (1 - B) * L + B * voxLevelDb;
                t = knee (voxLevelDb - p.thr, slope, 8);
                grState = t;
            }
            else
            {
                if (s >= 2)
                    det = det * lastGain;
                float L;
                if (s == 3)
                    L = peakDb (det);
                else
                {
                    meanSquare = (1 - ams) * det * det + ams * meanSquare;
                    // The 3 dB offset makes a full-scale sine, mean square 0.5, read about 0 dB;
                    // the tiny addend keeps silence finite.
                    L = 10 * std::log10 (meanSquare + 1e-12f) + 3;
                }
                t = std::min (knee (L - p.thr, slope, W[s]), 40.0f);

                if (s == 2)
                {
                    float next;
                    if (t > grState)
                        next = (1 - A) * t + A * grState;
                    else
                    {
                        // Release falls towards 60% of the slow memory, not towards zero: with
                        // both at 10 dB it first heads for 6, then sinks as optoSlow decays.
                        const float fl = std::min (0.6f * optoSlow, grState);
                        next = fl + (grState - fl) * B;
                        if (next < t)
                            next = std::max (next, 0.0f);
                    }
                    grState = next;
                    const float w = (float) std::exp (next > optoSlow ? eUp : eDown);
                    optoSlow = (1 - w) * next + w * optoSlow;
                }
                else
                {
                    const float cc = t > grState ? A : B;
                    grState = (1 - cc) * t + cc * grState;
                    // Keeps the slow memory in step, so a switch to style 2 starts from the
                    // current reduction.
                    optoSlow = grState;
                }
            }

            const float r = bypassed ? 0.0f : grState;
            const float gain = r < 100 ? std::pow (10.0f, -0.05f * r) : 0.0f;
            lastGain = gain;
            const float total = bypassed ? 1.0f : gain * makeupGain;

            float* out[2] = { ch0, ch1 };
            for (int k = 0; k < 2; ++k)
            {
                if (out[k] == nullptr)
                    continue;
                const float dry = x[k] * (1 - m);
                float y;
                if (! colour)
                    y = bypassed ? x[k] : dry + m * (total * x[k]);
                else
                {
                    const float sv = total * x[k] * F;
                    float v = s == 3 ? sv / std::pow (sv * sv * std::sqrt (std::abs (sv)) + 1, 0.4f) + 0.04f * sv * sv
                        : s == 2     ? std::tanh (sv + 0.22f * sv * sv)
                                     : std::tanh (sv);
                    v = v / F;
                    // The squared terms above shift the waveform off centre; subtracting this slow
                    // average removes that offset.
                    dc[k] = dc[k] + (v - dc[k]) * D;
                    y = dry + m * (v - dc[k]);
                }
                out[k][i] = y;
            }
            blockGr = std::max (blockGr, r);
        }
        return blockGr;
    }
};
