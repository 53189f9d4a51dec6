#include "processing/multiband_views.h"

#include <algorithm>
#include <iterator>

#include "multiband/stage/multiband_compressor.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/display/display_sources.h"
#include "processing/frame_work.h"
#include "processing/processing_instance.h"

namespace quillon {

namespace {

MultibandCompressor* multibandAt(ChainStages* stages, StageSlot slot) {
  return stages ? dynamic_cast<MultibandCompressor*>(stages->slots[slot]) : nullptr;
}

// The ten button ids of each multiband page and the stage they reset.
struct ButtonGroup {
  int32_t first;
  StageSlot slot;
};
constexpr ButtonGroup kButtonGroups[] = {
    {20464, kSlotMultiband1},     // Multiband 1 page
    {20806, kSlotMultiband2},     // Multiband 2 page
    {21333, kSlotMicMultiband},   // microphone multiband page
    {21115, kSlotMultibandPe},    // phase equaliser multiband page
    {21219, kSlotMultibandBass},  // bass multiband page
};

// The user-resettable stages, in the order the reset menu clears them.
constexpr StageSlot kResetMenuOrder[] = {kSlotMultiband1, kSlotMultiband2, kSlotMicMultiband,
                                         kSlotMultibandPe, kSlotMultibandBass};
constexpr StageSlot kPresetLoadOrder[] = {kSlotMultiband1, kSlotMultiband2};

// Each band display's stage, and the chain taps at the stage's input and
// output that its analyser columns read. Only the displays of Multiband 1
// and 2 analyse their stage's signal; the other five draw the band shapes
// alone and send no band levels or gains.
struct DisplayId {
  int32_t id;
  StageSlot slot;
  int32_t levelTap = -1;
  int32_t gainTap = -1;
};
constexpr DisplayId kBandDisplays[] = {
    {20566, kSlotMultibandNd},                        // ID_NATURALDYNAMICS_GRAPH
    {21109, kSlotMultibandPe},                        // ID_NCME_GRAPH
    {21218, kSlotMultibandBass},                      // ID_NCME_BASS_GRAPH
    {21374, kSlotMicMultiband},                       // ID_MULTIBAND3_MIC_GRAPH
    {21491, kSlotMultibandAgc},                       // ID_AGC2_GRAPH
    {20477, kSlotMultiband1, kTapMb1In, kTapMb1Out},  // ID_MULTIBAND3_GRAPH
    {20800, kSlotMultiband2, kTapMb2In, kTapMb2Out},  // ID_MULTIBAND5_GRAPH
};

}  // namespace

int32_t resetMultibandStates(ChainStages* stages, int32_t reason) {
  int32_t asked = 0;
  auto ask = [&](StageSlot slot) {
    if (MultibandCompressor* m = multibandAt(stages, slot)) {
      m->requestStateReset();
      ++asked;
    }
  };
  if (reason == kMultibandResetMenu || reason == kMultibandResetAll) {
    for (StageSlot s : kResetMenuOrder) ask(s);
  } else if (reason == kMultibandResetPresetLoad) {
    for (StageSlot s : kPresetLoadOrder) ask(s);
  } else {
    for (const ButtonGroup& g : kButtonGroups)
      if (reason >= g.first && reason < g.first + 10) ask(g.slot);
  }
  return asked;
}

int32_t resetMultibandStates(ProcessingInstance& instance, int32_t reason) {
  // The low-latency path keeps its band histories: only the normal path's
  // stages answer the user's reset actions.
  FrameWork* normal = instance.normalPath;
  if (!normal || !normal->chains) return 0;
  return resetMultibandStates(normal->chains->stages.get(), reason);
}

int32_t bandDisplayIndex(int32_t id) {
  for (int32_t k = 0; k < static_cast<int32_t>(std::size(kBandDisplays)); ++k)
    if (kBandDisplays[k].id == id) return k;
  return -1;
}

int32_t bandDisplayTap(int32_t id, int32_t which) {
  const int32_t k = bandDisplayIndex(id);
  if (k < 0) return -1;
  return which == 0 ? kBandDisplays[k].levelTap : which == 1 ? kBandDisplays[k].gainTap : -1;
}

bool readBandDisplay(ChainStages* stages, int32_t id, BandSource& source) {
  const int32_t k = bandDisplayIndex(id);
  if (k < 0) return false;
  MultibandCompressor* m = multibandAt(stages, kBandDisplays[k].slot);
  if (!m) return false;
  MultibandDisplay& shown = m->display;
  if (shown.curvesUpdated.exchange(0, std::memory_order_relaxed))
    source.changed.store(1, std::memory_order_relaxed);
  source.bandCount = shown.bandCount.load(std::memory_order_relaxed);
  for (int32_t b = 0; b < kMaxBands; ++b)
    source.bands[b] = shown.bandBytes[b].load(std::memory_order_relaxed);
  source.sampleRate = shown.sampleRate.load(std::memory_order_relaxed);
  source.secondSet = shown.refilterAmount.load(std::memory_order_relaxed);
  source.referenceLevel = shown.scale.load(std::memory_order_relaxed);
  source.responseCount = shown.bins.load(std::memory_order_relaxed);
  for (int32_t b = 0; b < kMaxBands; ++b) {
    source.responses[0][b] = m->splitWeights[b];
    source.responses[1][b] = m->refilterWeights[b];
  }
  return true;
}

}  // namespace quillon
