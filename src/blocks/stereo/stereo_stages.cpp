#include "blocks/stereo/stereo_stages.h"

#include <cmath>

#include "dsp/block_controls.h"
#include "dsp/diff_listen.h"
#include "dsp/fft_block.h"
#include "dsp/frame_geometry.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

StereoImageCopy copyOf(StereoSectionStage::Mode mode) {
  switch (mode) {
    case StereoSectionStage::kRepair:
      return kStereoPhaseCopy;
    case StereoSectionStage::kImage:
      return kStereoImageCopy;
    case StereoSectionStage::kMultipath:
      return kMultipathStereoCopy;
    default:
      return kStreamingStereoCopy;
  }
}

// Difference listening around one section of the stage: the rows before
// the section are kept while the switch and the hear buttons are on, and
// afterwards the rows become what the section took away. The image stage
// brackets its image and its L-R effects each on their own switch.
class SectionListen {
 public:
  SectionListen(const StageCall& call, uint8_t stageSwitch) : rows_(call.out) {
    listen_.pool = call.pool ? call.pool : call.geometry->pool;
    listen_.perChannel = call.geometry->size;
    listen_.channels = call.channels;
    listen_.enabled = call.controls ? call.controls->hearButtons : 0;
    beginDiffListen(&listen_, rows_, stageSwitch);
  }
  ~SectionListen() { endDiffListen(&listen_, rows_); }
  SectionListen(const SectionListen&) = delete;
  SectionListen& operator=(const SectionListen&) = delete;

 private:
  DiffListen listen_;
  float* rows_;
};

}  // namespace

bool StereoSectionStage::sideEffectsActive(const StereoImageSettings& s) {
  return s.sideEffectsOn &&
         (std::fabs(s.sidePhase) > 0.005f || std::fabs(s.sideBoost - 1.0f) > 0.005f);
}

StereoSectionStage::StereoSectionStage(Mode m) : mode(m) {
  for (int32_t k = 0; k < StereoImageBlock::kHistory; ++k) {
    history_.estimate[k].store(0.0f, std::memory_order_relaxed);
    history_.level[k].store(-11000.0f, std::memory_order_relaxed);
    history_.valid[k].store(0, std::memory_order_relaxed);
  }
  copy = m == kBuiltIn ? makeBuiltInStereoImageSettings(1) : userStereoImageStart(copyOf(m));
  block = new StereoImageBlock(&copy);
  enable = m == kBuiltIn ? 1 : 0;
}

StereoSectionStage::~StereoSectionStage() { delete block; }

void StereoSectionStage::bindRecord(const ProcessingSettings* record) {
  record_.store(record, std::memory_order_relaxed);
  if (record == nullptr || mode == kBuiltIn) return;
  StereoImageSettings s;
  readStereoImageSettings(*record, copyOf(mode), s);
  // The block worker binds while the processing threads read both bytes
  // (runStep): relaxed atomic stores on this side too.
  setStageField(enable, s.enabled || s.limitPhaseOn || s.azimuthOn || s.inversionFixOn ||
                            (mode == kImage && sideEffectsActive(s)));
  // The image stage listens to its two sections on their own switches.
  setStageField(difference, mode == kImage ? 0 : s.difference);
}

void StereoSectionStage::process(StageCall& call) {
  ChainStage::process(call);
  if (call.channels < 2 || call.pairs || call.geometry == nullptr) return;
  const ProcessingSettings* record = record_.load(std::memory_order_relaxed);
  if (record != nullptr && mode != kBuiltIn) readStereoImageSettings(*record, copyOf(mode), copy);
  const FrameGeometry& g = *call.geometry;
  switch (mode) {
    case kRepair:
      StereoSections::processSection(block, call.workspace, call.staticBuffer, g, call.out,
                                     copy.limitPhaseOn != 0, call.toggle, false);
      break;
    case kImage:
      // The L-R effects run (and are listened to) also while the image
      // itself is off.
      if (copy.enabled) {
        SectionListen listen(call, copy.difference);
        StereoSections::processSpectralSection(block, call.workspace, call.staticBuffer, g,
                                               call.out, call.toggle, false);
      }
      {
        SectionListen listen(call, copy.sideDifference);
        if (sideEffectsActive(copy)) {
          StereoSections::applyLrEffects(call.workspace ? call.workspace->work : nullptr,
                                         call.staticBuffer, g, call.out, copy.sidePhase,
                                         copy.sideBoost);
        }
      }
      break;
    case kMultipath:
    case kStreaming:
      StereoSections::processSpectralSection(block, call.workspace, call.staticBuffer, g, call.out,
                                             call.toggle, true);
      break;
    case kBuiltIn:
      StereoSections::processSpectralSection(block, call.workspace, call.staticBuffer, g, call.out,
                                             call.toggle, false);
      break;
  }
  published_.store(block->inversionCorrection, std::memory_order_relaxed);
  if (copy.azimuthOn && copy.azimuthLimit > 0.0f && block->historyData) {
    for (int32_t k = 0; k < StereoImageBlock::kHistory; ++k) {
      history_.estimate[k].store(block->historyEstimate[k], std::memory_order_relaxed);
      history_.level[k].store(block->historyLevel[k], std::memory_order_relaxed);
      history_.valid[k].store(block->historyValid[k], std::memory_order_relaxed);
    }
    history_.rate.store(block->sampleRate, std::memory_order_relaxed);
    history_.version.fetch_add(1, std::memory_order_release);
  }
}

}  // namespace quillon
