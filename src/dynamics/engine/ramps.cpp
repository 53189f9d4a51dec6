#include "dynamics/ramps.h"

#include "dynamics/engine.h"

namespace quillon {

namespace {

// Weights (S - k) / S and k / S: exact in float for these steps.
template <int S>
struct RampWeights {
  float down[S];
  float up[S];
  constexpr RampWeights() : down(), up() {
    for (int k = 0; k < S; ++k) {
      down[k] = float(S - k) / float(S);
      up[k] = float(k) / float(S);
    }
  }
};

template <int S>
inline constexpr RampWeights<S> rampWeights{};

// Centred rule, both forms (they give the same bits): ramps from the last
// down to the first. Ramp i starts at sample S*i - S/2 >= i, so it never
// overwrites a control point that a later (lower) ramp reads.
template <int S>
void centred(int n, int m, float* buf, float p0, float plast) {
  constexpr int H = S / 2;
  const RampWeights<S>& w = rampWeights<S>;
  for (int i = m - 1; i >= 1; --i) {
    const float L = buf[i - 1], R = buf[i];
    float* out = buf + S * i - H;
    for (int k = 0; k < S; ++k) out[k] = L * w.down[k] + R * w.up[k];
  }
  for (int k = 0; k < H; ++k) buf[k] = p0;
  for (int k = n - H; k < n; ++k) buf[k] = plast;
}

// Both forms of the minimum-preserving rule (they give the same bits).
// Block j starts at sample 16*j > j + 1, past every point still to be read.
void minimumPreserving(int m, float* buf, float p0) {
  const RampWeights<16>& w = rampWeights<16>;
  for (int j = m - 1; j >= 1; --j) {
    const float a = buf[j - 1] < buf[j] ? buf[j - 1] : buf[j];
    const float b = buf[j] < buf[j + 1] ? buf[j] : buf[j + 1];
    for (int k = 0; k < 16; ++k) buf[16 * j + k] = a * w.down[k] + b * w.up[k];
  }
  for (int k = 0; k < 16; ++k) buf[k] = p0;
}

}  // namespace

void expandGainRamps16(int n, int m, float* b, float p0, float pl) { centred<16>(n, m, b, p0, pl); }
void expandGainRamps16C(int n, int m, float* b, float p0, float pl) {
  centred<16>(n, m, b, p0, pl);
}
void expandGainRamps8(int n, int m, float* b, float p0, float pl) { centred<8>(n, m, b, p0, pl); }
void expandGainRamps8B(int n, int m, float* b, float p0, float pl) { centred<8>(n, m, b, p0, pl); }
void expandGainRamps4(int n, int m, float* b, float p0, float pl) { centred<4>(n, m, b, p0, pl); }
void expandGainRamps4B(int n, int m, float* b, float p0, float pl) { centred<4>(n, m, b, p0, pl); }
void expandGainRampsMin16(int m, float* b, float p0) { minimumPreserving(m, b, p0); }
void expandGainRamps16B(int m, float* b, float p0) { minimumPreserving(m, b, p0); }

void expandGainRamps2B(int n, int m, float* buf, float p0, float plast) {
  for (int i = m - 1; i >= 1; --i) {
    const float L = buf[i - 1], R = buf[i];
    buf[2 * i - 1] = L;
    buf[2 * i] = (L + R) / 2.0f;
  }
  buf[0] = p0;
  buf[n - 1] = plast;
}

void expandGainRamps2(int n, int m, float* buf, float p0, float plast) {
  // Two ramps (four samples) per step, down to ramp 2; then the head:
  // samples 0 and 1 hold P0, sample 2 is the midpoint of P0 and P1, as in
  // the plain form (an even m leaves it to the head, an odd m wrote it).
  const float p1 = m >= 2 ? buf[1] : p0;
  for (int i = m - 1; i >= 2; i -= 2) {
    const float a = buf[i - 2], b = buf[i - 1], c = buf[i];
    buf[2 * i - 3] = a;
    buf[2 * i - 2] = (a + b) / 2.0f;
    buf[2 * i - 1] = b;
    buf[2 * i] = (b + c) / 2.0f;
  }
  buf[0] = buf[1] = p0;
  if (n > 2) buf[2] = (p0 + p1) / 2.0f;
  buf[n - 1] = plast;
}

void expandEngineGainRamps(const DynamicsEngine* e, float* buf, int n, bool vectorForms) {
  const int S = e->rateFactor;
  if (e->mode == 7 && S == 16) {
    const int m = n / 16;
    if (m < 1) return;
    buf[m] = buf[m - 1];
    if (vectorForms)
      expandGainRampsMin16(m, buf, buf[0]);
    else
      expandGainRamps16B(m, buf, buf[0]);
    return;
  }
  using Member = void (*)(int, int, float*, float, float);
  Member member = nullptr;
  switch (S) {
    case 16:
      member = vectorForms ? expandGainRamps16 : expandGainRamps16C;
      break;
    case 8:
      member = vectorForms ? expandGainRamps8 : expandGainRamps8B;
      break;
    case 4:
      member = vectorForms ? expandGainRamps4 : expandGainRamps4B;
      break;
    case 2:
      member = vectorForms ? expandGainRamps2 : expandGainRamps2B;
      break;
    default:
      break;
  }
  if (member && e->mode != 7) {
    const int m = n / S;
    if (m >= 1) member(n, m, buf, buf[0], buf[m - 1]);
    return;
  }
  for (int i = n - 1; i >= 1; --i) buf[i] = buf[i >> e->rateShift];
}

void expandBandGainRamps(const DynamicsEngine* e, float* buf, int n, bool vectorForms) {
  if (!e->reducedRate) return;
  expandEngineGainRamps(e, buf, n, vectorForms);
}

}  // namespace quillon
