/*
 * Learns a noise profile from stored bin magnitudes and subtracts it from the spectrum of later
 * frames. For a frame, processFrame first takes in a handed-over profile or a clear request, then
 * stores magnitudes, advances the statistics by one share and filters last, so a profile finished
 * in a frame already applies to it. Three profile blocks trade places by pointer: one in force,
 * one being computed, one being handed over. Other threads meet the audio thread through atomics:
 * `store_` publishes the frame store, `handoff_` says who owns the pending block, and `version_`
 * lets copyProfile notice a swap.
 */
#include "blocks/restoration/dehummer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/clip/final_clipper.h"
#include "blocks/restoration/half_spectrum.h"
#include "dsp/aligned.h"
#include "dsp/frame_geometry.h"
#include "dsp/ring_sample.h"
#include "dsp/scratch.h"
#include "dsp/sort_floats.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// The zeroed block has frameSize 0, which matches no real frame, so a fresh profile filters
// nothing.
DehummerProfile* newProfile() {
  auto* p = static_cast<DehummerProfile*>(alignedAllocOrDie(sizeof(DehummerProfile)));
  std::memset(static_cast<void*>(p), 0, sizeof(DehummerProfile));
  return p;
}

}  // namespace

// The sort buffers and the three profiles are allocated here, so that statistics and swaps need no
// memory while a frame runs. The much larger frame store waits for prepareStore.
Dehummer::Dehummer(bool lowLatency, bool microphone, bool withCascade)
    : lowLatency_(lowLatency), microphone_(microphone) {
  if (withCascade)
    cascade_ = std::make_unique<FinalClipper>(nullptr, FinalClipper::kNoJob, 0, 1, nullptr, -1);
  slotValid_ = static_cast<uint8_t*>(alignedAllocOrDie(kCapacity));
  std::memset(slotValid_, 0, kCapacity);
  sortValues_ = static_cast<float*>(alignedAllocOrDie(kCapacity * sizeof(float)));
  sortScratch_ = static_cast<float*>(alignedAllocOrDie(kCapacity * sizeof(float)));
  active_.store(newProfile(), std::memory_order_relaxed);
  staging_ = newProfile();
  pending_ = newProfile();
  // The low-latency path's dehummer keeps no display and defers nothing.
  if (!lowLatency_ && !deferBuffers()) allocateBuffers();
  reset();
}

void Dehummer::allocateBuffers() { display_ = std::make_unique<SpectrumHistory>(); }

// The profile pointers trade places but stay distinct, so each block is freed once, whichever role
// it ended in.
Dehummer::~Dehummer() {
  alignedFree(store_.load());
  alignedFree(slotValid_);
  alignedFree(sortValues_);
  alignedFree(sortScratch_);
  alignedFree(active_.load());
  alignedFree(staging_);
  alignedFree(pending_);
}

// Keeps the pointer and not a copy, so the record has to outlive its use here. Binding null sends
// readSettings back to the values given to setSettings.
void Dehummer::bindSettings(const ProcessingSettings* record) {
  record_.store(record, std::memory_order_release);
}

DehummerSettings Dehummer::readSettings() const {
  const ProcessingSettings* r = record_.load(std::memory_order_acquire);
  if (!r) return fixed_;
  DehummerSettings s;
  if (microphone_) {
    s.on = loadSetting(r->PARAM_pnr_on_MIC);
    s.difference = loadSetting(r->PARAM_pnr_diff_MIC);
    s.minMedianPosition = loadSetting(r->PARAM_pnr_analysis_min_median_position_MIC);
    s.ignoreLowest = loadSetting(r->PARAM_pnr_analysis_ignore_lowest_values_MIC);
    s.ignoreHighest = loadSetting(r->PARAM_pnr_analysis_ignore_highest_values_MIC);
    s.minMultiplier = loadSetting(r->PARAM_pnr_min_multiplier_MIC);
    s.avgMultiplier = loadSetting(r->PARAM_pnr_avg_multiplier_MIC);
    s.sigmaMultiplier = loadSetting(r->PARAM_pnr_sigma_multiplier_MIC);
    s.sigmaSteepness = loadSetting(r->PARAM_pnr_sigma_steepness_MIC);
    s.continuous = loadSetting(r->PARAM_pnr_continuous_learning_MIC);
    s.continuousSeconds = loadSetting(r->PARAM_pnr_continuous_learning_time_MIC);
  } else {
    s.on = loadSetting(r->PARAM_pnr_on);
    s.difference = loadSetting(r->PARAM_pnr_diff);
    s.minMedianPosition = loadSetting(r->PARAM_pnr_analysis_min_median_position);
    s.ignoreLowest = loadSetting(r->PARAM_pnr_analysis_ignore_lowest_values);
    s.ignoreHighest = loadSetting(r->PARAM_pnr_analysis_ignore_highest_values);
    s.minMultiplier = loadSetting(r->PARAM_pnr_min_multiplier);
    s.avgMultiplier = loadSetting(r->PARAM_pnr_avg_multiplier);
    s.sigmaMultiplier = loadSetting(r->PARAM_pnr_sigma_multiplier);
    s.sigmaSteepness = loadSetting(r->PARAM_pnr_sigma_steepness);
    s.continuous = loadSetting(r->PARAM_pnr_continuous_learning);
    s.continuousSeconds = loadSetting(r->PARAM_pnr_continuous_learning_time);
  }
  return s;
}

// The store takes 2048 x 2 x 2144 floats, about 35 MB. Its pointer is published after the block is
// zeroed, with release order, so a frame that sees storeReady() also sees cleared rows. On failure
// the pointer stays null and a later call tries again.
bool Dehummer::prepareStore() {
  if (store_.load(std::memory_order_acquire)) return true;
  const size_t bytes = size_t{kCapacity} * 2 * kRowFloats * sizeof(float);
  auto* block = static_cast<float*>(alignedAlloc(bytes, "dehummer frame store"));
  if (!block) return false;
  std::memset(block, 0, bytes);
  store_.store(block, std::memory_order_release);
  return true;
}

// Puts `other` in force and keeps the old profile there; readers of the
// profile in force see the version change.
void Dehummer::swapInForce(DehummerProfile*& other) {
  // The version is odd from here to the second increment, which tells copyProfile that the pointer
  // is changing.
  version_.fetch_add(1, std::memory_order_acq_rel);
  DehummerProfile* old = active_.load(std::memory_order_relaxed);
  active_.store(other, std::memory_order_release);
  // The caller's pointer now holds the old block and may be overwritten. A copy still reading that
  // block finds a different version at its end and is thrown away.
  other = old;
  version_.fetch_add(1, std::memory_order_release);
}

// Copies without a lock: the copy counts only if the version was even before it and is the same
// after it. After eight disturbed attempts it gives up, and `out` may then hold a mixture, so a
// caller must not use it on false.
bool Dehummer::copyProfile(DehummerProfile& out) const {
  for (int32_t attempt = 0; attempt < 8; ++attempt) {
    const uint32_t before = version_.load(std::memory_order_acquire);
    if (before & 1u) continue;
    if (!profileValid()) return false;
    std::memcpy(static_cast<void*>(&out), active_.load(std::memory_order_acquire), sizeof out);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (version_.load(std::memory_order_relaxed) == before) return out.frameSize > 0;
  }
  return false;
}

void Dehummer::takeProfile(const DehummerProfiles& profiles, int32_t path) {
  // While the hand-off is 1 the pending block belongs to the audio thread, so nothing may be
  // written to it; the profile is then picked up by a later call.
  if (path < 0 || path > 1 || handoff_.load(std::memory_order_acquire) != 0) return;
  const uint32_t before = profiles.sequence.load(std::memory_order_acquire);
  const uint32_t loads = profiles.loadsOf(microphone_);
  // An odd sequence means the record is being written. An unchanged load count means this profile
  // was taken before, and a count of 0 means none was read yet.
  if ((before & 1u) || loads == takenLoads_) return;
  std::memcpy(static_cast<void*>(pending_), &profiles.of(microphone_, path),
              sizeof(DehummerProfile));
  std::atomic_thread_fence(std::memory_order_acquire);
  if (profiles.sequence.load(std::memory_order_relaxed) != before) return;  // again next time
  takenLoads_ = loads;
  // Release order makes the finished copy visible to the frame that sees the 1. From here the
  // pending block is the audio thread's until it stores 0.
  handoff_.store(1, std::memory_order_release);
}

void Dehummer::setTraining(bool on) {
  // The store comes before the switch so that collecting can start with the next frame. This may
  // allocate, which rules out calling it from the audio thread. If memory is refused the switch
  // still goes on, but processFrame stores nothing.
  if (on) prepareStore();
  collect_.store(on ? 1 : 0, std::memory_order_relaxed);
}

float* Dehummer::row(int32_t slot, int32_t channel) const {
  // The two channels of a slot lie next to each other: slot 3, channel 1 is row 7 and starts at
  // float 15,008. The store must exist before this is called.
  return store_.load(std::memory_order_acquire) + (size_t{2} * slot + channel) * kRowFloats;
}

void Dehummer::reset() {
  framesCollected_ = 0;
  writeIndex_ = 0;
  lastAnalysed_ = -1;
  analysing_ = false;
  std::memset(slotValid_, 0, kCapacity);
}

// Writes h + 1 magnitudes per channel, both end bins included; the size check in processFrame
// keeps that within kRowFloats. `reverse` changes the order in which channels are transformed, not
// the row they are stored in.
void Dehummer::collectFrame(const StageCall& call, int32_t channels, int32_t order, uint8_t reverse,
                            float* spectrum, float* work) {
  const int32_t h = (1 << order) / 2;
  for (int32_t k = 0; k < channels; ++k) {
    const int32_t c = reverse ? channels - 1 - k : k;
    forwardHalfSpectrum(order, call.out + c * kChannelRowStride, spectrum, work);
    float* r = row(writeIndex_, c);
    for (int32_t b = 0; b <= h; ++b) {
      r[b] =
          std::sqrt(spectrum[2 * b] * spectrum[2 * b] + spectrum[2 * b + 1] * spectrum[2 * b + 1]);
    }
  }
  // The slot counts for the statistics once its rows are complete. The index then wraps at the
  // current capacity, so in a ring the oldest frame is replaced next.
  slotValid_[writeIndex_] = 1;
  framesCollected_ = std::min(framesCollected_ + 1, capacity_);
  ++writeIndex_;
  if (writeIndex_ >= capacity_) writeIndex_ = 0;
}

// One share of the statistics: a budget of sorted values per frame, into
// the staging profile; the profile in force changes when all bins are done.
void Dehummer::continueStatistics(const DehummerSettings& s) {
  const int32_t n = analysisGeometry_[0];
  const int32_t h = n / 2;
  const int32_t channels = analysisGeometry_[2];
  const int32_t total = analysisFrames_;
  // These are positions in the sorted values: with 1,000 frames, 0.1 ignored below and 0.2 above,
  // lo is 100 and hi is 800, so values 100 to 799 are averaged.
  const int32_t lo = static_cast<int32_t>(total * s.ignoreLowest + 0.5f);
  const int32_t hi = static_cast<int32_t>(total * (1.0f - s.ignoreHighest) + 0.5f);
  DehummerProfile& p = *staging_;
  // The loop stops once the budget is used up and resumes at nextChannel_ and nextBin_ on the next
  // frame. 2,048 values per bin give 8 bins a frame, 100 values give 164.
  int32_t budget = kSortBudget;
  while (budget > 0 && nextChannel_ < channels) {
    const int32_t c = nextChannel_;
    const int32_t b = nextBin_;
    int32_t count = 0;
    for (int32_t slot = 0; slot < kCapacity; ++slot) {
      if (slotValid_[slot]) sortValues_[count++] = row(slot, c)[b];
    }
    // Charging at least 1 keeps the work per frame bounded even when no slot is valid.
    budget -= std::max(count, 1);
    if (lo < hi && count > 0) {
      sortFloats(sortValues_, sortScratch_, count);
      const float position = std::clamp(s.minMedianPosition, 0.0f, 1.0f);
      // Taking a position in the sorted values instead of the smallest one makes a single quiet
      // outlier harmless: with 101 values and a position of 0.1 this is index 10.
      p.minimum[c][b] = sortValues_[static_cast<int32_t>((count - 1) * position + 0.5f)];
      // lo and hi come from the frame count at the start, while in continuous learning the number
      // of valid slots can change meanwhile. The limits are therefore held to `count` and leave at
      // least one value: lo 50, hi 60 and 10 values give first 9 and last 10, so the division
      // below is never by 0.
      const int32_t first = std::min(lo, count - 1);
      const int32_t last = std::clamp(hi, first + 1, count);
      double sum = 0.0;
      for (int32_t j = first; j < last; ++j) sum += sortValues_[j];
      const float average = static_cast<float>(sum / (last - first));
      double spread = 0.0;
      for (int32_t j = first; j < last; ++j) {
        const double d = static_cast<double>(sortValues_[j]) - average;
        spread += d * d;
      }
      p.average[c][b] = average;
      p.deviation[c][b] = static_cast<float>(std::sqrt(spread / (last - first)));
    } else {
      p.minimum[c][b] = p.average[c][b] = p.deviation[c][b] = 0.0f;
    }
    if (++nextBin_ > h) {
      nextBin_ = 0;
      ++nextChannel_;
    }
  }
  if (nextChannel_ < channels) return;
  analysing_ = false;
  if (lo < hi) {
    // The geometry is written last, just before the swap, so the block in force carries the frame
    // size, overlap, channels and rate of the frames it was learned from.
    p.frameSize = analysisGeometry_[0];
    p.overlap = analysisGeometry_[1];
    p.channels = analysisGeometry_[2];
    p.rate = analysisGeometry_[3];
    swapInForce(staging_);
    profileValid_.store(1, std::memory_order_relaxed);
  } else {
    // Nothing left between the ignored ends: no profile, nothing filtered.
    p.frameSize = 0;
    swapInForce(staging_);
    profileValid_.store(0, std::memory_order_relaxed);
  }
}

void Dehummer::filterFrame(const StageCall& call, const DehummerSettings& s, int32_t channels,
                           int32_t order, uint8_t reverse, float* spectrum, float* work) {
  const int32_t h = (1 << order) / 2;
  // Relaxed order is enough because the swaps happen on the thread that runs this.
  const DehummerProfile& p = *active_.load(std::memory_order_relaxed);
  SpectrumHistory* display = ready() ? display_.get() : nullptr;
  const int32_t row = display ? display->advance() : -1;
  for (int32_t k = 0; k < channels; ++k) {
    // The spectrum buffer is shared by the channels, so each one goes through transform, gain and
    // inverse transform before the next begins.
    const int32_t c = reverse ? channels - 1 - k : k;
    float* frame = call.out + c * kChannelRowStride;
    forwardHalfSpectrum(order, frame, spectrum, work);
    const float before =
        display ? writeSpectrumRow(display, spectrum, display->beforeRow(c, row), h, 1.0f, 0)
                : 0.0f;
    for (int32_t b = 0; b <= h; ++b) {
      float* bin = spectrum + 2 * b;
      // The small offset keeps the division by x defined for a silent bin.
      const float x = std::sqrt(bin[0] * bin[0] + bin[1] * bin[1]) + 1e-7f;
      const float m = s.minMultiplier * p.minimum[c][b];
      const float a = s.avgMultiplier * p.average[c][b];
      const float sigma = s.sigmaMultiplier * p.deviation[c][b];
      const float e = s.sigmaSteepness * sigma;
      // Tells how far x lies from the average in deviations, from -1 to 1. The floor of 1 for
      // sigma avoids a division by 0 for a bin that did not vary.
      const float position = std::clamp((x - a) / std::max(sigma, 1.0f), -1.0f, 1.0f);
      // Subtracts the average, less a bonus that fades as x rises above it, but at least the
      // minimum. With m 2, a 10, sigma 4 and e 2: x = 6 gives 0, x = 10 gives min(8, 2) / 10 =
      // 0.2, and x = 20 gives min(18, 10) / 20 = 0.5. The minimum term also holds the gain to 1
      // for non-negative m.
      const float g =
          std::min(std::max(x - m, 0.0f), std::max(x - a + e * (1.0f - position), 0.0f)) / x;
      // One real gain for both parts changes the magnitude and keeps the phase.
      bin[0] *= g;
      bin[1] *= g;
    }
    if (display) {
      const float after =
          writeSpectrumRow(display, spectrum, display->afterRow(c, row), h, 1.0f, 0);
      storeRingSample(display->rowMax[c], row, std::max(before, after));
    }
    backwardHalfSpectrum(order, spectrum, frame, work);
  }
}

// Wraps processFrame with the clipper, which needs the frame as it was before the subtraction.
// When that copy cannot be held (no pool, no free scratch, a frame too long or too short) the
// frame is still filtered, just without the clipper.
void Dehummer::process(StageCall& call) {
  const FrameGeometry* g = call.geometry;
  ScratchPool* pool = g ? (call.pool ? call.pool : g->pool) : nullptr;
  if (!cascade_ || !pool || !call.out || g->order < 10 || g->size > kChannelRowStride) {
    processFrame(call);
    return;
  }
  ScratchClaim dry(pool);
  if (!dry) {
    processFrame(call);
    return;
  }
  if (call.out != call.in) ChainStage::process(call);
  const int32_t channels = std::clamp(call.channels, 1, 2);
  for (int32_t c = 0; c < channels; ++c)
    std::memcpy(dry.get() + c * kChannelRowStride, call.out + c * kChannelRowStride,
                sizeof(float) * g->size);
  // The frame is in `out` already and the dry copy was taken from it; with in equal to out,
  // processFrame does not pass the input through a second time.
  StageCall inPlace = call;
  inPlace.in = inPlace.out;
  // Untrained, training or on a profile of another geometry the block
  // passes the frame as it came: there is no subtraction to keep in bounds.
  if (!processFrame(inPlace)) return;
  // Its own work area: the clipper's transforms use the workspace's scratch.
  float work[256 + 8];
  cascade_->runCascadeFilters(call.workspace, call.records, g->order, work, call.out, dry.get(),
                              channels, 0);
}

bool Dehummer::processFrame(StageCall& call) {
  const FrameGeometry* g = call.geometry;
  float* work = stageFftWork(call);
  // Comes before the checks, so a frame that is turned down below still reaches the output.
  if (call.out != call.in) ChainStage::process(call);
  if (!g || !work || !call.out || g->order < 5 || g->size > 2 * (kRowFloats - 1)) return false;
  ScratchPool* pool = call.pool ? call.pool : g->pool;
  if (!pool) return false;
  const DehummerSettings s = readSettings();
  const int32_t order = g->order;
  const int32_t n = g->size;
  const int32_t t = g->overlap;
  const int32_t channels = std::clamp(call.channels, 1, 2);
  const int32_t rate = static_cast<int32_t>(g->sampleRate + 0.5f);
  const uint8_t reverse = call.toggle ? *call.toggle : 0;

  // A profile from the settings comes in force as it stands; statistics in
  // progress would overwrite it, so they stop.
  if (handoff_.load(std::memory_order_acquire) == 1) {
    swapInForce(pending_);
    analysing_ = false;
    // Marks the stored frames as analysed. Otherwise the next check would start statistics on them
    // and replace the loaded profile.
    lastAnalysed_ = writeIndex_;
    profileValid_.store(active_.load(std::memory_order_relaxed)->frameSize > 0 ? 1 : 0,
                        std::memory_order_relaxed);
    // Comes last: it gives the pending block, now holding the old profile, back to takeProfile for
    // writing.
    handoff_.store(0, std::memory_order_release);
  }

  // Handled after the hand-off, so a clear that arrives together with a loaded profile drops that
  // one too. The flag is cleared again here because a hand-off or finished statistics may have set
  // it since the request.
  if (clearRequest_.exchange(0, std::memory_order_relaxed)) {
    framesCollected_ = 0;
    writeIndex_ = 0;
    lastAnalysed_ = 0;
    std::memset(slotValid_, 0, kCapacity);
    // Statistics still being made would bring the cleared filter back.
    analysing_ = false;
    profileValid_.store(0, std::memory_order_relaxed);
  }

  const bool collect = collect_.load(std::memory_order_relaxed) != 0;
  const bool cont = s.continuous != 0;
  const bool storing = (collect || cont) && storeReady();
  if (storing) {
    const int32_t now[4] = {n, t, channels, rate};
    // Rows of another geometry cannot be mixed in one bin's statistics, so a change of size,
    // overlap, channels or rate starts the store afresh.
    if (!std::equal(now, now + 4, seen_)) {
      std::copy(now, now + 4, seen_);
      framesCollected_ = 0;
      writeIndex_ = 0;
      lastAnalysed_ = -1;
      analysing_ = false;
      std::memset(slotValid_, 0, kCapacity);
    }
    int32_t capacity = kCapacity;
    if (cont) {
      // Converts the learning time to frames by the hop: 48,000 Hz x 0.3 s is 14,400 samples, and
      // at a hop of 2,048 that is 7 frames.
      const float frames = g->sampleRate * s.continuousSeconds / std::max(n - t, 1);
      capacity = std::clamp(static_cast<int32_t>(frames), 1, kCapacity);
    }
    // When the ring grows, the added slots count as empty until frames are written to them, so old
    // rows there do not enter the statistics.
    if (capacity > capacity_) std::memset(slotValid_ + capacity_, 0, capacity - capacity_);
    capacity_ = capacity;
    if (writeIndex_ >= capacity_) writeIndex_ = 0;
  }

  ScratchClaim spectrum(pool);
  if (!spectrum) return false;  // no room this frame: it passes unchanged

  if (storing && writeIndex_ < capacity_) {
    // Stored before filtering, so the profile is learned from the programme and not from its own
    // output.
    collectFrame(call, channels, order, reverse, spectrum.get(), work);
    // Training ends by itself once the store is full (normal path).
    if (collect && !cont && !lowLatency_ && writeIndex_ == kCapacity - 1) {
      collect_.store(0, std::memory_order_relaxed);
    }
  }

  // Read again because the lines above may have just ended training; the statistics can then start
  // in this same frame.
  const bool collectingNow = collect_.load(std::memory_order_relaxed) != 0;
  if (!analysing_ && writeIndex_ != lastAnalysed_ && framesCollected_ > 0 &&
      (!collectingNow || cont)) {
    lastAnalysed_ = writeIndex_;
    analysing_ = true;
    nextChannel_ = 0;
    nextBin_ = 0;
    // Count and geometry are fixed for the whole run. The geometry is that of the stored frames,
    // which need not be this frame's when nothing is being stored.
    analysisFrames_ = framesCollected_;
    analysisGeometry_[0] = seen_[0];
    analysisGeometry_[1] = seen_[1];
    analysisGeometry_[2] = seen_[2];
    analysisGeometry_[3] = seen_[3];
  }
  if (analysing_) continueStatistics(s);

  const DehummerProfile& p = *active_.load(std::memory_order_relaxed);
  const bool matches = p.frameSize == n && p.overlap == t && p.channels == channels &&
                       (p.rate == 0 || p.rate == rate);
  profileMatches_.store(matches ? 1 : 0, std::memory_order_relaxed);

  // Plain training passes frames unfiltered; in continuous learning, storing and filtering go on
  // side by side.
  if (profileValid() && matches && !(collectingNow && !cont)) {
    filterFrame(call, s, channels, order, reverse, spectrum.get(), work);
    return true;
  }
  return false;
}

}  // namespace quillon
