/*
 * Recovers data bits from a biphase signal, one call of process per block. Two phase-locked
 * clocks, one fed with the signal and one with its square, combine into a single bit phase; a sine
 * at that phase weights the samples, and each sign change of it closes a half-bit. At the block's
 * end the lock check and then the pairing check judge the half-bits gathered, before the bits are
 * written and the count is cut to what waits. Clocks, power and lock score carry on across blocks.
 */
#include "mpx_ip/rds_stream.h"

#include <cmath>
#include <mutex>

#include "mpx_ip/coding/bit_writer.h"
#include "mpx_ip/tessel_config.h"
#include "runtime/carrier_table.h"

namespace quillon {

namespace {

constexpr int32_t kTableSize = 4096;

struct SinCos {
  float s, c;
};

// sin and cos of 2 pi i / 4096, and the carrier table the matched filter
// reads, built once.
const SinCos* sinCosTable() {
  static SinCos table[kTableSize];
  static std::once_flag once;
  std::call_once(once, [] {
    for (int32_t i = 0; i < kTableSize; ++i) {
      const double a = 2.0 * M_PI * i / kTableSize;
      table[i] = {static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a))};
    }
    if (carrierSineTable[kTableSize / 4][0] != 1.0f) buildCarrierSineTable();
  });
  return table;
}

// The table entry at phase x (cycles) with linear interpolation towards
// the next entry (the last towards the first).
template <class Read>
float interpolate(float x, Read read) {
  const float u = x * static_cast<float>(kTableSize);
  const auto whole = static_cast<int32_t>(u);
  const float t = u - static_cast<float>(whole);
  const int32_t i = whole & (kTableSize - 1);
  const int32_t j = (i + 1) & (kTableSize - 1);
  return read(i) + t * (read(j) - read(i));
}

float fraction(float x) { return x - std::floor(x); }

}  // namespace

RdsStream::RdsStream(TesselConfig* config) : config(config) { sinCosTable(); }

// Clocks, power and lock score stay, so a locked stream needn't earn its lock again.
void RdsStream::restartBits() {
  integral = 0.0f;
  previousWeight = 0.0f;
  halfBitCount = 0;
  alignment = 0;
  shiftedBlocks = 0;
}

void RdsStream::advance(Clock& c, float u) {
  const SinCos* table = sinCosTable();
  c.i += u * interpolate(c.phase, [table](int32_t i) { return table[i].s; });
  c.q += u * interpolate(c.phase, [table](int32_t i) { return table[i].c; });
  // The previous sample's wrap set the flag, so one sample past the wrap still counts to the
  // finished cycle. The sums cover the last 64 cycles.
  if (c.completed) {
    // Folded to a positive I: the clock follows the phase modulo a half.
    if (c.i < 0.0f) {
      c.i = -c.i;
      c.q = -c.q;
    }
    c.sumI += c.i - c.ringI[c.index];
    c.sumQ += c.q - c.ringQ[c.index];
    c.ringI[c.index] = c.i;
    c.ringQ[c.index] = c.q;
    c.index = (c.index + 1) % 64;
    c.i = c.q = 0.0f;
    c.completed = false;
  }
  // Pulls the phase by at most 2^-18 cycle per sample, whatever the signal's level; the small
  // addend avoids 0 / 0 in silence.
  c.phase += 3.814697265625e-06f * c.sumQ / (std::sqrt(c.sumI * c.sumI + c.sumQ * c.sumQ) + 1e-06f);
  if (c.phase >= 1.0f) {
    c.phase -= 1.0f;
    c.completed = true;
  }
}

// The matched filter's phase from the two clocks.
float RdsStream::matchedPhase() const {
  // Clock 1 gives the fine phase but turns twice per bit; clock 0 picks the quarter turn. Phases
  // 0.3 and 0.5 give h = 0.625 and d = 0.8, rounded down to 0.75; the sum 1.375 leaves 0.375. When
  // clock 1 wraps, h falls and the rounded part rises by a half, so the result doesn't jump.
  const float h = (clocks[1].phase + 0.75f) / 2.0f;
  const float d = clocks[0].phase + 1.125f - h;
  return fraction(std::floor(d * 4.0f) / 4.0f + h);
}

void RdsStream::lockCheck(int32_t n) {
  const float expected = 2.0f * static_cast<float>(n) * increment;
  const int32_t c = halfBitCount;
  int32_t score = -4;
  countedAsRds = false;
  // With 24 half-bits expected, 22 to 28 pass.
  if (c >= static_cast<int32_t>(expected - 1.5f)) {
    float mean = 0.0f;
    for (float a : amplitudes) mean += a;
    mean /= 32.0f;
    float spread = 0.0f;
    for (float a : amplitudes) spread += std::fabs(a - mean);
    spread /= 32.0f;
    if (spread / std::max(mean, 0.01f) < 0.577f && c <= static_cast<int32_t>(expected + 4.5f)) {
      score = 1;
      countedAsRds = true;
    }
  }
  // From full lock 96 bad blocks in a row unlock; from the bottom it takes 384 good ones to lock.
  lockScore += score;
  if (lockScore > 191) {
    lockScore = 192;
    locked = true;
  } else if (lockScore < -191) {
    lockScore = -192;
    locked = false;
  }
}

void RdsStream::pairingChecks() {
  if (halfBitCount >= 2) {
    // The weight changes sign in mid-bit as the biphase signal does, so both halves of a bit
    // integrate to the same sign and the right pairing has more equal pairs. A tie keeps the
    // alignment.
    int32_t e0 = 0, e1 = 0;
    for (int32_t j = 0; j + 1 < halfBitCount; j += 2) e0 += halfBits[j] == halfBits[j + 1];
    for (int32_t j = 1; j + 1 < halfBitCount; j += 2) e1 += halfBits[j] == halfBits[j + 1];
    if (e1 > e0) alignment = 1;
    if (e1 < e0) alignment = 0;
  }
  if (alignment != 1) return;
  if (++shiftedBlocks < 7) return;
  const bool logging = config && loggingOn(*config);
  if (locked) {
    if (logging) config->logger.log(TesselLogger::kWarning, "%s", "RDS encoder: bits shifted");
  } else if (!countedAsRds && power > 1.25e-05f && !suppressed) {
    // Each such block nets 99, so the 304th in a row starts the suppression, which lasts until the
    // counter has run down.
    warningCounter += 100;
    if (warningCounter > 30000) {
      suppressed = true;
      if (logging) {
        config->logger.log(TesselLogger::kWarning, "%s",
                           "There appears to be non-RDS data in the RDS frequency range. Too "
                           "many warnings shown, suppressing this for some time.");
      }
    } else if (logging) {
      config->logger.log(TesselLogger::kWarning, "%s",
                         "There appears to be non-RDS data in the RDS frequency range");
    }
  }
  if (warningCounter > 0) {
    --warningCounter;
  } else {
    suppressed = false;
  }
}

int32_t RdsStream::process(const EncoderInputFrame* frames, int32_t n, int32_t k, uint8_t* out,
                           bool* present, bool multiStream) {
  const float threshold = k == 0 ? 1.25e-05f : 6.25e-06f;
  for (int32_t s = 0; s < n; ++s) {
    const float x = frames[s].data[k];
    power = 0.9999f * power + 0.0001f * (x * x);
    clocks[0].phase += increment;
    clocks[1].phase += 2.0f * increment;
    advance(clocks[0], x);
    advance(clocks[1], x * x);
    // The clocks have already advanced, so they keep tracking while a weak signal yields no
    // half-bits.
    if (power < threshold) continue;
    const float theta = matchedPhase();
    const float w = interpolate(theta, [](int32_t i) { return carrierSineTable[i][0]; });
    if ((w < 0.0f) != (previousWeight < 0.0f)) {
      if (halfBitCount < 4096) halfBits[halfBitCount++] = integral > 0.0f ? 1 : 0;
      amplitudes[amplitudeIndex] = std::fabs(integral);
      amplitudeIndex = (amplitudeIndex + 1) % 32;
      integral = 0.0f;
    }
    integral += x * w;
    previousWeight = w;
  }
  lockCheck(n);
  pairingChecks();
  // The bits: the first half of each pair; an odd half-bit waits.
  BitWriter writer;
  writer.reset(out);
  const int32_t phaseBits = multiStream ? 10 : 16;
  // Holds the place of the status byte and phase, which are filled in once the bits are counted.
  writer.write(0, 8 + phaseBits);
  int32_t bits = 0;
  bool carried = false;
  if (locked) {
    int32_t j = alignment;
    for (; j + 1 < halfBitCount; j += 2) {
      writer.write(halfBits[j], 1);
      if (bitListener) bitListener(halfBits[j], listenerContext);
      ++bits;
    }
    // Five half-bits at alignment 0 give bits from 0 and 2; number 4 moves to the front to await
    // its partner.
    carried = j < halfBitCount;
    if (carried) halfBits[0] = halfBits[j];
    halfBitCount = carried ? 1 : 0;
  } else {
    halfBitCount = 0;
  }
  // The clock phase at the next sample, and whether a boundary falls
  // before it.
  const float theta = matchedPhase();
  const float next = std::min(1.0f, std::max(0.0f, fraction(theta + increment)));
  const float scale = multiStream ? 1024.0f : 65536.0f;
  const auto q = static_cast<uint32_t>(0.5f + scale * next);
  const float quantised = static_cast<float>(q) / scale;
  // Set when the phase passes 0 or a half before the next sample, as from 0.499 to 0.505.
  const bool boundary = (quantised <= 0.2f && theta >= 0.8f) || (theta < 0.5f && quantised >= 0.5f);
  out[0] = static_cast<uint8_t>((carried ? 0x80 : 0) | (boundary ? 0x40 : 0) | (bits & 63));
  // Rounding can reach full scale, 1024 or 65536, which the mask turns into 0.
  const uint32_t field = q & ((1u << phaseBits) - 1);
  if (multiStream) {
    out[1] = static_cast<uint8_t>(field >> 2);
    // The low six bits of the next byte already hold the first data bits and must survive.
    out[2] = static_cast<uint8_t>((out[2] & 0x3F) | ((field & 3) << 6));
  } else {
    out[1] = static_cast<uint8_t>(field >> 8);
    out[2] = static_cast<uint8_t>(field);
  }
  if (present) *present = locked;
  return writer.bytes();
}

}  // namespace quillon
