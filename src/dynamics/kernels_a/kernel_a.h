// The family-A gain computer, written once over its switches.
//
// An adaptive, slowly self-adjusting compressor: a gain follows the
// threshold-to-level ratio with programme-dependent attack and release
// speeds; the window position follows that gain through a V or U shaped
// window; the output is a static curve read at the window position. Around
// it: a four-time-scale analysis that detects changes of material and
// measures how dynamic it is, input and dynamic gates, drop protection, a
// headroom tracker, a peak ceiling and a peak-limit count. The switches
// (kernel_a_switches.h) are template arguments, so the sample loop tests none.
#pragma once

#include <cmath>
#include <cstdint>

#include "dynamics/band_state.h"
#include "dynamics/kernels_a/kernel_a_context.h"
#include "dynamics/kernels_a/kernel_a_switches.h"
#include "dynamics/numeric.h"

namespace kernel_a_detail {

// min and max are written value first, bound second: a NaN value gives the
// bound (minSelect / maxSelect return their second operand when unordered).
inline float clampTo(float v, float lo, float hi)
{
    return minSelect(maxSelect(v, lo), hi);
}

}  // namespace kernel_a_detail

// The record a call starts from, with the density measures raised to at
// least 0.000001.
inline BandState loadKernelAState(const BandState& record)
{
    BandState s = record;
    s.densityPeak = maxSelect(s.densityPeak, 0.000001f);
    s.densityAverage = maxSelect(s.densityAverage, 0.000001f);
    return s;
}

// Stores the family-A words 10-17 and 20-51 (word 41 as it was loaded).
inline void saveKernelAState(const BandState& s, BandState& record)
{
    const float* from = s.words();
    float* to = record.words();
    for (int w = 10; w <= 17; ++w)
        to[w] = from[w];
    for (int w = 20; w <= 51; ++w)
        to[w] = from[w];
}

// The attack term of the gain step before the cap at 1: the node form grows
// with the square of the gain ratio s (s^2 a0/4), the AGC form linearly
// (s a0/2); both agree at s = 2.
template <AttackForm form> inline float attackTerm(float boost, float s, float a0)
{
    if constexpr (form == AttackForm::node) {
        return boost * (s * s) * (a0 * 0.25f);
    } else {
        return boost * s * (a0 * 0.5f);
    }
}

// The attack term in the leaf order: the ratio term first, then the
// density boost 1 + depth x boost as one fused factor.
template <AttackForm form> inline float leafAttackTerm(float depth, float boost, float s, float a0)
{
    const float a = form == AttackForm::node ? (s * s) * (a0 * 0.25f) : s * (a0 * 0.5f);
    return std::fma(depth, boost, 1.0f) * a;
}

// A release step of a gain: it grows by q x (e + (1 - e) x gain), e the
// share of the additive part. The leaf order fuses both sums.
template <bool fused> inline float releaseStep(float gain, float q, float e)
{
    if constexpr (fused) {
        return std::fma(std::fma(q, 1.0f - e, 1.0f), gain, e * q);
    } else {
        return gain * (1.0f + q * (1.0f - e)) + q * e;
    }
}

// The step of the window position by the change `delta` of the gain (seen
// through the window), before the bounds: the share w of the step that the
// window shape gives (the peak-guarded cut taken as `cutGuard`). `fused`
// takes position + delta x w as one fused multiply-add.
template <int attackShape, bool releaseU, bool fused = false>
inline float windowCandidate(float position, float delta, float wp, float cut, bool cutGuard)
{
    float w = releaseU ? wp * wp : wp;
    if (delta * wp < 0.0f) {
        if constexpr (attackShape == 1) {
            w = wp * wp;
        } else if constexpr (attackShape == 0) {
            w = wp;
        } else {
            w = 1.0f;
        }
        if (attackShape != -1 && cutGuard)
            w = maxSelect(w - cut, 0.0f);
    }
    if constexpr (fused)
        return std::fma(delta, w, position);
    return position + delta * w;
}

// The soft ceiling of the target from the peak follower (level headroom H):
// above D x H the target is pulled back; D = 4 when the peak average equals
// the follower, 1 when it is 7 times it or more.
inline float peakCeiling(float target, float headroom, float follow, float average)
{
    const float d = maxSelect(4.0f + 0.5f * (1.0f - average / follow), 1.0f);
    if (d * headroom < target) {
        target = minSelect(target,
                           headroom * (d + maxSelect(1.4142f - target / (d * headroom), 0.0f)));
    }
    return target;
}

// Constants derived once per call.
struct KernelADerived {
    float invThreshold, invBandWeight, invWindowSpan, invInputGate, invDynamicGate, invDrop;
    float thresholdFloor;  // T / 16, the largest headroom
    float centreShare;     // min(1, 2 kappa)
    float invRiseCeiling;  // 1 / riseCeiling, the leaf order's product form
};
KernelADerived deriveKernelA(const KernelAConstants& k);

// A level's drift toward the rise ceiling with speed z, bounded to the rise
// limit and weighted by the idle ramp. The leaf order takes the distance
// times the reciprocal of the ceiling and fuses the weighted step.
template <bool fused>
inline float riseLevel(const KernelAConstants& k, const KernelADerived& dk, float level, float z,
                       float idleRamp)
{
    using kernel_a_detail::clampTo;
    const float lim = k.riseLimit * level;
    if constexpr (fused)
        return std::fma(clampTo(((k.riseCeiling - level) * dk.invRiseCeiling) * z, -lim, lim),
                        idleRamp, level);
    return level + clampTo(z * (k.riseCeiling - level) / k.riseCeiling, -lim, lim) * idleRamp;
}

// What a sample's analysis yields for the switch-dependent steps.
struct KernelASample {
    float W;   // window level
    float u;   // input gate weight (before the cap at 1)
    float u1;  // input gate weight, at most 1
    float f;   // release factor
    float d;   // dynamics measure
    float l;   // drop protection level
    float L;   // drop level linked across the bands
    float ks;  // speed factor
};

// The steps that no switch changes, run out of line so that each member
// carries only its own steps: the window level, the release factor, the
// transition analysis on four time scales and the drop protection.
template <bool leafOrder>
KernelASample analyseKernelASample(const KernelAConstants& k, const KernelADerived& dk,
                                   BandState& s, float x, float gIn);

// The block step (every 16 full-rate samples): gain peak, block minimum and
// density measures, and the channel's attack boost and window scale.
template <bool leafOrder>
void kernelABlockStep(const KernelAConstants& k, const KernelADerived& dk, BandState& s,
                      KernelAChannelState& chs, float gain);

// The output gain read from the curve at the window position, then the
// level estimates (slow, centre, fast) and the gate occupancy.
template <bool leafOrder>
float finishKernelASample(const KernelAConstants& k, const KernelADerived& dk, BandState& s,
                          float f, float headroom);

// One call's worth of samples [from, to). `counting` marks the loop before
// the hop index, where the peak-limit count grows. Returns the count.
template <TierA tier, KeysA keys, bool counting>
float runKernelASpan(const KernelAConstants& k, BandState& s, KernelAChannelState& chs,
                     const KernelAIo& io, int from, int to, KernelAHopReport* last)
{
    using kernel_a_detail::clampTo;
    const KernelADerived dk = deriveKernelA(k);
    const float T = k.threshold;
    const float bw = k.bandWeight;
    const float a0 = k.attackCoef;
    const float e = k.exponentialRelease;
    constexpr bool fused = tier.leafOrder;
    constexpr bool reciprocal = tier.limitReciprocal;
    float count = 0.0f;
    KernelASample a {};

    for (int i = from; i < to; ++i) {
        const float x = io.detector[i];
        const float p = tier.peakDetector ? io.peak[i] : x;
        const float c = io.gainCurve[i];
        const float G = s.adaptiveGain;
        a = analyseKernelASample<fused>(k, dk, s, x, io.gainIn[i << k.rateShift]);
        const float f = a.f, u = a.u, u1 = a.u1, ks = a.ks;

        // 4. Attack target A: the gain that brings the peak detector, seen
        // through the window position, to the threshold; block minimum.
        const float A = T / maxSelect(p * s.windowPosition / G, T);
        chs.blockMin = minSelect(A, chs.blockMin);
        chs.blockCount += k.rateFactor;
        if (chs.blockCount > 15) {
            chs.blockCount &= 15;
            kernelABlockStep<fused>(k, dk, s, chs, G);
        }

        // 6. Headroom tracker and the rise of the two levels.
        const float dynamics
            = fused ? std::fma(k.releaseSpeed, a.d * a.d, 1.0f) : 1.0f + a.d * a.d * k.releaseSpeed;
        if constexpr (tier.headroomTracker) {
            const float H = T / maxSelect(x, dk.thresholdFloor);
            if (H < s.levelHeadroom) {
                const float r = s.levelHeadroom / H;
                float a = tier.form == AttackForm::node ? 0.25f * a0 * (r * r) : a0 * 0.5f * r;
                if (r > k.peakLimitLevel)
                    a = a * k.peakLimitAttackFactor;
                s.levelHeadroom = s.levelHeadroom / (1.0f + minSelect(a, 1.0f));
            } else {
                float q = 10.0f;
                if constexpr (keys.progressive)
                    q = q * (1.0f - G);
                q = q * f * ks * dynamics;
                s.levelHeadroom = minSelect(minSelect(H, 16.0f), releaseStep<fused>(s.levelHeadroom, q, e));
                if constexpr (keys.rise) {
                    const float z = (1.0f - maxSelect(u1, 0.0f)) * k.riseRate;
                    s.fastLevel = riseLevel<fused>(k, dk, s.fastLevel, z, s.idleRamp);
                    s.slowLevel = riseLevel<fused>(k, dk, s.slowLevel, z, s.idleRamp);
                }
            }
        }
        const float headroom = tier.headroomTracker ? s.levelHeadroom : 1.0f;

        // 7. Gain step: the new target g of the adaptive gain; gr is the
        // window position seen relative to the gain.
        const float R = (s.attackDepth + 1.0f) * A;
        float gr = s.windowPosition / G;
        float g, wp;
        if (R < G) {
            s.releaseRamp = 0.0f;
            const float ratio = G / A;
            const float depth = maxSelect(1.0f - A / G, 0.0f);
            float t = fused ? leafAttackTerm<tier.form>(minSelect(depth, 1.0f),
                                                        chs.densityAttackBoost, ratio, a0)
                            : attackTerm<tier.form>(
                                  1.0f + minSelect(depth, 1.0f) * chs.densityAttackBoost, ratio, a0);
            if constexpr (tier.count == PeakCount::simple) {
                if (ratio > k.peakLimitLevel) {
                    t = t * k.peakLimitAttackFactor;
                    if constexpr (counting)
                        count += 1.0f;
                }
            } else if constexpr (tier.count == PeakCount::peak) {
                const float Aq = T / maxSelect(io.peak[i] * s.windowPosition / G, T);
                const float rq = G / Aq;
                if (rq > k.peakLimitLevel) {
                    const float q = rq / ratio;
                    const float weight = q * q;
                    t = t * (weight * k.peakLimitAttackFactor);
                    if constexpr (counting)
                        count += weight;
                }
            }
            const float n = G
                / (fused ? std::fma(minSelect(t, 1.0f), c, 1.0f) : 1.0f + minSelect(t, 1.0f) * c);
            const float pr = n / R;
            const float b = maxSelect(k.denseTarget - pr, 0.0f) * 0.44052863f / pr;
            const float b1 = minSelect(fused ? std::fma(std::fabs(b - 0.4f), 0.5f, 0.82f)
                                             : 0.82f + 0.5f * std::fabs(b - 0.4f),
                                       1.0f)
                * b;
            const float shortfall = fused ? std::fma(1.0f - pr, 1.4142f, 1.0f)
                                          : 1.0f + (1.0f - pr) * 1.4142f;
            const float b2 = maxSelect(maxSelect(shortfall, 0.0f) * a0, (G - n) / n);
            s.attackDepth = minSelect(maxSelect(minSelect(b1, b2 + s.attackDepth), s.attackDepth),
                                      k.denseExcess);
            s.gateMix = k.gateMixStart;
            g = maxSelect(n, k.gainFloor);
            const float grm = gr - 1.0f;
            const float centre
                = fused ? std::fma(grm, (1.0f - k.windowCentre) * chs.densityWindowScale,
                                   k.windowCentre)
                        : k.windowCentre + grm * (1.0f - k.windowCentre) * chs.densityWindowScale;
            wp = maxSelect(minSelect(centre, 1.0f), 0.0f);
        } else {
            const float inv = 1.0f / G;
            if constexpr (reciprocal)
                gr = s.windowPosition * inv;
            const float wg = reciprocal ? a.W * inv : a.W / G;
            const float rr = wg * wg;
            if constexpr (tier.form == AttackForm::node) {
                s.releaseRamp = minSelect(fused ? std::fma(k.rampStep, rr, s.releaseRamp)
                                                : s.releaseRamp + rr * k.rampStep,
                                          1.0f);
            } else {
                s.releaseRamp = minSelect(s.releaseRamp + k.rampStep, 1.0f);
            }
            s.gateMix = minSelect(s.gateMix + k.gateMixRise, 1.0f);
            const float wf = a.W / s.fastLevel;
            const float kc = maxSelect(dynamics / (wf * wf), 1.0f);
            // The release drive: the node form adds the excess of the window
            // level over the gain and takes progressive release last; the
            // AGC form drives with f alone, progressive release first.
            float q;
            if constexpr (tier.form == AttackForm::node) {
                q = ((rr > 1.0f ? rr - 1.0f + f : f * rr) * ks) * (kc * s.releaseRamp);
                if constexpr (keys.progressive)
                    q = q * (1.0f - G);
            } else {
                q = keys.progressive ? (1.0f - G) * f : f;
                q = ((q * ks) * kc) * s.releaseRamp;
            }
            const float nt = minSelect(minSelect(R, 1.0f), releaseStep<fused>(G, q, e));
            s.attackDepth = maxSelect(reciprocal ? std::fma(G - nt, inv, s.attackDepth)
                                                 : s.attackDepth - (nt - G) / G,
                                      0.0f);
            const float span = minSelect((G / s.windowPosition - 1.0f) * dk.invWindowSpan, 1.0f);
            wp = maxSelect(fused ? std::fma(span, 1.0f - k.windowCentre, k.windowCentre)
                                 : k.windowCentre + span * (1.0f - k.windowCentre),
                           0.0f);
            if constexpr (keys.rise) {
                const float bg = 1.0f - maxSelect(u1, 0.0f);
                if constexpr (fused) {
                    const float p = (bg * (k.riseRate * dk.invRiseCeiling)) * (k.riseCeiling - nt);
                    g = std::fma(clampTo(p, -k.riseLimit * nt, k.riseLimit * nt), s.idleRamp, nt);
                    s.idleRamp = !(u < 0.99f)
                        ? 0.0f
                        : minSelect(std::fma(k.quietStep, 1.0f - u, s.idleRamp), 1.0f);
                } else {
                    const float step = clampTo(bg * k.riseRate / k.riseCeiling * (k.riseCeiling - nt),
                                               -k.riseLimit * nt, k.riseLimit * nt);
                    g = nt + step * s.idleRamp;
                    s.idleRamp = u >= 0.99f ? 0.0f
                                            : minSelect(s.idleRamp + k.quietStep * (1.0f - u), 1.0f);
                }
            } else {
                g = nt;
            }
        }

        // 8. Peak ceiling.
        if constexpr (tier.peakCeiling) {
            const float P1 = minSelect(T / x, 1.0f);
            s.peakGainFollow = minSelect((1.0f + 0.075f * ks) * s.peakGainFollow, P1);
            const float cc = 0.0375f * ks;
            const float Pf = s.peakGainFollow;
            s.peakGainAverage
                = minSelect(12.0f * Pf, maxSelect(Pf, cc * Pf + (1.0f - cc) * s.peakGainAverage));
            g = peakCeiling(g, headroom, Pf, s.peakGainAverage);
        }

        // 9. Window step.
        const float g0 = T / maxSelect(p, T);
        const float guard = fused ? g0 + k.denseExcess * g0 : g0 * (1.0f + k.denseExcess);
        constexpr bool fusedMove = fused && keys.attackShape == 1 && keys.releaseU;
        const float moved = windowCandidate<keys.attackShape, keys.releaseU, fusedMove>(
            s.windowPosition, (g - G) * gr, wp, k.windowCentreCut, guard > s.windowPosition);
        s.windowPosition = minSelect(minSelect(dk.invBandWeight, g * bw),
                                     maxSelect(g * dk.invBandWeight, moved));
        s.adaptiveGain = g;

        // 10-13. Output gain and level estimates.
        io.gainOut[i] = finishKernelASample<fused>(k, dk, s, f, headroom);
        if constexpr (!tier.headroomTracker)
            s.levelHeadroom = 1.0f;
    }

    if (last != nullptr && to > from) {
        const float headroom = tier.headroomTracker ? s.levelHeadroom : 1.0f;
        last->dropLevel = a.l;
        last->releaseFactor = a.f;
        last->dropLink = a.L;
        last->headroomOpen = minSelect(a.W / (headroom * k.gateDepth), 1.0f);
        last->gateEscape = (1.0f - s.gateOccupancy) * k.gateEscape;
    }
    return count;
}

// One whole call of a member: load, loop before the hop index, live save,
// loop from the hop index, restart save. `report` receives the live save's
// meter values; returns whether a live save was made.
template <TierA tier, KeysA keys>
bool runKernelA(const KernelAConstants& k, KernelAChannelState& chs, const KernelAIo& io, int first,
                int stop, KernelAHopReport& report)
{
    BandState s = loadKernelAState(*io.startRecord);
    const int hop = k.hopIndex;
    const int limit = stop < hop ? stop : hop;
    const float count = runKernelASpan<tier, keys, true>(k, s, chs, io, first, limit, &report);
    const bool live = limit == hop && hop > first;
    if (live) {
        report.countShare = tier.count == PeakCount::none ? 0.0f : count / static_cast<float>(hop);
        saveKernelAState(s, *io.liveRecord);
    }
    const int from = first > hop ? first : hop;
    if (from < stop)
        runKernelASpan<tier, keys, false>(k, s, chs, io, from, stop, nullptr);
    saveKernelAState(s, *io.restartRecord);
    return live;
}
