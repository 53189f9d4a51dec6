#include "processing/output/encoder_feed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dsp/aligned.h"
#include "processing/chain/audio_source.h"
#include "processing/path_layout.h"
#include "runtime/block_order.h"

namespace quillon {

namespace {

// Block-order marks of the feed, late in the block (see BlockMark):
constexpr int32_t kMarkFeedIn = 97;   // the accumulators, the pilot phase and the frame ring
constexpr int32_t kMarkFeedOut = 98;  // set when the block has left the feed
constexpr float kPilotHz = 19000.0f;
constexpr float kChannelScale = 1.0f / 8192.0f;      // 2^-13
constexpr float kCorrectionScale = 1.0f / 16384.0f;  // 2^-14

// acc[k] = acc[k + h] + s[k] w[k] below m, s[k] w[k] from m to l.
void shiftAndAddWindowed(float* acc, const float* s, const float* w, int32_t h, int32_t m,
                         int32_t l) {
  for (int32_t k = 0; k < l; ++k) {
    const float x = s ? s[k] * (w ? w[k] : 1.0f) : 0.0f;
    acc[k] = k < m ? acc[k + h] + x : x;
  }
}

double wrapPhase(double phi, double cycles) {
  phi = std::fmod(phi, cycles);
  return phi < 0.0 ? phi + cycles : phi;
}

// Writes k frames; the frames that do not fit are written as
// far as they go, then the source and its rings start over.
void writeFrames(AudioSourceSink& src, EncoderInputRing& r, const EncoderInputFrame* frames,
                 int32_t k, float lambda) {
  src.resetOnRateChange();
  const uint64_t w = r.written.load(std::memory_order_relaxed);
  const uint64_t free = r.taken.load(std::memory_order_acquire) + kEncoderRingFrames - w;
  const int32_t n = static_cast<int32_t>(std::min<uint64_t>(free, static_cast<uint64_t>(k)));
  const int32_t at = static_cast<int32_t>(w % kEncoderRingFrames);
  const int32_t first = std::min(n, kEncoderRingFrames - at);
  std::memcpy(r.frames + at, frames, sizeof(EncoderInputFrame) * first);
  std::memcpy(r.frames, frames + first, sizeof(EncoderInputFrame) * (n - first));
  r.written.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
  if (n < k) {
    ++r.overflows;
    src.reportBufferTooFull(static_cast<uint32_t>(k), static_cast<uint32_t>(n));
    src.logError("Input buffer full, resetting buffers in audiosource");
    src.reset();
    src.clearRings();
    return;
  }
  pthread_mutex_lock(&r.lock);
  r.pending += n;
  pthread_mutex_unlock(&r.lock);
  pthread_cond_broadcast(&r.ready);
  if (lambda >= 0.01f) {
    r.pilotScale = std::min(1.0f, lambda * 5.5555553f);
    r.pilotLevel = lambda;
  }
  r.postWriteStatus.store(0, std::memory_order_release);
}

int64_t monotonicNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

const float* dataStream(const EncoderFeed& f, int32_t d, int32_t i0) {
  return f.data[d] ? f.data[d] + i0 : nullptr;
}

// The chunk as it stands, at the source's own rate.
int32_t directFrames(EncoderFeed& f, AudioSourceSink& src, int32_t rate, int32_t i0, int32_t n,
                     int64_t now) {
  src.setNominalRate(rate);
  src.measureSampleRate(n, now);
  src.setResamplerRate(rate);
  for (int32_t j = 0; j < n; ++j) {
    EncoderInputFrame& fr = f.frames[j];
    fr.channel0 = f.components[0][j];
    fr.channel1 = f.components[1][j];
    fr.correction = f.components[2][j];
    fr.pilotPhase = f.phases[j];
    fr.reserved = 0.0f;
    for (int32_t d = 0; d < 4; ++d) fr.data[d] = f.data[d] ? f.data[d][i0 + j] : 0.0f;
  }
  return n;
}

// The pilot phases that go with m converted samples: as many phases as
// input samples they stand for leave the phase ring, the last of them is
// the phase of the last converted sample and the others run back from it
// at the codec rate.
void takePhasesBack(EncoderFeed& f, AudioSourceSink& src, int32_t m, int32_t codecRate) {
  const int32_t need = 147 * m / 32;
  const int32_t got = src.readPhases(f.phasesBack, need);
  if (got < need) {
    src.reportBufferEmpty(static_cast<uint32_t>(need), static_cast<uint32_t>(got),
                          static_cast<uint32_t>(need));
    std::fill(f.phasesBack + got, f.phasesBack + need, 0.0f);
    src.logError("Too little samples read from pPhaseBuffer");
    src.clearRings();
  }
  const float step = codecRate > 0 ? kPilotHz / static_cast<float>(codecRate) : 0.0f;
  float psi = need > 0 ? f.phasesBack[need - 1] : 0.0f;
  for (int32_t j = m - 1; j >= 0; --j) {
    f.frames[j].pilotPhase = psi;
    psi -= step;
    if (psi < 0.0f) psi += 4.0f;
  }
}

// The chunk converted from 176,400 Hz to the codec rate, the
// seven streams through seven resamplers; returns the frames made (0
// until a converted block is complete).
int32_t resampledFrames(EncoderFeed& f, AudioSourceSink& src, int32_t i0, int32_t n, int64_t now) {
  const int32_t codecRate = src.outputRate();
  src.setNominalRate(codecRate);
  src.measureSampleRate(n * 32.0 / 147.0, now);
  src.setResamplerRate(kResampledInputRate);
  if (!src.makeResamplers()) return 0;
  const float* streams[7] = {f.components[0],      f.components[1],      dataStream(f, 0, i0),
                             dataStream(f, 1, i0), dataStream(f, 2, i0), dataStream(f, 3, i0),
                             f.components[2]};
  for (int32_t r = 0; r < 7; ++r) {
    if (!streams[r]) std::fill(f.resampled[r], f.resampled[r] + n, 0.0f);
    src.resample(r, streams[r] ? streams[r] : f.resampled[r], n);
  }
  const int32_t written = src.writePhases(f.phases, n);
  if (written < n) {
    src.reportBufferTooFull(static_cast<uint32_t>(n), static_cast<uint32_t>(written));
    src.logError("Failed to write to pPhaseBuffer");
    src.clearRings();
  }
  const int32_t m = src.readResampled(0, f.resampled[0], kEncoderResampledMax);
  if (m == 0) return 0;
  takePhasesBack(f, src, m, codecRate);
  for (int32_t r = 1; r < 7; ++r) {
    const int32_t got = src.readResampled(r, f.resampled[r], m);
    std::fill(f.resampled[r] + got, f.resampled[r] + m, 0.0f);
  }
  for (int32_t j = 0; j < m; ++j) {
    EncoderInputFrame& fr = f.frames[j];
    fr.channel0 = f.resampled[0][j];
    fr.channel1 = f.resampled[1][j];
    fr.correction = f.resampled[6][j];
    fr.reserved = 0.0f;
    for (int32_t d = 0; d < 4; ++d) fr.data[d] = f.resampled[2 + d][j];
  }
  return m;
}

// Writes the requested flags message (see EncoderFlagRequest).
void sendFlags(EncoderFlagRequest& request, EncoderControlMessage& m) {
  const int32_t count = request.count.exchange(0, std::memory_order_acq_rel);
  if (count < 1) return;
  if (count != 1 && m.state.load(std::memory_order_acquire) != 0) return;
  uint8_t flags = 0;
  for (int32_t k = 0; k < 8; ++k)
    flags = static_cast<uint8_t>(flags << 1 | (request.flags[k] ? 1 : 0));
  m.flags = flags;
  m.code = kEncoderFlagsMessage;
  m.word = count == 1 ? 1 : 0;
  m.spare = 0;
  m.state.store(3, std::memory_order_release);
}

}  // namespace

EncoderInputRing::EncoderInputRing() {
  // Not cleared: a frame is read only between `taken` and `written`, after
  // the feed wrote it, so the ring's 6.9 MB become resident only as far as
  // an encoder fills it (an instance without one never touches them).
  frames = static_cast<EncoderInputFrame*>(
      alignedAllocOrDie(sizeof(EncoderInputFrame) * kEncoderRingFrames));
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
  for (int32_t i = 0; i < n; ++i)
    out[i] = frames[(r + static_cast<uint64_t>(i)) % kEncoderRingFrames];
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
  for (float*& c : components) c = allocZeroedFloats(kEncoderChunk);
  phases = allocZeroedFloats(kEncoderChunk);
  for (float*& r : resampled) r = allocZeroedFloats(kEncoderResampledMax);
  phasesBack = allocZeroedFloats(147 * kEncoderResampledMax / 32);
  frames = static_cast<EncoderInputFrame*>(
      alignedAllocOrDie(sizeof(EncoderInputFrame) * kEncoderResampledMax));
}

EncoderFeed::~EncoderFeed() {
  for (float* a : accumulators) alignedFree(a);
  for (float* c : components) alignedFree(c);
  alignedFree(phases);
  for (float* r : resampled) alignedFree(r);
  alignedFree(phasesBack);
  alignedFree(frames);
}

bool encoderTakesRate(int32_t rate) {
  static constexpr int32_t kRates[] = {96000, 48000, 38400, 192000, 153600, 76800};
  return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

void feedEncoder(EncoderFeed& f, const EncoderBlock& b) {
  const int32_t rate = static_cast<int32_t>(b.compositeRate);
  const int32_t l = 4 * b.n, h = 4 * (b.n - b.overlap);
  if (!f.ring || !encoderTakesRate(rate) || 2 * l > f.capacity || h <= 0) return;
  static AudioSourceSink noSource;
  AudioSourceSink& src = f.source ? *f.source : noSource;
  if (b.order) b.order->waitStage(b.slot, kMarkFeedIn, kMarkFeedIn, 0);
  if (!src.pushSettings(rate)) {
    if (b.order) b.order->signalStage(b.slot, kMarkFeedOut, 0);
    return;
  }
  const int32_t m = std::max(h, 4 * b.overlap);
  shiftAndAddWindowed(f.accumulators[0], b.x0, b.w, h, m, l);
  shiftAndAddWindowed(f.accumulators[1], b.x1, b.w, h, m, l);
  shiftAndAddWindowed(f.accumulators[2], f.correction, b.w, h, m, l);

  // The composite generator's pilot is the reference: a small drift bends
  // the reported pilot over the block, a jump (a reset) is taken as is.
  const double rc = b.compositeRate;
  const bool given = b.pilotGiven || f.pilotGiven;
  const double pilotEnd =
      given ? (b.pilotGiven ? b.pilotEnd : f.pilotEnd) : f.feedPhase + (l - 1) * kPilotHz / rc;
  // The block's own data streams stand in for the feed's during this feed.
  const float* feedData[4] = {f.data[0], f.data[1], f.data[2], f.data[3]};
  const bool blockData = b.data[0] || b.data[1] || b.data[2] || b.data[3];
  if (blockData)
    for (int32_t d = 0; d < 4; ++d) f.data[d] = b.data[d];
  double e = std::fmod(pilotEnd - f.feedPhase - (l - 1) * kPilotHz / rc, 1.0);
  if (e > 0.5) e -= 1.0;
  if (e < -0.5) e += 1.0;
  if (std::fabs(e) > 0.4) e = 0.0;
  const double pilotHz = kPilotHz + rc * e / l;
  const float lambda = f.pilotLevelOn ? f.pilotLevelPercent * 0.01f : 0.0f;

  for (int32_t i0 = 0; i0 < h; i0 += kEncoderChunk) {
    const int32_t n = std::min(kEncoderChunk, h - i0);
    for (int32_t j = 0; j < n; ++j) {
      f.components[0][j] = f.accumulators[0][i0 + j] * kChannelScale;
      f.components[1][j] = f.accumulators[1][i0 + j] * kChannelScale;
      f.components[2][j] = f.accumulators[2][i0 + j] * kCorrectionScale;
    }
    const int64_t now = monotonicNanoseconds();
    src.setDataStreamsActive(f.dataStreamsOn);
    src.setPilotPresent(lambda >= 0.01f);
    const int32_t inputRate = src.inputRate() > 0 ? src.inputRate() : rate;
    const double step = static_cast<double>(kPilotHz) / inputRate;
    double phase = wrapPhase(pilotEnd - (l - 1 - i0) * pilotHz / rc, 4.0);
    for (int32_t j = 0; j < n; ++j) {
      f.phases[j] = static_cast<float>(phase);
      phase += step;
      if (phase >= 4.0) phase -= 4.0;
    }
    const int32_t k = inputRate == kResampledInputRate
                          ? resampledFrames(f, src, i0, n, now)
                          : directFrames(f, src, inputRate, i0, n, now);
    if (k > 0) writeFrames(src, *f.ring, f.frames, k, lambda);
    sendFlags(f.flagRequest, f.ring->control);
  }
  f.feedPhase = static_cast<float>(wrapPhase(pilotEnd - (l - 1 - h) * pilotHz / rc, 4.0));
  if (blockData)
    for (int32_t d = 0; d < 4; ++d) f.data[d] = feedData[d];
  if (b.order) b.order->signalStage(b.slot, kMarkFeedOut, 0);
}

}  // namespace quillon
