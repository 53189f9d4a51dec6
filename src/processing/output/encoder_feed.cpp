#include "processing/output/encoder_feed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/aligned.h"
#include "processing/block_order.h"
#include "processing/path_layout.h"

namespace {

constexpr int32_t kMarkFeedIn = 97, kMarkFeedOut = 98;
constexpr float kPilotHz = 19000.0f;
constexpr float kChannelScale = 1.0f / 8192.0f;      // 2^-13
constexpr float kCorrectionScale = 1.0f / 16384.0f;  // 2^-14

// acc[k] = acc[k + h] + s[k] w[k] below m, s[k] w[k] from m to l.
void overlapAdd(float* acc, const float* s, const float* w, int32_t h, int32_t m, int32_t l) {
  for (int32_t k = 0; k < l; ++k) {
    const float x = s ? s[k] * (w ? w[k] : 1.0f) : 0.0f;
    acc[k] = k < m ? acc[k + h] + x : x;
  }
}

double wrapPhase(double phi, double cycles) {
  phi = std::fmod(phi, cycles);
  return phi < 0.0 ? phi + cycles : phi;
}

// Writes k frames; the frames that do not fit are dropped and counted.
void writeRing(EncoderInputRing& r, const EncoderInputFrame* frames, int32_t k) {
  const uint64_t w = r.written.load(std::memory_order_relaxed);
  const uint64_t free = r.taken.load(std::memory_order_acquire) + kEncoderRingFrames - w;
  const int32_t n = static_cast<int32_t>(std::min<uint64_t>(free, static_cast<uint64_t>(k)));
  const int32_t at = static_cast<int32_t>(w % kEncoderRingFrames);
  const int32_t first = std::min(n, kEncoderRingFrames - at);
  std::memcpy(r.frames + at, frames, sizeof(EncoderInputFrame) * first);
  std::memcpy(r.frames, frames + first, sizeof(EncoderInputFrame) * (n - first));
  r.written.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
  if (n < k) ++r.overflows;
  pthread_mutex_lock(&r.lock);
  r.pending += n;
  pthread_mutex_unlock(&r.lock);
  pthread_cond_broadcast(&r.ready);
}

// Writes the requested flags message (see EncoderFlagRequest).
void sendFlags(EncoderFlagRequest& request, EncoderControlMessage& m) {
  const int32_t count = request.count.exchange(0, std::memory_order_acq_rel);
  if (count < 1) return;
  if (count != 1 && m.state.load(std::memory_order_acquire) != 0) return;
  uint8_t flags = 0;
  for (int32_t k = 0; k < 8; ++k) flags = static_cast<uint8_t>(flags << 1 | (request.flags[k] ? 1 : 0));
  m.flags = flags;
  m.code = kEncoderFlagsMessage;
  m.word = count == 1 ? 1 : 0;
  m.spare = 0;
  m.state.store(3, std::memory_order_release);
}

}  // namespace

EncoderInputRing::EncoderInputRing() {
  frames = static_cast<EncoderInputFrame*>(alignedAllocOrDie(sizeof(EncoderInputFrame) * kEncoderRingFrames));
  std::memset(frames, 0, sizeof(EncoderInputFrame) * kEncoderRingFrames);
  pthread_mutex_init(&lock, nullptr);
  pthread_cond_init(&ready, nullptr);
}

EncoderInputRing::~EncoderInputRing() {
  pthread_cond_destroy(&ready);
  pthread_mutex_destroy(&lock);
  alignedFree(frames);
}

int32_t EncoderInputRing::read(EncoderInputFrame* out, int32_t max) {
  const uint64_t r = taken.load(std::memory_order_relaxed);
  const uint64_t available = written.load(std::memory_order_acquire) - r;
  const int32_t n = static_cast<int32_t>(std::min<uint64_t>(available, static_cast<uint64_t>(max)));
  for (int32_t i = 0; i < n; ++i) out[i] = frames[(r + static_cast<uint64_t>(i)) % kEncoderRingFrames];
  taken.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
  pthread_mutex_lock(&lock);
  pending -= n;
  pthread_mutex_unlock(&lock);
  return n;
}

void EncoderInputRing::reset() {
  written.store(0);
  taken.store(0);
  pending = 0;
}

EncoderFeed::EncoderFeed(int32_t maxFrameSize) : capacity(8 * maxFrameSize) {
  for (float*& a : accumulators) a = allocZeroedFloats(static_cast<size_t>(capacity));
}

EncoderFeed::~EncoderFeed() {
  for (float* a : accumulators) alignedFree(a);
}

bool encoderTakesRate(int32_t rate) {
  static constexpr int32_t kRates[] = {96000, 48000, 38400, 192000, 153600, 76800};
  return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

void feedEncoder(EncoderFeed& f, const EncoderBlock& b) {
  const int32_t rate = static_cast<int32_t>(b.compositeRate);
  const int32_t l = 4 * b.n, h = 4 * (b.n - b.overlap);
  if (!f.ring || !encoderTakesRate(rate) || 2 * l > f.capacity || h <= 0) return;
  if (b.order) b.order->waitStage(b.slot, kMarkFeedIn, kMarkFeedIn, 0);
  const int32_t m = std::max(h, 4 * b.overlap);
  overlapAdd(f.accumulators[0], b.x0, b.w, h, m, l);
  overlapAdd(f.accumulators[1], b.x1, b.w, h, m, l);
  overlapAdd(f.accumulators[2], f.correction, b.w, h, m, l);

  // The composite generator's pilot is the reference: a small drift bends
  // the reported pilot over the block, a jump (a reset) is taken as is.
  const double rc = b.compositeRate;
  const double pilotEnd = f.pilotGiven ? f.pilotEnd : f.feedPhase + (l - 1) * kPilotHz / rc;
  double e = std::fmod(pilotEnd - f.feedPhase - (l - 1) * kPilotHz / rc, 1.0);
  if (e > 0.5) e -= 1.0;
  if (e < -0.5) e += 1.0;
  if (std::fabs(e) > 0.4) e = 0.0;
  const double pilotHz = kPilotHz + rc * e / l;
  const float lambda = f.pilotLevelOn ? f.pilotLevelPercent * 0.01f : 0.0f;
  const double step = kPilotHz / rc;

  EncoderInputFrame frames[kEncoderChunk];
  for (int32_t i0 = 0; i0 < h; i0 += kEncoderChunk) {
    const int32_t count = std::min(kEncoderChunk, h - i0);
    double phase = wrapPhase(pilotEnd - (l - 1 - i0) * pilotHz / rc, 4.0);
    for (int32_t j = 0; j < count; ++j) {
      const int32_t k = i0 + j;
      EncoderInputFrame& fr = frames[j];
      fr.channel0 = f.accumulators[0][k] * kChannelScale;
      fr.channel1 = f.accumulators[1][k] * kChannelScale;
      fr.correction = f.accumulators[2][k] * kCorrectionScale;
      fr.pilotPhase = static_cast<float>(phase);
      fr.reserved = 0.0f;
      for (int32_t d = 0; d < 4; ++d) fr.data[d] = f.data[d] ? f.data[d][k] : 0.0f;
      phase += step;
      if (phase >= 4.0) phase -= 4.0;
    }
    writeRing(*f.ring, frames, count);
    sendFlags(f.flagRequest, f.ring->control);
  }
  if (lambda >= 0.01f) {
    f.ring->pilotScale = std::min(1.0f, lambda * 5.5555553f);
    f.ring->pilotLevel = lambda;
  }
  f.feedPhase = static_cast<float>(wrapPhase(pilotEnd - (l - 1 - h) * pilotHz / rc, 4.0));
  if (b.order) b.order->signalStage(b.slot, kMarkFeedOut, 0);
}
