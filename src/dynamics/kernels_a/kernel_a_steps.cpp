#include <cmath>

#include "dynamics/kernels_a/kernel_a.h"

namespace {

using kernel_a_detail::clampTo;

// Inverse square root of a level's power sum, in double precision.
float inverseRoot(float v)
{
    return static_cast<float>(1.0 / std::sqrt(static_cast<double>(v)));
}

// The window level: the centre level, pulled towards the fast level as the
// threshold gain moves away from the centre.
template <bool fused> float windowLevel(const BandState& s, float g0, float gapBoost)
{
    float lo = 0.0f, hi = 1.0f;
    if (g0 < s.centreLevel) {
        const float r = g0 / s.centreLevel;
        hi = minSelect(1.122f * r, 1.0f) * minSelect(1.4142f * r, 1.0f);
        lo = (1.0f - hi) * s.fastLevel;
    } else if (g0 > 2.0f * s.centreLevel) {
        hi = 2.0f * s.centreLevel / maxSelect(2.0f * s.slowLevel, g0);
        lo = (1.0f - hi) * s.fastLevel;
    }
    const float gap = fused ? std::fma(gapBoost, s.slowLevel - s.fastLevel, s.fastLevel)
                            : s.fastLevel + (s.slowLevel - s.fastLevel) * gapBoost;
    const float Hc = maxSelect(minSelect(s.centreLevel, gap), s.fastLevel);
    return fused ? std::fma(Hc, hi, lo) : lo + Hc * hi;
}

// Transition analysis on four time scales (one four-lane vector, with the
// estimate instructions for roots and divisions): returns the dynamics
// measure d.
float transitionStep(const KernelAConstants& k, BandState& s, float x, float f)
{
    const Lane4 coef = Lane4::load(k.transitionCoef);
    const Lane4 keep = Lane4::splat(1.0f) - coef;
    const Lane4 X = Lane4::splat(x);
    const Lane4 P = coef * (X * X) + keep * Lane4::load(s.transitionPower);
    const Lane4 dev = (X - recipEstimate4(rsqrtEstimate4(P))) * Lane4::splat(f);
    const Lane4 square = coef * (P * P) + keep * Lane4::load(s.transitionPowerSquare);
    const Lane4 average = coef * P + keep * Lane4::load(s.transitionPowerAverage);
    const Lane4 spread = coef * (dev * dev) + keep * Lane4::load(s.transitionSpread);
    const Lane4 norm = max4(Lane4::splat(k.squaring) * recipEstimate4(rsqrtEstimate4(square))
                                + Lane4::splat(1.0f - k.squaring) * average,
                            Lane4::splat(1.0f));
    float rho[4];
    (spread * recipEstimate4(norm)).store(rho);
    (coef * X + keep * Lane4::load(s.transitionMean)).store(s.transitionMean);
    P.store(s.transitionPower);
    square.store(s.transitionPowerSquare);
    average.store(s.transitionPowerAverage);
    spread.store(s.transitionSpread);

    float d = minSelect(minSelect(3.0f * rho[0], 1.6666666f * rho[1]), rho[2]);
    const float m0 = s.transitionMean[0], m3 = s.transitionMean[3];
    const float closeness = (minSelect(m0, m3) + 1.0f) * armRecipEstimate(maxSelect(m0, m3) + 1.0f);
    s.transitionSimilarity = minSelect(s.transitionSimilarity + k.transitionRise, closeness);
    const float* pa = s.transitionPowerAverage;
    if (pa[0] > 1.05f * pa[1] || pa[1] > 1.1f * pa[2] || pa[2] > 1.2f * pa[3]) {
        d = d * minSelect(5.0f * (s.transitionSimilarity * s.transitionSimilarity), 1.0f);
    }
    return d;
}

}  // namespace

KernelADerived deriveKernelA(const KernelAConstants& k)
{
    KernelADerived dk;
    dk.invThreshold = 1.0f / k.threshold;
    dk.invBandWeight = 1.0f / k.bandWeight;
    dk.invWindowSpan = 1.0f / maxSelect(k.bandWeight - 1.0f, 0.00001f);
    dk.invInputGate = 1.0f / (k.inputGateHigh - k.inputGateLow);
    dk.invDynamicGate = 1.0f / (k.gateSlow - k.gateFreeze);
    dk.invDrop = 1.0f / (k.dropLevelStart - k.dropLevelEnd);
    dk.thresholdFloor = k.threshold / 16.0f;
    dk.centreShare = minSelect(2.0f * k.detectSpeed, 1.0f);
    dk.invRiseCeiling = 1.0f / k.riseCeiling;
    return dk;
}

template <bool leafOrder>
KernelASample analyseKernelASample(const KernelAConstants& k, const KernelADerived& dk,
                                   BandState& s, float x, float gIn)
{
    KernelASample a;
    const float T = k.threshold;
    a.W = windowLevel<leafOrder>(s, T / maxSelect(x, T), k.gapBoost);

    // Release factor: input gate, dynamic gate and gate mix.
    const float xr = x * dk.invThreshold;
    a.u = maxSelect((xr - k.inputGateLow) * dk.invInputGate, 0.0f) * gIn;
    a.u1 = minSelect(a.u, 1.0f);
    const float v = minSelect((a.W * xr - k.gateFreeze) * dk.invDynamicGate, 1.0f);
    const float mix = maxSelect(s.gateMix, 0.0f);
    const float open = leafOrder ? std::fma(maxSelect(v, 0.0f), 1.0f - mix, mix)
                                 : mix + maxSelect(v, 0.0f) * (1.0f - mix);
    a.f = maxSelect(minSelect(a.u1, open), 0.0f);

    a.d = transitionStep(k, s, x, a.f);

    // Drop protection: the speed factor.
    a.l = 1.0f - clampTo((a.W * xr - k.dropLevelEnd) * dk.invDrop, 0.0f, 1.0f);
    a.L = maxSelect(minSelect(k.dropLinkLevel, a.l), a.l * k.dropLinkScale);
    a.ks = (1.0f + a.L * (k.dropSpeedup - 1.0f)) * k.speedScale;
    return a;
}

template <bool leafOrder>
void kernelABlockStep(const KernelAConstants& k, const KernelADerived& dk, BandState& s,
                      KernelAChannelState& chs, float gain)
{
    const float m = chs.blockMin;
    const float oldMinAverage = s.blockGainMinAverage;
    if constexpr (leafOrder) {
        s.densityAverage = std::fma(1.0f - k.densityAverageCoef, s.densityAverage,
                                    k.densityAverageCoef * s.densityPeak);
        s.blockGainMinAverage = std::fma(1.0f - k.blockMinAverageCoef, s.blockGainMinAverage,
                                         k.blockMinAverageCoef * s.blockGainMin);
    } else {
        s.densityAverage = k.densityAverageCoef * s.densityPeak
            + (1.0f - k.densityAverageCoef) * s.densityAverage;
        s.blockGainMinAverage = k.blockMinAverageCoef * s.blockGainMin
            + (1.0f - k.blockMinAverageCoef) * s.blockGainMinAverage;
    }
    const float t = m / s.gainPeakHold;
    s.densityPeak = maxSelect(k.densityPeakDecay * s.densityPeak, oldMinAverage / t);
    s.blockGainMin = minSelect(t, k.blockMinRise * s.blockGainMin);
    s.gainPeakHold = maxSelect(k.gainPeakDecay * s.gainPeakHold, gain);
    const float z = maxSelect(1.0f - 8.0f / s.densityPeak, 0.0f)
        * maxSelect(s.densityPeak / s.densityAverage - 2.0f, 0.0f);
    const float y = 1.0f + 0.0625f * z;
    chs.densityAttackBoost = 1.0f - 1.0f / y;
    chs.densityWindowScale = y * dk.invWindowSpan;
    chs.blockMin = 1.0f;
}

template <bool leafOrder>
float finishKernelASample(const KernelAConstants& k, const KernelADerived& dk, BandState& s,
                          float f, float headroom)
{
    const bool fused = leafOrder;
    // Output: the gain curve read at the window position (index wraps at 2048).
    const float pos = s.windowPosition * k.gainTableScale * k.bandWeight;
    const int32_t whole = truncSatI32(pos);
    const float phi = pos - static_cast<float>(whole);
    const int32_t j = whole & 2047;
    const float fj = static_cast<float>(j);
    const float out = fused
        ? std::fma(k.gainTable[j], (1.0f - pos) + fj, (pos - fj) * k.gainTable[j + 1])
        : k.gainTable[j] * (1.0f - phi) + k.gainTable[j + 1] * phi;

    // Level estimates: weighted means in the inverse-power domain, moving
    // further as the release factor grows and the level nears the gate depth.
    const float gf = k.gateDepth * headroom;
    const float slowShare = minSelect(s.slowLevel / gf, 1.0f);
    const float a15 = fused ? (slowShare * slowShare) * (k.detectSpeed * f)
                            : slowShare * slowShare * f * k.detectSpeed;
    const float slowTarget = maxSelect(0.5f * s.fastLevel, headroom);
    s.slowLevel = maxSelect(
        inverseRoot((1.0f - a15) / (s.slowLevel * s.slowLevel) + a15 / (slowTarget * slowTarget)),
        k.gainFloor);
    s.centreLevel = fused
        ? std::fma(1.0f - dk.centreShare, s.centreLevel, dk.centreShare * s.slowLevel)
        : dk.centreShare * s.slowLevel + (1.0f - dk.centreShare) * s.centreLevel;
    const float o = minSelect(s.fastLevel / gf, 1.0f);
    s.gateOccupancy = fused
        ? std::fma(1.0f - k.sampleDuration, s.gateOccupancy, k.sampleDuration * o)
        : o * k.sampleDuration + (1.0f - k.sampleDuration) * s.gateOccupancy;
    const float fastShare = maxSelect((1.0f - s.gateOccupancy) * k.gateEscape, o);
    const float b16 = fused ? (fastShare * fastShare) * (k.detectSpeed * f)
                            : fastShare * fastShare * f * k.detectSpeed;
    s.fastLevel = maxSelect(
        inverseRoot((1.0f - b16) / (s.fastLevel * s.fastLevel) + b16 / (headroom * headroom)),
        k.gainFloor);
    return out;
}

template float finishKernelASample<false>(const KernelAConstants&, const KernelADerived&,
                                          BandState&, float, float);
template float finishKernelASample<true>(const KernelAConstants&, const KernelADerived&,
                                         BandState&, float, float);
template KernelASample analyseKernelASample<false>(const KernelAConstants&, const KernelADerived&,
                                                  BandState&, float, float);
template KernelASample analyseKernelASample<true>(const KernelAConstants&, const KernelADerived&,
                                                 BandState&, float, float);
template void kernelABlockStep<false>(const KernelAConstants&, const KernelADerived&, BandState&,
                                      KernelAChannelState&, float);
template void kernelABlockStep<true>(const KernelAConstants&, const KernelADerived&, BandState&,
                                     KernelAChannelState&, float);
