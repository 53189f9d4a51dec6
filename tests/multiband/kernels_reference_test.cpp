// Every cell of the kernel grid against a plain double-precision model of
// the gain law, written step by step from the law's description: random
// settings and signals, three overlapping frames per case, both channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "kernels_rig.h"

namespace quillon {

namespace {

// The model computes in single precision, as the law is stated; fused
// steps are fused where the law fuses them.
using Real = float;

// The state of one channel as the model keeps it.
struct ChannelModelState {
  // fastPrev holds the fast gain from the start of the previous call, which the burst detector
  // uses as its reference. The ramps run from a small step up to 1 and scale the release.
  Real slow = 1, fast = 1, fastPrev = 1, slowRamp = 1, fastRamp = 1;
  Real slowSum = 0, fastSum = 0, hold = 0, committed = 1, limit = 1, least = 1;
  // While restart is set, each limiter step overwrites least instead of lowering it, so the first
  // call leaves its last step's factor there. Later calls keep a running minimum.
  bool restart = true;
};

// The curve pointers lead into the tables of the gain computer under test, so the comparison
// covers how the tables are used, not how they are filled.
struct ModelInputs {
  KernelSwitches sw;
  KernelArgs args;
  KernelBlockWords block;
  const float *attack, *release, *fastAttack, *fastRelease, *ratio, *knee;
  Real ceiling, recovery, feedback, inertia, fastRatio, minimumDrop, distortion, rate;
  Real lookAheadMs;
  bool slope;
  int32_t defer, n, overlap;
};

// NaN fails both comparisons, so it becomes 1 just like zero, negative, tiny or huge gains.
Real valid(Real v) { return v >= 1e-11f && v < 1e5f ? v : 1.0f; }

Real curveGain(const ModelInputs& in, Real x) {
  x = std::max(x, 1.0f);
  const Real lo = in.args.kneeLow, hi = in.args.kneeHigh;
  // Tested before the low edge, so a knee of zero width uses the ratio table at the edge itself.
  // With threshold 3000 and x 6000, v is 64, and a ratio of 4 gives 0.5^0.75, about 0.595.
  if (x >= hi) {
    const Real v = in.args.threshold / x * 128.0f;
    // If threshold / x exceeds 1, the index stays at 128 and f grows past 1, which extends the
    // line through the last two entries.
    const int i = std::min(static_cast<int>(v), 128);
    const Real f = v - i;
    return (1 - f) * in.ratio[i] + f * in.ratio[i + 1];
  }
  if (x <= lo) return in.ratio[128];
  const Real v = x * 128.0f / hi;
  const int i = static_cast<int>(v) & 127;
  const Real f = v - i;
  return (1 - f) * in.knee[i] + f * in.knee[i + 1];
}

// w counts in 64ths of a gain ratio, so 128 means a factor of 2. The index stops at 638; beyond
// that the fraction exceeds 1 and the last segment is extended, which the caller can detect
// through fraction. The cap at 1e9 keeps the conversion to int in range.
Real tableAt(const float* t, Real w, Real* fraction, bool fused = false) {
  const int j = w <= 0 ? 0 : std::min(static_cast<int>(std::min(w, Real(1e9))), 638);
  *fraction = w - j;
  if (fused) return std::fma(*fraction, t[j + 1] - t[j], t[j]);
  return t[j] + *fraction * (t[j + 1] - t[j]);
}

// One follower sample: attack, or the release toward the held level's gain,
// then the drift with its cap.
void follow(const ModelInputs& in, bool slowFollower, Real level, Real held, Real& g, Real& ramp,
            Real& sum) {
  const KernelSwitches& s = in.sw;
  Real det = 1.0f;
  if (s.feedback == Feedback::One) det = g;
  // Mixed feedback moves the detector only part of the way to the current gain: 0.5 with g at 0.5
  // gives 0.75.
  if (s.feedback == Feedback::Mix) det = 1.0f + in.feedback * (g - 1.0f);
  const Real x = std::max(level, 1.0f);
  Real xa = x * det;
  // The detector input is scaled so that level times gain counts as no more than the ceiling.
  // Level 30000, g 0.5 and ceiling 10000 give b = 15000 and a scale of 2/3.
  if (slowFollower && s.limitFirst) {
    const Real b = x * g;
    xa = xa * std::min(b, in.ceiling) / b;
  }
  const Real target = curveGain(in, xa);
  // Taken before the ramp advances, so the first release sample after an attack is scaled by a
  // single rampStep.
  const Real clock = ramp;
  if (target < g) {
    Real fraction;
    Real next =
        g * tableAt(slowFollower ? in.attack : in.fastAttack, g / target * 64, &fraction, true);
    // Only past the end of the table can fraction exceed 1; the extended line could then carry the
    // gain below its target.
    if (fraction > 1 && next < target) next = target;
    g = next;
    ramp = std::min(static_cast<Real>(in.args.rampStep), 1.0f);
    sum = 0;
  } else {
    ramp = std::min(ramp + in.args.rampStep, 1.0f);
    if (s.recovery != Recovery::DriftOnly) {
      const Real peak = curveGain(in, std::max(held, 1.0f) * det);
      if (peak > g) {
        // Held levels under the gate slow the release, and quadratically, because the weight
        // enters squared: half the gate level leaves a quarter of the rate.
        const Real weight = std::min(in.args.gateReciprocal * held, 1.0f);
        const float* table = slowFollower ? in.release : in.fastRelease;
        const Real steady = slowFollower ? in.args.slowConstRelease : in.args.fastConstRelease;
        const Real accel = 1.0f + in.inertia * sum;
        Real fraction, inc;
        if (s.dynamic) {
          const Real to = in.block.dynamicToUnity, speed = in.block.dynamicSpeed;
          // With to at 0 the table sees peak / g, as in the plain law; with to at 1 it sees 1 / g,
          // the distance to unity. Speed blends in the constant rate, which the gate weight does
          // not touch.
          const Real u = to + (1 - to) / peak;
          const Real t = tableAt(table, 64.0f / (u * g), &fraction);
          inc = (accel * speed * t * weight * weight + (1 - speed) * steady) * clock;
        } else {
          inc = tableAt(table, peak / g * 64, &fraction) * (accel * clock * weight * weight);
        }
        // The gain stops at peak, but sum takes the whole increment, so inertia builds up even on
        // the sample that is capped.
        g = std::min(g * (1 + inc), peak);
        sum += inc;
      }
    }
  }
  // Drift also follows an attack sample. The two forms are equal on paper but round differently,
  // so each follower keeps its own.
  if (s.recovery != Recovery::ReleaseOnly) {
    if (slowFollower) {
      g = g + in.block.slowDrift * g;
    } else {
      g = g * (1 + in.block.fastDrift);
    }
    g = std::min(g, 1.0f);
  }
}

// The look-ahead envelope asks for a reduction, and recovery bounds the rise per sample; the held
// level then sets a floor. With ceiling 10000, 20000 ahead asks for 0.5, but 12500 held needs only
// 0.8, so q becomes 0.8.
Real limitStep(const ModelInputs& in, ChannelModelState& st, Real q, Real gain, Real ahead,
               Real held) {
  const Real first = std::min({in.ceiling / std::max(ahead * gain, 1.0f), 1.0f, in.recovery * q});
  const Real second = in.ceiling / std::max(held * gain, in.ceiling);
  q = std::max(first, second);
  st.least = st.restart ? std::min(q, 1.0f) : std::min(st.least, q);
  return q;
}

// One call of the model; x, level and held are the channel's rows.
void modelCall(const ModelInputs& in, ChannelModelState& st, std::vector<Real>& x,
               const std::vector<Real>& level, std::vector<Real>& held,
               std::vector<Real>& deferred) {
  const int n = in.n;
  const int hop = n - in.overlap;
  const Real startGain = valid(st.slow);
  const Real reference = valid(st.fastPrev);
  const Real fastStart = valid(st.fast);
  // Shifted on every call, after the old value was read, so the reference lags one call behind
  // fastStart.
  st.fastPrev = fastStart;
  std::vector<Real> ahead(n);
  // The decay is stated per sample at 44.1 kHz; the exponent keeps it the same per second at other
  // rates. At 48 kHz it is 0.91875.
  const Real c = std::pow(1.0f - in.distortion, 44100.0f / std::max(in.rate, 1.0f));
  Real e = 0;
  // Running backwards makes the envelope rise ahead of a peak and never lie below the level.
  for (int i = n - 1; i >= 0; --i) {
    e = std::max(std::fma(std::max(e - level[i], 0.0f), c - 1, e), level[i]);
    ahead[i] = e;
    held[i] = std::max(held[i], level[i]);
  }
  // e carries over from the backward pass, so the forward decay starts at ahead[0]; the two loops
  // cannot be swapped.
  for (int i = 0; i < n; ++i) {
    e = std::max(std::fma(std::max(e - level[i], 0.0f), c - 1, e), level[i]);
    held[i] = std::max(held[i], e);
  }
  std::vector<Real> weight(n, 0.0f), fastTrace(n, 0.0f);
  if (in.sw.fast) {
    Real s = fastStart, ramp = st.fastRamp, sum = st.fastSum, hold = st.hold;
    for (int i = 0; i < n; ++i) {
      // Saved before sample hop is processed, because the next frame starts there and runs the
      // overlap again.
      if (i == hop) st.fast = s, st.fastRamp = ramp, st.fastSum = sum, st.hold = hold;
      follow(in, false, level[i], held[i], s, ramp, sum);
      // A drop to 0.6 from a reference of 0.9 with minimumDrop 1.2 gives 0.9 / 0.72 - 1 = 0.25, so
      // d is 0.5.
      const Real d = 2 * std::clamp(reference / (in.minimumDrop * s) - 1, 0.0f, 0.5f);
      // The largest d is held until the fast gain climbs back toward startGain, which pulls the
      // hold down to 0.
      hold = std::max(std::min(std::max(hold, d), startGain / s - 1), 0.0f);
      weight[i] = std::max(hold - 0.1f, 0.0f) * 1.1111112f;
      fastTrace[i] = s;
    }
    if (hop == n) st.fast = s, st.fastRamp = ramp, st.fastSum = sum, st.hold = hold;
    // Spreads a burst's weight to earlier samples, so the whole fast trace must exist before the
    // slow loop blends it. With n 512 and overlap 256 it starts at 508, leaving the last samples
    // as they are.
    for (int j = n - 2 - in.overlap / 100; j >= 0; --j)
      weight[j] = std::max(weight[j], 0.9996f * weight[j + 1]);
  }
  const int N =
      in.sw.lookAhead ? std::max(static_cast<int>(in.lookAheadMs * 0.001f * in.rate + 0.5f), 0) : 0;
  const bool direct = !in.sw.lookAhead;
  Real g = startGain, ramp = st.slowRamp, sum = st.slowSum, q = st.limit, applied = 1;
  std::vector<Real> gains(n);
  auto commit = [&]() {
    st.slow = g;
    st.committed = hop > 0 ? applied : 1.0f;
    st.slowRamp = ramp;
    st.slowSum = sum;
    // With a real look-ahead the limiter runs in a later loop, which stores its own factor at
    // sample hop - 1.
    if (direct || N == 0) st.limit = q;
  };
  for (int i = 0; i < n; ++i) {
    if (i == hop) commit();
    follow(in, true, level[i], held[i], g, ramp, sum);
    // The min lets the fast follower only lower the gain. Weight 0.5, fast gain 0.4, ratio 1 and g
    // 0.8 give 0.6.
    applied =
        in.sw.fast
            ? std::min(g, std::fma(in.fastRatio, fastTrace[i] * weight[i], (1 - weight[i]) * g))
            : g;
    gains[i] = applied;
    if (direct || N == 0) {
      q = limitStep(in, st, q, applied, ahead[i], held[i]);
      if (direct)
        x[i] = x[i] * in.args.outputGain * applied * q;
      else
        deferred[i] = applied * q;
    }
  }
  if (hop == n || n == 0) commit();
  // Gain may fall by at most about 0.75 % per sample: a 0.5 pulls the sample before it down to
  // 0.50375. slopeForward bounds the rise the same way.
  auto slopeBack = [&](std::vector<Real>& a) {
    for (int k = n - 2; k >= 0; --k) a[k] = std::min(a[k], 1.0075f * a[k + 1]);
  };
  auto slopeForward = [&](const std::vector<Real>& a, std::vector<Real>& out) {
    Real v = n > 0 ? a[0] : 1;
    for (int i = 0; i < n; ++i) out[i] = v = std::min(a[i], 1.0075f * v);
  };
  if (in.sw.lookAhead && N != 0) {
    std::vector<Real> combined(n);
    for (int i = 0; i < n; ++i) {
      // Only the two end points are compared, not the gains between them; the last N samples look
      // at the frame's final gain.
      const Real f = std::min(gains[i], gains[std::min(i + N, n - 1)]);
      q = limitStep(in, st, q, f, ahead[i], held[i]);
      combined[i] = f * q;
      if (i == hop - 1) st.limit = q;
    }
    // On this path a deferred curve is stored without the slope limit, whereas with N at 0 it is
    // stored after it.
    if (in.defer) {
      deferred = combined;
    } else if (in.slope && n > 0) {
      slopeBack(combined);
      std::vector<Real> v(n);
      slopeForward(combined, v);
      for (int i = 0; i < n; ++i) x[i] *= in.args.outputGain * v[i];
    } else {
      for (int i = 0; i < n; ++i) x[i] *= in.args.outputGain * combined[i];
    }
  } else if (in.sw.lookAhead) {
    if (in.slope && n > 0) {
      slopeBack(deferred);
      std::vector<Real> v(n);
      slopeForward(deferred, v);
      if (in.defer)
        deferred = v;
      else
        for (int i = 0; i < n; ++i) x[i] *= in.args.outputGain * v[i];
    } else if (!in.defer) {
      for (int i = 0; i < n; ++i) x[i] *= in.args.outputGain * deferred[i];
    }
  }
  st.restart = false;
}

bool close(double expected, double actual, double tolerance) {
  // Below 1e-3 the tolerance becomes absolute, so values near zero do not fail on rounding. NaN
  // compares false and fails.
  return std::fabs(expected - actual) <= tolerance * std::max(std::fabs(expected), 1e-3);
}

TEST(MultibandKernels, EveryCellFollowsTheModel) {
  // One seeded generator feeds every case in sequence, so adding or removing a draw changes all
  // the cases after it.
  std::mt19937 random(20261218u);
  auto uniform = [&](float a, float b) {
    return std::uniform_real_distribution<float>(a, b)(random);
  };
  int32_t worstCell = -1;
  double worst = 0.0;
  for (int32_t cell = 0; cell < kKernelGridCells; ++cell) {
    const KernelSwitches sw = kKernelGrid[static_cast<size_t>(cell)].switches;
    for (int32_t trial = 0; trial < 3; ++trial) {
      const int32_t n = trial == 2 ? 1024 : 512;
      // The hops are 256 of 512, the full 512, and 256 of 1024; the full hop exercises the state
      // saves after the loops.
      const int32_t overlap = trial == 0 ? n / 2 : (trial == 1 ? 0 : 3 * n / 4);
      KernelRig rig(n, overlap);
      DynamicsBandSettings& b = rig.band();
      CompressorSettings& h = rig.settings();
      b.feedback = sw.feedback == Feedback::Zero  ? 0.0f
                   : sw.feedback == Feedback::One ? 1.0f
                                                  : 0.5f;
      h.continuousRelease = sw.recovery == Recovery::ReleaseOnly ? 0.0f
                            : sw.recovery == Recovery::DriftOnly ? 1.0f
                                                                 : uniform(0.1f, 0.9f);
      const int32_t path = trial;  // look-ahead time, slope only, or deferred
      // In look-ahead cells, trial 0 has a delay without slope limit, trial 1 a slope limit
      // without delay, and trial 2 has both and defers the gain.
      h.lookAheadTime = sw.lookAhead && path != 1 ? uniform(0.5f, 4.0f) : 0.0f;
      h.gainSlopeLimit = sw.lookAhead && path >= 1 ? 1 : 0;
      const int32_t defer = sw.lookAhead && path == 2 ? 1 : 0;
      h.fastAttackEnabled = sw.fast ? 1 : 0;
      // The cell's D column (the instance of a C = 1 cell is built without
      // it: there is no release step for it to change).
      const bool dynamic = (cell & 2) != 0;
      h.dynamicReleaseSpeed = dynamic ? uniform(0.3f, 0.9f) : 1.0f;
      h.dynamicReleaseTo0dB = dynamic ? uniform(0.0f, 0.8f) : 0.0f;
      b.limitBeforeCompress = sw.limitFirst ? 1 : 0;
      b.ratio = uniform(1.5f, 8.0f);
      b.knee = uniform(0.0f, 10.0f);
      b.threshold = uniform(1000.0f, 5000.0f);
      b.limit = uniform(6000.0f, 20000.0f);
      b.gateLevel = uniform(0.0f, 2000.0f);
      b.attackMs = uniform(0.2f, 20.0f);
      b.releaseMs = uniform(20.0f, 300.0f);
      h.attackGamma = uniform(0.5f, 2.0f);
      h.releaseGamma = uniform(0.5f, 2.0f);
      h.releaseInertia = uniform(0.0f, 2.0f);
      h.softReleaseStart = uniform(0.0f, 5.0f);
      h.fastAttackTime = uniform(0.05f, 1.0f);
      h.fastReleaseSpeedup = uniform(1.0f, 4.0f);
      h.fastAttackRatio = uniform(0.5f, 1.0f);
      h.burstMinimumDrop = uniform(1.0f, 1.5f);
      h.limiterAttackDistortion = uniform(0.001f, 0.05f);
      h.limiterMaxRelease = uniform(10.0f, 100.0f);
      rig.prepare();
      // Without this check, settings that select another cell would leave the model describing a
      // different kernel from the one run.
      ASSERT_EQ(kernelCell(kernelFeatures(h, defer)), cell) << "settings reach the cell";

      ModelInputs in{};
      in.sw = sw;
      in.args = rig.gc->kernelArgs();
      in.block = rig.gc->kernelBlock;
      in.attack = rig.gc->attackCurve;
      in.release = rig.gc->releaseCurve;
      in.fastAttack = rig.gc->fastAttackCurve;
      in.fastRelease = rig.gc->fastReleaseCurve;
      in.ratio = rig.gc->ratioCurve;
      in.knee = rig.gc->kneeCurve;
      in.ceiling = b.limit;
      in.recovery = rig.gc->limiterRelease;
      in.feedback = b.feedback;
      in.inertia = h.releaseInertia;
      in.fastRatio = h.fastAttackRatio;
      in.minimumDrop = h.burstMinimumDrop;
      in.distortion = h.limiterAttackDistortion;
      // Must equal the rig's default sample rate, since the constructor is called without one.
      in.rate = 48000.0;
      in.lookAheadMs = h.lookAheadTime;
      in.slope = h.gainSlopeLimit != 0;
      in.defer = defer;
      in.n = n;
      in.overlap = overlap;

      // The state lives through all three frames, so an error in what a call hands on shows up in
      // the next.
      ChannelModelState model[2];
      for (int32_t frame = 0; frame < 3; ++frame) {
        for (int32_t ch = 0; ch < 2; ++ch) {
          std::vector<Real> x(n), level(n), held(n), deferred(n, 0.0f);
          // Level: a quiet bed with loud bursts; signal: a sign pattern
          // scaled by the level.
          for (int32_t i = 0; i < n; ++i) {
            // In frame 0, channel 0, samples 150 to 299 and 600 to 749 are loud; the offsets move
            // the bursts across the hop point in other frames.
            const bool loud = ((i + 97 * frame + 31 * ch) / 150) % 3 == 1;
            const float v = loud ? uniform(5000.0f, 30000.0f) : uniform(0.0f, 3000.0f);
            rig.row(rig.level, ch)[i] = v;
            // May fall below the level, which makes the step that raises held to the level matter.
            rig.row(rig.held, ch)[i] = v * uniform(0.5f, 1.2f);
            rig.row(rig.signal, ch)[i] = (i & 1 ? v : -v);
            x[i] = rig.row(rig.signal, ch)[i];
            level[i] = v;
            held[i] = rig.row(rig.held, ch)[i];
          }
          modelCall(in, model[ch], x, level, held, deferred);
          rig.run(cell, ch, defer);
          const KernelChannelWords& w = rig.gc->kernelWords[ch];
          const double tolerance = 1e-5;
          auto check = [&](double expected, double actual, const char* what, int32_t i) {
            const double e = std::fabs(expected - actual) / std::max(std::fabs(expected), 1e-3);
            if (e > worst) worst = e, worstCell = cell;
            EXPECT_TRUE(close(expected, actual, tolerance))
                << multibandKernelName(cell) << " trial " << trial << " frame " << frame
                << " channel " << ch << " " << what << " " << i << ": " << expected << " vs "
                << actual;
            return close(expected, actual, tolerance);
          };
          // The state is checked first, and the chain stops at the first mismatch, which keeps the
          // output to one failure.
          bool ok = check(model[ch].slow, w.slowGain, "band gain", -1) &&
                    check(model[ch].committed, w.committedGain, "committed gain", -1) &&
                    check(model[ch].limit, rig.gc->hopGain[ch], "limit factor", -1) &&
                    check(model[ch].least, rig.gc->minGain[ch].load(), "least limit factor", -1);
          if (sw.fast) ok = ok && check(model[ch].fast, w.fastGain, "fast gain", -1);
          const bool applies = defer == 0;
          for (int32_t i = 0; ok && i < n; ++i) {
            ok = applies ? check(x[i], rig.row(rig.signal, ch)[i], "sample", i)
                         : check(deferred[i], rig.gc->gainCurve[ch][i], "deferred gain", i);
          }
          // Ends the whole test, so the properties below are recorded only when every cell has
          // passed.
          if (!ok) return;
        }
      }
    }
  }
  RecordProperty("worst_relative_error", std::to_string(worst));
  RecordProperty("worst_cell", worstCell);
}

}  // namespace

}  // namespace quillon
