/*
 * Builds a room's reflection response by mirroring the source in the walls, and plays the
 * difference of the two channels through it. process() refreshes the settings and calls run(),
 * which first advances the room and then filters the frame. roomStep() compares the room's
 * parameters with the key of the last build; on a change startRoom() clears the response and lists
 * blocks of images as jobs, and evaluate() adds a job's reflections. After a step that did jobs
 * the response goes to the FIR engine, so a partly built room is already heard.
 */
#include "blocks/stereo/stereo_reverb.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "blocks/restoration/equalizer.h"
#include "dsp/aligned.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "dsp/scratch.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

constexpr float kSoundSpeed = 343.0f;  // m/s
// Image indices per axis (-512 .. 512) in blocks of 48: 22 blocks an axis.
constexpr int32_t kBlocksPerAxis =
    (2 * StereoReverb::kMaxIndex + 1 + StereoReverb::kJobSpan - 1) / StereoReverb::kJobSpan;
constexpr int32_t kMaxJobs = kBlocksPerAxis * kBlocksPerAxis * kBlocksPerAxis;
// A path meets at most 512 walls per axis, so exponents run from 0 to 1536.
constexpr int32_t kMaxReflections = 3 * StereoReverb::kMaxIndex + 1;
// Marks a finished job. Real priorities stay near 343 m plus the room size per axis, far below it.
constexpr float kDoneMark = 1000001.0f;

// The memory is only zeroed, no constructor runs, so T must be valid as all zero bytes. Release it
// with alignedFree().
template <typename T>
T* zeroedArray(int32_t n) {
  auto* p = static_cast<T*>(alignedAllocOrDie(size_t(n) * sizeof(T), "StereoReverb"));
  std::memset(static_cast<void*>(p), 0, size_t(n) * sizeof(T));
  return p;
}

// Image component on one axis: the source mirrored n times between the
// walls at 0 and D, measured from the microphone.
inline float component(int32_t n, float d, float m, float s) {
  // With d = 10, m = 5, s = 3: n = 0 gives 2, n = 1 gives 12, n = -1 gives -8 and n = 2 gives 22.
  // The test is against 0 because -1 % 2 is -1 in C++.
  return (n % 2 == 0) ? float(n) * d + m - s : float(n + 1) * d - m - s;
}

}  // namespace

// The direct flag has no setting here, so while a record is bound process() puts it back to 0 on
// each frame.
StereoReverbSettings readStereoReverbSettings(const ProcessingSettings& r) {
  StereoReverbSettings s;
  s.collectImmediately = loadSetting(r.PARAM_stereo_reverb_collect_immediately);
  s.distance = loadSetting(r.PARAM_StereoReverb_distance_from_microphone);
  s.plate = loadSetting(r.PARAM_StereoReverb_plate);
  s.size[0] = loadSetting(r.PARAM_StereoReverb_size_room_x);
  s.size[1] = loadSetting(r.PARAM_StereoReverb_size_room_y);
  s.size[2] = loadSetting(r.PARAM_StereoReverb_size_room_z);
  s.source[0] = loadSetting(r.PARAM_StereoReverb_source_room_x);
  s.source[1] = loadSetting(r.PARAM_StereoReverb_source_room_y);
  s.source[2] = loadSetting(r.PARAM_StereoReverb_source_room_z);
  s.microphone[0] = loadSetting(r.PARAM_StereoReverb_pos_room_x);
  s.microphone[1] = loadSetting(r.PARAM_StereoReverb_pos_room_y);
  s.microphone[2] = loadSetting(r.PARAM_StereoReverb_pos_room_z);
  s.reflectiveness = loadSetting(r.PARAM_StereoReverb_wall_fade);
  s.roughness = loadSetting(r.PARAM_StereoReverb_wall_smoothness_errors);
  s.wet = loadSetting(r.PARAM_stereo_reverb_wet);
  s.equalizerOn = loadSetting(r.PARAM_reverb_equalizer_on);
  return s;
}

StereoReverb::StereoReverb(uint8_t lowLatency)
    : equalizer_(std::make_unique<Equalizer>(lowLatency, 2)),
      response_(zeroedArray<float>(kResponseLength)),
      jobs_(zeroedArray<Job>(kMaxJobs)),
      gains_(zeroedArray<float>(kMaxReflections)) {
  // When deferred, engine_ stays null for now; reset() allows for that and process() waits for
  // ready().
  if (!deferBuffers()) allocateBuffers();
  reset();
}

void StereoReverb::allocateBuffers() {
  engine_ = std::make_unique<StereoReverbFir>();
  engine_->reset();
}

StereoReverb::~StereoReverb() {
  alignedFree(response_);
  alignedFree(jobs_);
  alignedFree(gains_);
}

// The room itself (key, jobs, response) is kept, so a reset does not start a new build.
void StereoReverb::reset() {
  if (engine_) engine_->reset();
  busy_ = 0;
  skips_ = 0;
}

void StereoReverb::bindSettings(const ProcessingSettings* record) {
  equalizer_->bindCurve(record ? &record->PARAM_reverb_equalizer_peq : nullptr);
  // The release store pairs with the acquire load in process(). After a null record the settings
  // keep their last values.
  record_.store(record, std::memory_order_release);
}

void StereoReverb::process(StageCall& call) {
  if (call.in != call.out) ChainStage::process(call);
  if (!call.geometry || call.channels < 2 || !ready()) return;
  if (const ProcessingSettings* r = record_.load(std::memory_order_acquire))
    settings = readStereoReverbSettings(*r);
  run(*call.geometry, call.workspace, call.pool ? call.pool : call.geometry->pool, call.out,
      call.toggle);
}

// A generator of our own (the C library's rand() differs between
// machines), stepped once per image in block order.
uint32_t StereoReverb::nextRandom() {
  // The sum wraps modulo 2^32. The upper half is returned because the low bits of such a generator
  // repeat quickly: from state 1 the first result is 16838. startRoom() does not reseed, so
  // rebuilding a rough room spreads its distances anew.
  random_ = random_ * 1103515245u + 12345u;
  return (random_ >> 16) & 0xFFFFu;
}

void StereoReverb::startRoom() {
  const StereoReverbSettings& p = settings;
  std::memset(response_, 0, sizeof(float) * kResponseLength);
  float size[3];
  for (int32_t a = 0; a < 3; ++a) {
    // A size below the range's 0.5 m (or not a number) would divide by 0.
    size[a] = p.size[a] >= 0.5f ? p.size[a] : 0.5f;
    sourceAt_[a] = p.source[a] * size[a];
    micAt_[a] = p.microphone[a] * size[a];
  }
  const bool plate = p.plate == 1;
  // Covers images out to about 343 m, one second of sound: 10 m gives 35, while 0.5 m would give
  // 687 and is held at 512.
  range_[0] = std::min(static_cast<int32_t>(kSoundSpeed / size[0]) + 1, kMaxIndex);
  range_[1] = std::min(static_cast<int32_t>(kSoundSpeed / size[1]) + 1, kMaxIndex);
  if (plate) {
    range_[2] = 0;
    d0_ = 2.0f * p.distance / (1.0f / size[0] + 1.0f / size[1]);
    weight_ = d0_;
  } else {
    range_[2] = std::min(static_cast<int32_t>(kSoundSpeed / size[2]) + 1, kMaxIndex);
    // The distance factor times the harmonic mean of the sides: 0.5 in a 10 m cube gives d0 = 5 m.
    // The weight makes a reflection at d0 count 1 before wall losses, falling with 1/d² here and
    // 1/d for a plate.
    d0_ = p.distance * 3.0f / (1.0f / size[0] + 1.0f / size[1] + 1.0f / size[2]);
    weight_ = d0_ * d0_;
  }
  workingDistance.store(d0_, std::memory_order_relaxed);
  const int32_t reflections = range_[0] + range_[1] + range_[2];
  gains_[0] = 1.0f;
  for (int32_t m = 1; m <= reflections; ++m) gains_[m] = gains_[m - 1] * p.reflectiveness;

  // Blocks of 48 indices from the negative ends, k-blocks outermost; the
  // priority is the nearest of the unclipped block's eight corners.
  auto nearest = [](int32_t start) {
    return std::min(std::abs(start), std::abs(start + kJobSpan - 1));
  };
  // In a 10 m cube each axis starts blocks at -35 and 13, which makes 8 jobs. The first spans -35
  // to 12 on each axis, so its priority is 3 * 12 * 10 = 360.
  jobCount_ = 0;
  for (int32_t k0 = -range_[2]; k0 <= range_[2]; k0 += kJobSpan)
    for (int32_t j0 = -range_[1]; j0 <= range_[1]; j0 += kJobSpan)
      for (int32_t i0 = -range_[0]; i0 <= range_[0]; i0 += kJobSpan) {
        Job& job = jobs_[jobCount_++];
        job.priority = float(nearest(i0)) * size[0] + float(nearest(j0)) * size[1] +
                       float(nearest(k0)) * size[2];
        job.start[0] = static_cast<int16_t>(i0);
        job.start[1] = static_cast<int16_t>(j0);
        job.start[2] = static_cast<int16_t>(k0);
      }
  jobsDone_ = 0;
}

void StereoReverb::evaluate(const Job& job, float rate) {
  const StereoReverbSettings& p = settings;
  const bool plate = p.plate == 1;
  float size[3];
  for (int32_t a = 0; a < 3; ++a) size[a] = p.size[a] >= 0.5f ? p.size[a] : 0.5f;
  const int32_t i1 = std::min<int32_t>(job.start[0] + kJobSpan - 1, range_[0]);
  const int32_t j1 = std::min<int32_t>(job.start[1] + kJobSpan - 1, range_[1]);
  const int32_t k1 = std::min<int32_t>(job.start[2] + kJobSpan - 1, range_[2]);
  const float limit = float(kResponseLength) * kSoundSpeed;
  for (int32_t k = job.start[2]; k <= k1; ++k) {
    const float dz = component(k, size[2], micAt_[2], sourceAt_[2]);
    for (int32_t j = job.start[1]; j <= j1; ++j) {
      const float dy = component(j, size[1], micAt_[1], sourceAt_[1]);
      for (int32_t i = job.start[0]; i <= i1; ++i) {
        const float dx = component(i, size[0], micAt_[0], sourceAt_[0]);
        const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Drawn before any image is dropped, so the sequence does not depend on which images are
        // in range.
        const float u = float(nextRandom());
        const float d = r * (1.0f + p.roughness * u / 65536.0f);
        // Image 0, 0, 0 is the direct sound, which the dry channels already carry.
        if (i == 0 && j == 0 && k == 0) continue;
        const float late = (d - d0_) * rate;
        const float t = late / kSoundSpeed;
        // Written as a negated test so that NaN is dropped too. It also bounds t before the
        // conversion to an integer; images no farther than d0 are left out.
        if (!(late < limit && t > 0.0f)) continue;
        // Default 10 m room at 48 kHz, one reflection at 10 m: t = 5 * 48000 / 343 = 699.7, so n =
        // 700, and it adds 0.5 * 25 / 100 = 0.125.
        const int32_t n = static_cast<int32_t>(t + 0.5f);
        // Rounding can still reach the end: t = 61439.6 becomes 61440.
        if (n >= kResponseLength) continue;
        const float g = gains_[std::abs(i) + std::abs(j) + std::abs(k)];
        response_[n] += plate ? g * weight_ / d : g * weight_ / (d * d);
      }
    }
  }
}

void StereoReverb::roomStep(float rate) {
  const StereoReverbSettings& p = settings;
  // Only what shapes the response belongs in the key. Wet gain, equaliser switch and
  // collectImmediately are left out, so changing them does not rebuild the room.
  Key key{rate, p.distance, p.plate, {}, {}, {}, p.reflectiveness, p.roughness};
  std::copy(p.size, p.size + 3, key.size);
  std::copy(p.source, p.source + 3, key.source);
  std::copy(p.microphone, p.microphone + 3, key.microphone);
  if (!designed_ || !(key == key_)) {
    key_ = key;
    designed_ = true;
    startRoom();
  }
  bool evaluated = false;
  int32_t images = 0;
  while (jobsDone_ < jobCount_) {
    int32_t pick = -1;
    for (int32_t q = 0; q < jobCount_; ++q) {
      if (jobs_[q].priority >= kDoneMark) continue;
      // Every open job runs in this call, so nearest-first order is not needed and the search can
      // stop at the first one.
      if (p.collectImmediately) {
        pick = q;
        break;
      }
      if (pick < 0 || jobs_[q].priority < jobs_[pick].priority) pick = q;
    }
    if (pick < 0) break;
    Job& job = jobs_[pick];
    job.priority = kDoneMark;
    ++jobsDone_;
    evaluate(job, rate);
    evaluated = true;
    const int32_t spans[3] = {
        std::min<int32_t>(job.start[0] + kJobSpan - 1, range_[0]) - job.start[0] + 1,
        std::min<int32_t>(job.start[1] + kJobSpan - 1, range_[1]) - job.start[1] + 1,
        std::min<int32_t>(job.start[2] + kJobSpan - 1, range_[2]) - job.start[2] + 1};
    images += spans[0] * spans[1] * spans[2];
    // Tested after a job, so each step with open jobs finishes at least one. In the 10 m cube the
    // first job has 48³ = 110592 images and ends the step alone; the next step takes two of 52992.
    // Even 1025³ images fit the counter.
    if (images > kMaxImagesPerFrame && !p.collectImmediately) break;
  }
  if (!evaluated) return;
  // The engine's kernel is the response from one sample late on: a
  // reflection at n leaves n - 1 samples after its cause.
  float* taps = engine_->taps();
  // Entry 0 gets no tap: taps[0] is the response's last entry and the last tap is entry 1.
  constexpr int32_t count = kResponseLength - 1;
  for (int32_t j = 0; j < count; ++j) taps[j] = response_[kResponseLength - 1 - j];
  engine_->setTaps(taps, count);
}

void StereoReverb::run(const FrameGeometry& g, const FftWorkspace* ws, ScratchPool* pool,
                       float* rows, uint8_t* toggle) {
  const int32_t n = g.size;
  const float rate = g.sampleRate;
  // The room step is skipped while another call holds it, at most ten
  // times in a row.
  ++busy_;
  bool runRoom = false;
  if (busy_ == 1 || busy_ < 0) {
    busy_ = 1;
    skips_ = 0;
    runRoom = true;
  } else if (++skips_ > 10) {
    busy_ = 1;
    runRoom = true;
  }
  if (runRoom) {
    roomStep(rate);
    --busy_;
  }
  // Without scratch memory the rows stay dry, but the room has already advanced, so its build goes
  // on.
  if (!pool) return;
  ScratchClaim side(pool);
  if (!side) return;
  float* s = side.get();
  float* l = rows;
  float* r = rows + kChannelRowStride;
  for (int32_t i = 0; i < n; ++i) s[i] = l[i] - r[i];
  engine_->process(g, ws, pool, s, 1, toggle, settings.direct != 0, 0.0f);
  if (settings.equalizerOn) equalizer_->process(ws, &g, s, 1, toggle);
  const float wet = settings.wet;
  // Opposite signs cancel in L + R, so the reverb changes only the difference of the channels.
  for (int32_t i = 0; i < n; ++i) {
    l[i] += wet * s[i];
    r[i] -= wet * s[i];
  }
}

}  // namespace quillon
