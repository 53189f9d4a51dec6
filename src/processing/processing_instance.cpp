#include "processing/processing_instance.h"

#include <algorithm>
#include <atomic>

#include "blocks/phase/phase_rotator.h"
#include "fm/rds/rds_control.h"
#include "fm/rds/rds_sync.h"
#include "fm/rds/uecp_settings.h"

#include "dsp/aligned.h"
#include "fm/bs412/bs412_controller.h"
#include "processing/chain/audio_source.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/chain/signal_tap_feed.h"
#include "processing/chain_controls.h"
#include "processing/collect_thread.h"
#include "processing/display/display_context.h"
#include "processing/display/long_term_level.h"
#include "processing/display/meter_store.h"
#include "processing/display/meter_tick.h"
#include "processing/frame_work.h"
#include "processing/output/composite_controls.h"
#include "processing/output/encoder_feed.h"
#include "processing/path_layout.h"
#include "processing/processing_thread.h"
#include "runtime/instance.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

void refreshTrampoline(void* instance, float rate) {
  static_cast<ProcessingInstance*>(instance)->updateSettings(rate);
}

void statusTrampoline(void* instance, int32_t frames, float) {
  static_cast<ProcessingInstance*>(instance)->statusPass(frames);
}

template <int32_t N>
void histories(const CollectThread* path, const LoadHistory* (&out)[N]) {
  for (int32_t k = 0; k < N; ++k) {
    const ProcessingThread* t = path ? path->thread(k) : nullptr;
    out[k] = t ? &t->load : nullptr;
  }
}

}  // namespace

FmAnalyserState::FmAnalyserState() {
  for (int32_t d = 0; d < 2; ++d) {
    BlockFftFilter* f = filters[d];
    f[0].upperEdge = 20000.0f;
    f[0].lowerEdge = 18000.0f;
    f[1].upperEdge = f[2].upperEdge = 16600.0f;
    f[1].lowerEdge = f[2].lowerEdge = 0.0f;
    for (int32_t k = 0; k < 3; ++k) f[k].init();
    // The filters delay by one block; the subcarrier is extrapolated over it.
    units[d] = FmAnalyserUnit<BlockFftFilter>{&f[0], &f[1], &f[2], f[0].blockLength, {}};
    units[d].loop.reset();
  }
}

FmAnalyserState::~FmAnalyserState() {
  for (auto& pair : filters) {
    for (BlockFftFilter& f : pair) f.free();
  }
}

ProcessingInstance::ProcessingInstance(const char* home, const char* dataPath)
    : CommonBase(home, dataPath), threadSettingTaken(processingThreads) {
  for (FrameGeometry& g : normalGeometry)
    g = FrameGeometry{-1, -1, -1, 0.0f, -1, -1.0f, 0, nullptr, nullptr, 0};
}

namespace {

// The output stage feeds the MPX power controller's loudness meter of the
// displays and, while the chain's final pass does not measure, its output
// power measurement. The loudness meter always runs; the power is taken
// from the FM output when there is one, else from the programme output.
void attachOutputMeasures(ChainStages& stages, OutputMeasures& m) {
  auto* controller = dynamic_cast<Bs412Controller*>(stages.slots[kSlotBs412]);
  if (!controller) return;
  m.context = controller;
  m.loudness = [](void* c, int32_t rate, int32_t channels, int32_t n, const float* buffer) {
    static_cast<Bs412Controller*>(c)->meter(2).feedInput(rate, channels, n, buffer, kChannelStride);
  };
  m.mpxPower = [](void* c, float left, float right) {
    auto* b = static_cast<Bs412Controller*>(c);
    if (!b->measuringInChain()) b->measure(left, right);
  };
  m.carriedGain = [](void* c, float gain) { static_cast<Bs412Controller*>(c)->carry(gain); };
  m.loudnessOn.store(1);
  m.mpxPowerOn[1].store(1);
}

}  // namespace

void ProcessingInstance::startProcessing(bool lowLatency) {
  // The RDS encoder with its stored settings, the remote inputs' settings
  // and the timing thread of the RDS reference input.
  rds = new RdsControl();
  rds->init();
  uecp = new UecpSettings();
  rdsSync = new RdsSync();
  rdsSync->start();
  for (float*& w : fftWork) w = allocWorkBuffer();
  display = new DisplayContext(fftWork[0], fftWork[1]);
  // The phase-rotator display draws from a rotator of its own (size 4,096).
  display->phaseRotator = new PhaseRotator();
  // Designed at once for the rate it reports, so its bin count matches
  // before the first settings pass redesigns it.
  display->phaseRotator->refreshDesign(48000.0f);
  meters = MeterStore::create();
  longTermLevel = new LongTermLevelWindow();
  fmAnalyser = new FmAnalyserState();
  fillDitherTable(lowLatencyDriver.dither);
  fillDitherTable(driver.dither);
  driver.sca.init();
  // The largest chunk a block worker hands over fits without growing.
  groups.reserve(kMaxChunkValues);

  normalCollect = new CollectThread(this, false);
  normalCollect->affinitySetting = normalCollectAffinity;
  normalCollect->display = display;
  // Stages switched off leave their large buffers until they are switched
  // on (prepareStages).
  DeferredBuffers deferred;
  normalPath = new FrameWork(false, processingThreads);
  normalCollect->prepareThreads(normalPath->chains->chainCount.load());
  attachDisplayTaps(*normalPath->chains->stages, *display);
  attachOutputMeasures(*normalPath->chains->stages, normalCollect->measures);
  driver.path = normalCollect;
  driver.settings = &pathSettings;
  driver.refresh = refreshTrampoline;
  driver.refreshContext = this;
  driver.settingsChanged = &settingsChanged;
  driver.inputTilt = &inputTilt;
  driver.statusPass = statusTrampoline;
  driver.statusContext = this;
  frameGeometry = &normalGeometry[0];
  normalCollect->frameWork.store(normalPath, std::memory_order_release);
  if (lowLatency) {
    lowLatencyCollect = new CollectThread(this, true);
    lowLatencyCollect->affinitySetting = lowLatencyCollectAffinity;
    lowLatencyPath = new FrameWork(true, lowLatencyThreads);
    lowLatencyCollect->prepareThreads(lowLatencyPath->chains->chainCount.load());
    lowLatencyDriver.path = lowLatencyCollect;
    lowLatencyDriver.settings = &pathSettings;
    lowLatencyGeometry = &lowLatencyDriver.geometry;
    lowLatencyCollect->frameWork.store(lowLatencyPath, std::memory_order_release);
  }
}

bool ProcessingInstance::followThreadSetting() {
  if (settings == nullptr) return false;
  const int32_t wanted =
      std::clamp(loadSetting(settings->PARAM_cpu_nof_threads), 1, int32_t{kNormalSlots});
  if (wanted == threadSettingTaken) return false;
  threadSettingTaken = wanted;
  // The chains and threads of a rise are whole, their stages prepared,
  // before the drivers see the count: a derivation in between would
  // otherwise hold the path at the old limit and step its delay twice.
  if (normalPath) {
    normalPath->chains->growTo(wanted);
    prepareSwitchedOnStages(*this, *normalPath);
    if (normalCollect) normalCollect->prepareThreads(normalPath->chains->chainCount.load());
  }
  // Read by the drivers' derivation and the status pass on the audio side.
  std::atomic_ref<int32_t>(processingThreads).store(wanted, std::memory_order_relaxed);
  return true;
}

void ProcessingInstance::prepareChains() {
  followThreadSetting();
  // New chains first: their stages (the second-pass clippers are each
  // chain's own) are prepared before a driver may hand them a block.
  if (normalPath) normalPath->chains->growTo(processingThreads);
  if (lowLatencyPath) lowLatencyPath->chains->growTo(lowLatencyThreads);
  prepareStages();
  if (normalPath && normalCollect)
    normalCollect->prepareThreads(normalPath->chains->chainCount.load());
  if (lowLatencyPath && lowLatencyCollect)
    lowLatencyCollect->prepareThreads(lowLatencyPath->chains->chainCount.load());
}

void ProcessingInstance::prepareStages() {
  for (FrameWork* path : {normalPath, lowLatencyPath})
    if (path) prepareSwitchedOnStages(*this, *path);
  // The meter tick makes no traces of its own.
  if (meters) meters->prepareForBlocks();
}

void ProcessingInstance::superviseChains() {
  // A changed thread count gets its chains and threads here, then the
  // drivers take it with the next chunk instead of at the next periodic
  // derivation. A stage switched on since the last round gets its buffers
  // here; the blocks hold it off until then.
  const bool stopping = normalCollect && normalCollect->stopping.load();
  if (!stopping && followThreadSetting()) rederiveRequest.store(1, std::memory_order_release);
  prepareStages();
  if (normalPath && normalCollect && !normalCollect->stopping.load()) {
    normalPath->chains->restartStoppedWorkers();
    normalCollect->restartCrashedThreads();
  }
  if (lowLatencyPath && lowLatencyCollect && !lowLatencyCollect->stopping.load()) {
    lowLatencyPath->chains->restartStoppedWorkers();
    lowLatencyCollect->restartCrashedThreads();
  }
}

void ProcessingInstance::stopPaths() {
  if (normalCollect && !normalCollect->stopping.load()) normalCollect->stop();
  if (lowLatencyCollect && !lowLatencyCollect->stopping.load()) lowLatencyCollect->stop();
}

ProcessingInstance::~ProcessingInstance() {
  stopPaths();
  for (CollectThread** c : {&normalCollect, &lowLatencyCollect}) {
    if (*c) (*c)->frameWork.store(nullptr, std::memory_order_release);
  }
  for (FrameWork** fw : {&normalPath, &lowLatencyPath}) {
    if (*fw) (*fw)->stopChains();
    delete *fw;
    *fw = nullptr;
  }
  delete lowLatencyCollect;
  lowLatencyCollect = nullptr;
  delete normalCollect;
  normalCollect = nullptr;
  if (display) delete display->phaseRotator;
  delete display;
  display = nullptr;
  MeterStore::destroy(meters);
  meters = nullptr;
  delete longTermLevel;
  longTermLevel = nullptr;
  delete fmAnalyser;
  fmAnalyser = nullptr;
  for (float*& w : fftWork) {
    alignedFree(w);
    w = nullptr;
  }
  // The paths that stepped the modulator have stopped.
  delete rdsSync;
  rdsSync = nullptr;
  delete uecp;
  uecp = nullptr;
  delete rds;
  rds = nullptr;
}

void ProcessingInstance::updateSettings(float rate) {
  // The settings are derived again every few blocks; the flag says whether
  // processing changed since the last derivation (tested and cleared here).
  const bool processingChanged = settingsChanged.exchange(0, std::memory_order_acq_rel) != 0;
  const int32_t io = rateFactorFor(rate);
  const float base = rate / static_cast<float>(io);
  const int32_t n = 1 << order;
  // The views' passes read these two on their own thread.
  std::atomic_ref<int32_t>(ioFactor).store(io, std::memory_order_relaxed);
  std::atomic_ref<int32_t>(sampleRate).store(static_cast<int32_t>(rate), std::memory_order_relaxed);
  normalGeometry[0].update(n, n / 2, order, base);
  normalGeometry[1].update(n, n / 2, order, base);
  // The FM composite's switches from the settings reach the collect
  // controls; while the composite is built its geometries run at four
  // times the processing rate.
  deriveCompositeControls(settings, levelFactorBypass, collect);
  collectInputsFrom(collect, pathSettings.collect);
  deriveScaSettings(settings, pathSettings);
  NormalGeometryInput& g = pathSettings.geometry;
  g = NormalGeometryInput{
      order, n, n / 2, n, n / 2, base, base, io, totalOversampling(io, collect.switches[0] != 0)};
  pathSettings.processingThreads =
      std::atomic_ref<int32_t>(processingThreads).load(std::memory_order_relaxed);
  pathSettings.returnGain = returnGain;
  pathSettings.returnGainBypass = returnGainBypass != 0;
  pathSettings.inputTiltOn = inputTiltOn != 0;
  pathSettings.outputTiltOn = outputTiltOn != 0;
  pathSettings.lqllOrder = lowLatencyOrder;
  pathSettings.lqllOverlapMode = lowLatencyOverlapMode;
  pathSettings.lqllThreads = lowLatencyThreads;
  pathSettings.lqllVolume = lowLatencyVolume;
  pathSettings.lqllUnityVolume = lowLatencyUnityVolume != 0;
  pathSettings.lqllProvisionalTail = lowLatencyProvisionalTail != 0;
  pathSettings.lqllOutputCode = lowLatencyOutputCode;
  if (inputTilt.sampleRate != rate) {
    inputTilt.sampleRate = rate;
    inputTilt.update();
  }
  const float oversampled = base * static_cast<float>(g.oversampling);
  // The composite tap's rate is its writer's (rateCompositeTap).
  if (display) applyDerivedSettings(*display, base, base, rate, oversampled, base);
  if (meters) {
    meters->header.sampleRate = base;
    meters->header.oversampling = g.oversampling;
  }
  if (longTermLevel) longTermLevel->rate = base;
  // The MPX-over-IP encoder starts over from a reset packet after a change,
  // only then: a reset at every derivation would send reset packets many
  // times a second and restart its rate measurement before it ever ends
  // (the GPS stamping waits for that rate).
  if (processingChanged && normalCollect && normalCollect->encoderFeed &&
      normalCollect->encoderFeed->source)
    normalCollect->encoderFeed->source->requestReset();
}

void ProcessingInstance::statusPass(int32_t frames) {
  if (!meters) return;
  const LoadHistory* normal[kMaxNormalThreads];
  const LoadHistory* lqll[kMaxLowLatencyThreads];
  histories(normalCollect, normal);
  histories(lowLatencyCollect, lqll);
  MeterTickInputs in{std::atomic_ref<int32_t>(ioFactor).load(std::memory_order_relaxed),
                     groups.channels[0],
                     longTermLevel,
                     normalPath,
                     {}};
  in.loads = computeLoadStep(
      normal, std::atomic_ref<int32_t>(processingThreads).load(std::memory_order_relaxed), lqll,
      lowLatencyCollect ? lowLatencyThreads : 0);
  in.loads.guiLoad = guiThreadLoad().share();
  in.display = display;
  in.owner = this;
  // "Show median levels" is stored inverted: the flag hides them.
  in.medians = settings == nullptr || loadSetting(settings->PARAM_ALL_HIDEMEDIAN) == 0;
  meterTick(*meters, in, frames);
}

void ProcessingInstance::refreshViewDisplays(int view) {
  if (display && view >= 0 && view < kDisplayViews) display->refreshView(view);
}

void ProcessingInstance::runFmAnalysers(float* groupSources[4], const int channels[4], int frames,
                                        float rate) {
  if (!fm.onA || !fmAnalyser) return;
  FmAnalyserRun runs[2];
  bool mpx = false;
  const int32_t n = planFmAnalysers(fm, runs, &mpx);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t d = runs[i].analyser;
    for (BlockFftFilter& f : fmAnalyser->filters[d]) f.sampleRate = rate;
    runFmAnalyserPass(fmAnalyser->units[d], fm, d, runs[i].active, groupSources, channels, frames,
                      rate);
  }
  driver.mpxInputActive = mpx;
}

}  // namespace quillon
