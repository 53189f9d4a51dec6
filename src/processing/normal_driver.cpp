#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/aligned.h"
#include "dsp/tilt.h"
#include "processing/chain_controls.h"
#include "processing/display/display_context.h"
#include "processing/frame_work.h"
#include "processing/path_driver.h"
#include "processing/processing_thread.h"

namespace quillon {

InputGroups::~InputGroups() {
  for (float*& b : buffer) {
    alignedFree(b);
    b = nullptr;
  }
}

namespace {

// A zeroed buffer of 2 x `values` floats for group g; false when it could
// not be made (the group then has none).
bool growGroup(InputGroups& groups, int32_t g, int32_t values) {
  alignedFree(groups.buffer[g]);
  groups.capacity[g] = 2 * values;
  groups.buffer[g] = static_cast<float*>(alignedAlloc(static_cast<size_t>(8) * values));
  if (groups.buffer[g]) {
    std::memset(groups.buffer[g], 0, static_cast<size_t>(8) * values);
    return true;
  }
  groups.capacity[g] = 0;
  return false;
}

}  // namespace

bool InputGroups::reserve(int32_t values) {
  bool ok = true;
  for (int32_t g = 0; g < 4; ++g)
    if (2 * values > capacity[g]) ok = growGroup(*this, g, values) && ok;
  return ok;
}

bool InputGroups::load(const float* const sources[4], int32_t frames, const int32_t counts[4]) {
  bool ok = true;
  for (int32_t g = 0; g < 4; ++g) {
    channels[g] = counts[g];
    const int32_t n = frames * counts[g];
    if (2 * n > capacity[g]) ok = growGroup(*this, g, n) && ok;
    if (n > 0 && buffer[g] && sources[g]) std::memcpy(buffer[g], sources[g], sizeof(float) * n);
  }
  return ok;
}

ScaSynthesis::~ScaSynthesis() {
  for (int32_t i = 0; i < 2; ++i) {
    lowpass[i].free();
    delete bandpass[i];
    bandpass[i] = nullptr;
  }
  alignedFree(workspace.work);
  workspace.work = nullptr;
}

void ScaSynthesis::init() {
  if (workspace.work) return;
  workspace.work = allocWorkBuffer();
  if (!workspace.work) return;  // no FFT set-ups yet
  for (int32_t i = 0; i < 2; ++i) {
    lowpass[i].init();
    bandpass[i] = FftBlock::initWithBuffers(11, false);
    FftBlock::bindWorkspace(bandpass[i], &workspace);
  }
}

CollectControls deriveCollectControls(const CollectControlInputs& in) {
  CollectControls c;
  std::memcpy(c.switches, in.switches, sizeof c.switches);
  c.value = in.value;
  c.flag = in.flag;
  c.trimOn = in.trimSection && in.trimEnable;
  if (in.trimSection) {
    c.trim = in.trimValueOn ? in.trimValue : 0.0f;
    c.trim2 = in.trimValue2;
    c.trimActive = c.trim > 0.0f || c.trim2 > 0.0f;
  }
  c.compositeGainOn = in.compositeGainOn;
  for (int32_t i = 0; i < 3; ++i)
    c.compositeGains[i] = in.compositeGainOn ? in.compositeGains[i] : 1.0f;
  c.injection = (in.injection1 + in.injection2) * 0.01f;
  return c;
}

namespace {

constexpr float kTwoPiFloat = 6.2831853f;

// Synthesis steps per input frame: four per processing-base-rate sample.
int32_t scaStepsFor(int32_t ioFactor) { return ioFactor == 4 ? 1 : (ioFactor == 2 ? 2 : 4); }

// Low-pass and band-pass of each subcarrier at the synthesis rate.
void configureSca(NormalDriver& d, const GeometryWords& words, float rate) {
  ScaSynthesis& x = d.sca;
  if (!x.bandpass[0]) return;
  const PathSettings& s = *d.settings;
  const float synthesisRate = rate * static_cast<float>(scaStepsFor(words.ioFactor));
  const float halfWidth = s.scaLowpassHz + 250.0f;
  for (int32_t i = 0; i < 2; ++i) {
    x.lowpass[i].sampleRate = synthesisRate;
    x.lowpass[i].lowerEdge = 0.0f;
    x.lowpass[i].upperEdge = s.scaLowpassHz;
    FftBlock* b = x.bandpass[i];
    b->sampleRate = synthesisRate;
    b->settings->upperEdge = s.scaFrequency[i] + halfWidth;
    b->settings->lowerEdge = -1.0f;
    b->settings->highPassOn = 1;
    b->settings->highPassShape[0] = 1;
    b->settings->highPassHz = s.scaFrequency[i] - halfWidth;
  }
}

// One frame of the subcarriers into the side buffer of the slot that takes
// the next block: each active subcarrier is a sine at its frequency,
// deviated by its low-passed audio (full scale = the low-pass cut-off) and
// band-passed; the band-pass takes (subcarrier, 1.0) pairs. Silence while
// the filters do not exist.
void synthesiseSca(NormalDriver& d, CollectThread& p, float rate) {
  const PathSettings& s = *d.settings;
  ScaSynthesis& x = d.sca;
  const int32_t steps = scaStepsFor(p.appliedGeometry.ioFactor);
  const int32_t over = p.appliedGeometry.oversampling > 1 ? p.appliedGeometry.oversampling : 1;
  const float phaseRate = rate * static_cast<float>(over);
  for (int32_t k = 0; k < steps; ++k) {
    float sum = 0.0f;
    for (int32_t i = 0; i < 2 && x.bandpass[0]; ++i) {
      if (!s.scaChannelOn[i]) continue;
      const float v = x.lowpass[i].processSample(d.slots.second[i]);
      float out = s.scaVolume[i] * 327.68f * std::sin(x.phase[i]);
      x.phase[i] += kTwoPiFloat * (s.scaFrequency[i] + v * s.scaLowpassHz / 32768.0f) / phaseRate;
      if (x.phase[i] > kTwoPiFloat) x.phase[i] -= kTwoPiFloat;
      x.bandpass[i]->pushSample(&out);
      float one = 1.0f;
      x.bandpass[i]->pushSample(&one);
      sum += out;
    }
    int32_t& count = p.sideCount[p.dispatchedSlot];
    p.sideBuffer[p.dispatchedSlot][count] = sum;
    count = (count + 1) % kSideBufferFloats;
  }
}

}  // namespace

void InputTapStage::add(DisplayContext* to, int32_t row, float x) {
  if (to != display || count[row] == kFrames) {
    flush();
    display = to;
  }
  samples[row][count[row]++] = x;
}

void InputTapStage::flush() {
  for (int32_t r = 0; r < 4; ++r) {
    if (count[r] > 0) display->taps[kTaps[r]]->writeSamples(samples[r], count[r]);
    count[r] = 0;
  }
}

namespace {

void applySettings(NormalDriver& d, const GeometryWords& words) {
  CollectThread& p = *d.path;
  const PathSettings& s = *d.settings;
  bool warn = false;
  const OutputMode mode = outputModeForTarget(s.outputTarget, &warn);
  if (warn && !s.outputGroupsSettled) std::printf("%s\n", kOutputSilencedMessage);
  p.requestedThreads = std::clamp(s.processingThreads, 0,
                                  std::min(p.threadLimit.load(std::memory_order_acquire), 7));
  p.pendingGeometry = words;
  if (p.framesSinceDispatch == 0) p.appliedGeometry = words;
  p.outputMode.store(mode, std::memory_order_relaxed);
  // The processing threads read the controls while blocks run: they are
  // rewritten only when they change.
  const CollectControls controls = deriveCollectControls(s.collect);
  if (std::memcmp(&controls, &p.controls, sizeof controls) != 0) p.controls = controls;
  p.returnGain.store(s.returnGainBypass ? 1.0f : s.returnGain, std::memory_order_relaxed);
}

// Step 3 of a frame: condition the main input, write back the previous
// output frame, stage the new one.
void stageMainInput(NormalDriver& d, float* frame, int32_t c) {
  const float dither = d.dither.next();
  const bool tilt = d.settings->inputTiltOn && !d.mpxInputActive && d.inputTilt;
  DisplayContext* taps = d.path->display;
  for (int32_t k = 0; k < c && k < kMaxGroupChannels; ++k) {
    const float x = conditionSample(frame ? frame[k] : 0.0f, dither);
    const float y = (tilt && k < 2) ? d.inputTilt->processSample(k, x) : x;
    if (taps && k == 0) {
      if (tilt) {
        d.inputTaps.add(taps, 3, x);
        d.inputTaps.add(taps, 2, y);
      }
      d.inputTaps.add(taps, 0, y);
    } else if (taps && k == 1) {
      d.inputTaps.add(taps, 1, y);
    }
    if (frame) frame[k] = d.slots.output[k];
    d.slots.conditioned[k] = x;
    d.slots.processed[k] = y;
  }
}

// (position + 1) % frames for a position above -frames, with the division
// (a library call on ARM, twice a frame) only past the end.
int32_t nextRingFrame(int32_t position, int32_t frames) {
  const int32_t next = position + 1;
  return next >= frames ? next % frames : next;
}

void writeRings(CollectThread& p, const FrameSlots& s) {
  const GeometryWords& g = p.appliedGeometry;
  float* a = p.ringA + 2 * p.writePosition;
  float* b = p.ringB + 2 * p.writePosition;
  float* c = p.ringC + 2 * p.writePosition;
  if (g.channels[0] >= 1) {
    a[0] = s.processed[0];
    b[0] = s.conditioned[0];
  }
  if (g.channels[0] >= 2) {
    a[1] = s.processed[1];
    b[1] = s.conditioned[1];
  }
  if (g.channels[2] >= 1) c[0] = s.third[0];
  if (g.channels[2] >= 2) c[1] = s.third[1];
  p.writePosition = nextRingFrame(p.writePosition, p.ringFrames);
  ++p.framesSinceDispatch;
}

// Dispatch and order wait; false when the path is stopping.
bool dispatchIfComplete(CollectThread& p) {
  if (p.framesSinceDispatch < p.appliedGeometry.advance()) return true;
  int32_t start = p.writePosition - p.appliedGeometry.blockFrames;
  while (start < 0) start += p.ringFrames;
  p.readPosition = start;
  FrameWork* fw = p.frameWork.load(std::memory_order_acquire);
  if (fw && p.instance) fillPathControls(*p.instance, *fw, p.blockSequence);
  p.dispatchBlock();
  ProcessingThread* t = p.thread(p.currentSlot);
  if (!p.waitForNextSlot()) return !p.leaving();
  if (p.leaving()) return false;
  p.takeResults(t);
  p.appliedGeometry = p.pendingGeometry;
  return true;
}

void selectOutput(CollectThread& p, FrameSlots& s) {
  const int32_t c = p.appliedGeometry.channels[0];
  const int32_t mode = p.outputMode.load(std::memory_order_relaxed);
  if (mode == kOutputSilence) {
    if (c >= 1) s.processed[0] = 0.0f;
    if (c >= 2) s.processed[1] = 0.0f;
  } else if (mode == kOutputFinished) {
    const int32_t r = p.driverResults[3];
    // Never past what the block finished (a half-written tail).
    const float* ring = r >= 0 && p.driverFinished > 0 ? p.outputRings[3] + 2 * r : nullptr;
    // A gain only: nothing else is ordered by it, so a relaxed load will do.
    const float gain = p.returnGain.load(std::memory_order_relaxed);
    if (c >= 1) s.processed[0] = ring ? gain * ring[0] : 0.0f;
    if (c >= 2) s.processed[1] = ring ? gain * ring[1] : 0.0f;
    if (ring) {
      p.driverResults[3] = nextRingFrame(r, p.ringFrames);
      --p.driverFinished;
    }
  }
}

// The oldest finished block no status pass has taken: the first raised flag
// in rotation order after the slot taken last. Blocks finish in the order
// they were sent, so a thread's flag is taken before it finishes its next
// block; the newest first would leave an older flag standing until its
// thread raised it again, a block without its pass.
ProcessingThread* oldestUntakenBlock(const CollectThread& p, int32_t lastTaken) {
  for (int32_t k = 1; k <= kNormalSlots; ++k) {
    ProcessingThread* t = p.thread((lastTaken + k + kNormalSlots) % kNormalSlots);
    if (t && t->blockDone.load(std::memory_order_acquire)) return t;
  }
  return nullptr;
}

void runStatusPass(NormalDriver& d, float ticksPerFrame) {
  CollectThread& p = *d.path;
  const int32_t q =
      p.appliedGeometry.ioFactor * (p.appliedGeometry.blockSize - p.appliedGeometry.blockHop);
  const int32_t step = q > 1 ? q : 1;
  // A finished block is taken only once a block's worth of input frames
  // has been counted. Taken earlier, it would run no pass, and the next
  // finished block would run two at once on its own meters: with two
  // threads and input in bursts every other block lost its reading and
  // the meters moved at half the block rate.
  if (d.statusFrames < step) return;
  ProcessingThread* t = oldestUntakenBlock(p, d.statusSlot);
  if (!t) return;
  t->blockDone.store(0, std::memory_order_relaxed);
  d.statusSlot = t->slot;
  while (d.statusFrames >= q) {
    if (d.statusPass) d.statusPass(d.statusContext, step, ticksPerFrame);
    d.statusFrames -= step;
  }
}

}  // namespace

void runNormalDriver(NormalDriver& d, InputGroups& groups, bool rederive, int32_t frames,
                     float rate) {
  CollectThread& p = *d.path;
  const bool changed = d.settingsChanged && d.settingsChanged->load(std::memory_order_acquire);
  if (rederive || changed) {
    if (d.refresh) d.refresh(d.refreshContext, rate);
    if (d.settingsChanged) d.settingsChanged->store(0, std::memory_order_release);
    const GeometryWords words = deriveNormalGeometry(d.settings->geometry, rate, groups.channels);
    applySettings(d, words);
    configureSca(d, words, rate);
  }
  if (frames < 1) return;
  const float ticksPerFrame = 8192.0f / rate;
  const int32_t c0 = groups.channels[0], c1 = groups.channels[1], c2 = groups.channels[2];
  for (int32_t n = 0; n < frames; ++n) {
    FrameSlots& s = d.slots;
    if (groups.buffer[2]) {
      for (int32_t k = 0; k < c2 && k < kMaxGroupChannels; ++k)
        s.third[k] = groups.buffer[2][n * c2 + k];
    } else if (c2 > 0) {
      s.third[0] = 0.0f;
      if (c2 != 1) s.third[1] = 0.0f;
    }
    if (c1 > 0) {
      const float* f = groups.buffer[1] ? groups.buffer[1] + n * c1 : nullptr;
      s.second[0] = f ? f[0] : 0.0f;
      if (c1 != 1) s.second[1] = f ? f[1] : 0.0f;
    }
    if (c0 >= 1) stageMainInput(d, groups.buffer[0] ? groups.buffer[0] + n * c0 : nullptr, c0);
    if (d.settings->scaOn) synthesiseSca(d, p, rate);
    writeRings(p, s);
    if (p.framesSinceDispatch >= p.appliedGeometry.advance()) d.inputTaps.flush();
    if (dispatchIfComplete(p)) selectOutput(p, s);
    d.warmupFrames = d.warmupFrames + 1 < d.warmupLimit ? d.warmupFrames + 1 : d.warmupLimit;
    s.output[0] = s.processed[0];
    s.output[1] = s.processed[1];
    ++d.statusFrames;
    runStatusPass(d, ticksPerFrame);
  }
  d.inputTaps.flush();
}

}  // namespace quillon
