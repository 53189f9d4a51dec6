#include "processing/display/sources.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <new>

#include "blocks/phase/phase_rotator.h"
#include "blocks/restoration/bass_stage.h"
#include "blocks/restoration/dehummer.h"
#include "blocks/restoration/spectral_worker.h"
#include "blocks/stereo/fm_hiss_block.h"
#include "clipper/final_clipper_stage.h"
#include "dsp/aligned.h"
#include "dsp/chain_stage.h"
#include "dsp/frame_geometry.h"
#include "dsp/ring_sample.h"
#include "fm/bs412/bs412_controller.h"
#include "fm/rds/rds_control.h"
#include "processing/chain/chain_host.h"
#include "processing/chain/chain_stages.h"
#include "processing/chain/processing_chain.h"
#include "processing/display/display_context.h"
#include "processing/display/meter_store.h"
#include "processing/display/meter_tick.h"
#include "processing/display/old_samples.h"
#include "processing/display/spectrum_analyzer.h"
#include "processing/frame_work.h"
#include "processing/multiband_views.h"
#include "processing/processing_instance.h"

namespace quillon {

namespace {

struct IdToIndex {
  int32_t id;
  int32_t index;
};

// The meters bound to a single trace of the store (a virtual microphone
// output and its top twin show the same microphone, one trace per pair;
// the later pairs, never registered, alternate between the two).
constexpr IdToIndex kTraceMeters[] = {
    {20281, kTraceScInput},             // ID_Sc_Input
    {20282, kTraceScInput2},            // ID_Sc_Input2
    {20283, kTraceScNormal},            // ID_Sc_Normal
    {20284, kTraceScFm},                // ID_Sc_Fm
    {20285, kTraceScLqll},              // ID_Sc_Lqll
    {24817, kTraceStreamOutput0 + 0},   // ID_Sc_STREAMOUTPUT_0
    {24818, kTraceStreamOutput0 + 1},   // ID_Sc_STREAMOUTPUT_1
    {24819, kTraceStreamOutput0 + 2},   // ID_Sc_STREAMOUTPUT_2
    {24820, kTraceStreamOutput0 + 3},   // ID_Sc_STREAMOUTPUT_3
    {24821, kTraceStreamOutput0 + 4},   // ID_Sc_STREAMOUTPUT_4
    {24822, kTraceStreamOutput0 + 5},   // ID_Sc_STREAMOUTPUT_5
    {24823, kTraceStreamOutput0 + 6},   // ID_Sc_STREAMOUTPUT_6
    {20665, kTraceCpuActual},           // ID_CPU_ACTUAL
    {21046, kTraceCpuThread0 + 0},      // ID_CPU_ACTUAL_INTERNAL_THREAD_0
    {21047, kTraceCpuThread0 + 1},      // ID_CPU_ACTUAL_INTERNAL_THREAD_1
    {21048, kTraceCpuThread0 + 2},      // ID_CPU_ACTUAL_INTERNAL_THREAD_2
    {21049, kTraceCpuThread0 + 3},      // ID_CPU_ACTUAL_INTERNAL_THREAD_3
    {21050, kTraceCpuThread0 + 4},      // ID_CPU_ACTUAL_INTERNAL_THREAD_4
    {21051, kTraceCpuThread0 + 5},      // ID_CPU_ACTUAL_INTERNAL_THREAD_5
    {21052, kTraceCpuThread0 + 6},      // ID_CPU_ACTUAL_INTERNAL_THREAD_6
    {21053, kTraceCpuThread0 + 7},      // ID_CPU_ACTUAL_INTERNAL_THREAD_7
    {20667, kTraceCpuGui},              // ID_CPU_GUI
    {23394, kTraceCpuLqll},             // ID_CPU_ACTUAL_LQLL
    {21055, kTraceCpuLqllThread0 + 0},  // ID_CPU_ACTUAL_INTERNAL_THREAD_0_LQLL
    {21056, kTraceCpuLqllThread0 + 1},  // ID_CPU_ACTUAL_INTERNAL_THREAD_1_LQLL
    {21057, kTraceCpuLqllThread0 + 2},  // ID_CPU_ACTUAL_INTERNAL_THREAD_2_LQLL
    {20273, kTraceStereoBoostOutput},   // ID_StereoBoost_Output
    {20274, kTraceStereoPhaseOutput},   // ID_StereoImage_PhaseOutput
    {20275, kTraceStereoWidthOutput},   // ID_StereoImage_WidthOutput
    {20673, kTraceStereoDelayIn},       // ID_StereoDelay_In
    {20674, kTraceStereoDelayOut},      // ID_StereoDelay_Out
    {20277, kTraceLoudnessDeEsser},     // ID_Loudness_DeEsser
    {20323, kTraceFmHiss},              // ID_FMHISS_OutBar3
    {20391, kTraceOverdrive},           // ID_OVERDRIVE_bar
    {20631, kTraceMpxPowerOut},         // ID_MpxPowerOut
    {23294, kTraceBs412Band0 + 0},      // ID_bs412_interval_level_band0
    {23295, kTraceBs412Band0 + 1},      // ID_bs412_interval_level_band1
    {23296, kTraceBs412Band0 + 2},      // ID_bs412_interval_level_band2
    {23297, kTraceBs412Band0 + 3},      // ID_bs412_interval_level_band3
    {23298, kTraceBs412Band0 + 4},      // ID_bs412_interval_level_band4
    {23299, kTraceBs412Band0 + 5},      // ID_bs412_interval_level_band5
    {23300, kTraceBs412Band0 + 6},      // ID_bs412_interval_level_band6
    {23301, kTraceBs412Band0 + 7},      // ID_bs412_interval_level_band7
    {23302, kTraceBs412Band0 + 8},      // ID_bs412_interval_level_band8
    {23303, kTraceBs412Band0 + 9},      // ID_bs412_interval_level_band9
    {23304, kTraceBs412Band0 + 10},     // ID_bs412_interval_level_multiplied_band0
    {23305, kTraceBs412Band0 + 11},     // ID_bs412_interval_level_multiplied_band1
    {23306, kTraceBs412Band0 + 12},     // ID_bs412_interval_level_multiplied_band2
    {23307, kTraceBs412Band0 + 13},     // ID_bs412_interval_level_multiplied_band3
    {23308, kTraceBs412Band0 + 14},     // ID_bs412_interval_level_multiplied_band4
    {23309, kTraceBs412Band0 + 15},     // ID_bs412_interval_level_multiplied_band5
    {23310, kTraceBs412Band0 + 16},     // ID_bs412_interval_level_multiplied_band6
    {23311, kTraceBs412Band0 + 17},     // ID_bs412_interval_level_multiplied_band7
    {23312, kTraceBs412Band0 + 18},     // ID_bs412_interval_level_multiplied_band8
    {23313, kTraceBs412Band0 + 19},     // ID_bs412_interval_level_multiplied_band9
    {23314, kTraceBs412Total},          // ID_bs412_interval_level_multiplied_total
    {23315, kTraceBs412TotalOut},       // ID_bs412_interval_level_multiplied_total_out
    {21753, kTraceR128Level},           // ID_r128_normal_level
    {24441, kTraceR128Level400ms},      // ID_r128_normal_level_400ms
    {24442, kTraceR128Level3s},         // ID_r128_normal_level_3s
    {24443, kTraceR128Level10s},        // ID_r128_normal_level_10s
    {24444, kTraceR128Level30s},        // ID_r128_normal_level_30s
    {24445, kTraceR128Level400m3s},     // ID_r128_normal_level_400m_3s
    {21755, kTraceMicVirtual0},         // PARAM_MIC_Virtual_0_OUTPUT
    {24176, kTraceMicVirtual0},         // PARAM_MIC_Virtual_0_OUTPUT_TOP
    {21756, kTraceMicVirtual1},         // PARAM_MIC_Virtual_1_OUTPUT
    {24177, kTraceMicVirtual1},         // PARAM_MIC_Virtual_1_OUTPUT_TOP
    {21757, kTraceMicVirtual0},         // PARAM_MIC_Virtual_2_OUTPUT
    {24178, kTraceMicVirtual0},         // PARAM_MIC_Virtual_2_OUTPUT_TOP
    {21758, kTraceMicVirtual1},         // PARAM_MIC_Virtual_3_OUTPUT
    {24179, kTraceMicVirtual1},         // PARAM_MIC_Virtual_3_OUTPUT_TOP
    {21759, kTraceMicVirtual0},         // PARAM_MIC_Virtual_4_OUTPUT
    {24180, kTraceMicVirtual0},         // PARAM_MIC_Virtual_4_OUTPUT_TOP
    {21760, kTraceMicVirtual1},         // PARAM_MIC_Virtual_5_OUTPUT
    {24181, kTraceMicVirtual1},         // PARAM_MIC_Virtual_5_OUTPUT_TOP
    {21761, kTraceMicVirtual0},         // PARAM_MIC_Virtual_6_OUTPUT
    {24182, kTraceMicVirtual0},         // PARAM_MIC_Virtual_6_OUTPUT_TOP
    {21762, kTraceMicVirtual1},         // PARAM_MIC_Virtual_7_OUTPUT
    {24183, kTraceMicVirtual1},         // PARAM_MIC_Virtual_7_OUTPUT_TOP
    {21763, kTraceMicVirtual0},         // PARAM_MIC_Virtual_8_OUTPUT
    {24184, kTraceMicVirtual0},         // PARAM_MIC_Virtual_8_OUTPUT_TOP
    {21764, kTraceMicVirtual1},         // PARAM_MIC_Virtual_9_OUTPUT
    {24185, kTraceMicVirtual1},         // PARAM_MIC_Virtual_9_OUTPUT_TOP
    {21765, kTraceMicVirtual0},         // PARAM_MIC_Virtual_10_OUTPUT
    {24186, kTraceMicVirtual0},         // PARAM_MIC_Virtual_10_OUTPUT_TOP
    {21766, kTraceMicVirtual1},         // PARAM_MIC_Virtual_11_OUTPUT
    {24187, kTraceMicVirtual1},         // PARAM_MIC_Virtual_11_OUTPUT_TOP
    {21767, kTraceMicVirtual0},         // PARAM_MIC_Virtual_12_OUTPUT
    {24188, kTraceMicVirtual0},         // PARAM_MIC_Virtual_12_OUTPUT_TOP
    {21768, kTraceMicVirtual1},         // PARAM_MIC_Virtual_13_OUTPUT
    {24189, kTraceMicVirtual1},         // PARAM_MIC_Virtual_13_OUTPUT_TOP
    {21769, kTraceMicVirtual0},         // PARAM_MIC_Virtual_14_OUTPUT
    {24190, kTraceMicVirtual0},         // PARAM_MIC_Virtual_14_OUTPUT_TOP
    {21770, kTraceMicVirtual1},         // PARAM_MIC_Virtual_15_OUTPUT
    {24191, kTraceMicVirtual1},         // PARAM_MIC_Virtual_15_OUTPUT_TOP
    {23236, kTraceVoiceVowels},         // ID_VoiceDetection_moving_level_vocals
    {23237, kTraceVoiceSyllables},      // ID_VoiceDetection_moving_level_sillables
    {23238, kTraceVoiceMaximum},        // ID_VoiceDetection_maximum_level
    {23239, kTraceVoiceFollower},       // ID_VoiceDetection_voice_sillables_follower
    {23241, kTraceVoiceStereoIsMusic},  // ID_VoiceDetection_voice_stereo_is_music
    {23242, kTraceVoiceDecision},       // ID_VoiceDetection_decision_is_voice
    {21027, kTraceMpegness},            // PARAM_Delossifier_SpectralHole_SPECTRAL_detect_mp3_VIEW
};

// The meters bound to a per-channel set of the store.
constexpr IdToIndex kSetMeters[] = {
    {20300, kSetInputLevel},   // OUTPUT_LEVEL_INPUT
    {20301, kSetInputLevel},   // OUTPUT_LEVEL_INPUT2
    {20319, kSetOutputLevel},  // OUTPUT_LEVEL_HARDLIMIT
    {20320, kSetOutputLevel},  // OUTPUT_LEVEL_HARDLIMIT2
    // The legacy AGC shows its first band on the bar that is always there
    // and each further band on the next one; the AGC multiband shows its
    // bass band on the second bar and each band above on the next one.
    {20035, kSetAgcBand1},     // ID_Agc_OutBarX_Pre
    {20036, kSetAgcBand2},     // ID_Agc_OutBarX_1
    {20037, kSetAgcBand3},     // ID_Agc_OutBarX_2
    {22353, kSetAgcBand4},     // ID_Agc_OutBarX_3
    {22354, kSetAgcBand5},     // ID_Agc_OutBarX_4
    {21754, kSetAgcWideband},  // ID_Agc_OutBar_S
    {20279, kSetSingleband},   // ID_Singleband_OutBar2
    // PARAM_NoiseGate_OutBar_Band1 .. 7 and their microphone copies
    {20333, kSetNoiseGateBand1},
    {20334, kSetNoiseGateBand1 + 1},
    {20335, kSetNoiseGateBand1 + 2},
    {20336, kSetNoiseGateBand1 + 3},
    {20337, kSetNoiseGateBand1 + 4},
    {20338, kSetNoiseGateBand1 + 5},
    {20339, kSetNoiseGateBand1 + 6},
    {21305, kSetMicNoiseGateBand1},
    {21306, kSetMicNoiseGateBand1 + 1},
    {21307, kSetMicNoiseGateBand1 + 2},
    {21308, kSetMicNoiseGateBand1 + 3},
    {21309, kSetMicNoiseGateBand1 + 4},
    {21310, kSetMicNoiseGateBand1 + 5},
    {21311, kSetMicNoiseGateBand1 + 6},
    // ID_Multiband_OutBar_Band1 .. 10
    {20024, kSetOldMultibandBand1},
    {20025, kSetOldMultibandBand1 + 1},
    {20026, kSetOldMultibandBand1 + 2},
    {20027, kSetOldMultibandBand1 + 3},
    {20028, kSetOldMultibandBand1 + 4},
    {20029, kSetOldMultibandBand1 + 5},
    {20030, kSetOldMultibandBand1 + 6},
    {20031, kSetOldMultibandBand1 + 7},
    {20032, kSetOldMultibandBand1 + 8},
    {20033, kSetOldMultibandBand1 + 9},
    {21258, kSetBassClipper},  // OUTPUT_BASSCLIPPER
    {21409, kSetTarvineBass},  // OUTPUT_BASSVELBRAN
    {20635, kSetAgcBass},      // ID_Agc_OutBar_Bass
    {20641, kSetAgcHighs},     // ID_Agc_OutBar_High
    {20261, kSetBassBoost},    // OUTPUT_BB
    // The digital style's bars of the post-AGC and wideband compressors
    // (the stages that run in that style), the bass AGC's and the final
    // clipper's.
    {20456, kSetPostAgcCompressor},   // ID_Singleband1_OutBar
    {20446, kSetWidebandCompressor},  // ID_Singleband2_OutBar
    {20278, kSetBassAgc},             // ID_Agc_OutBass
    {20034, kSetFinalClipper},        // ID_Loudness_OutBar
    {20276, kSetFinalClipperBass},    // ID_Loudness_BassClip
    // The generated bass bands' levels, each shown twice.
    {20890, kSetKorbBassBand1},   // OUTPUT_WB1
    {23445, kSetKorbBassBand1},   // OUTPUT_WB1_AA
    {20891, kSetKorbBassBand2},   // OUTPUT_WB2
    {23446, kSetKorbBassBand2},   // OUTPUT_WB2_AA
    {22357, kSetKorbEffect},      // ID_KORB_CompressorEffect
    {22349, kSetKorbCompressor},  // ID_KORB_Singleband_OutBar
    // The MPX power controller's hot-sound compressor.
    {23285, kSetHotSoundCompressor},        // ID_Singleband_OutBar3_412
    {20262, kSetDeclipper},                 // OUTPUT_DECLIPPER
    {21314, kSetMicAgc},                    // ID_Agc_OutBar_2_MIC
    {21379, kSetMicWidebandCompressor},     // ID_Singleband2_OutBar_MIC
    {20763, kSetWidebandEngineCompressor},  // ID_Singleband_OutBar3
    {20849, kSetPostAgcEngineCompressor},   // ID_Singleband1_OutBar2
};

// The multiband stages' band gain bars: ten consecutive ids bound to ten
// consecutive sets.
constexpr IdToIndex kBandGainSetRows[] = {
    {20464, kSetMultiband1Band1},       // ID_Multiband3_OutBar_band0 .. 9
    {20806, kSetMultiband2Band1},       // ID_Multiband5_OutBar_band0 .. 9
    {21333, kSetMicMultibandBand1},     // ID_MULTIBAND3_MIC_OutBar_band0 .. 9
    {21115, kSetAutoEqBand1},           // ID_NCME_OutBar_band0 .. 9
    {21219, kSetBassEqBand1},           // ID_NCME_BASS_OutBar_band0 .. 9
    {20865, kSetNaturalDynamicsBand1},  // ID_NATURALDYNAMICS_OutBar_band0 .. 9
    {23322, kSetMultiband1Drop1},       // ID_Multiband4_OUT_SDP_band0 .. 9
    {24786, kSetMultiband2Drop1},       // ID_Multiband5_OUT_SDP_band0 .. 9
};
constexpr int32_t kBandGainSetRow = 10;

// The scopes and the named taps of the display context they show: the
// input tilt displays the raw and the tilt-corrected composite of each
// input group, the output tilt display the FM output before and after its
// tilt filter, the main waveform the delivered output with the FM output
// as its second tap, the composite spectrum the FM output. The three
// goniometers plot channel 0 against channel 1 of the chain's stereo tap
// pairs: after the phase section (the original stereo), after the stereo
// repair and after the channel delay (the stereo after processing).
struct ScopeTaps {
  int32_t id;
  int32_t first;
  int32_t second;  // -1: none
};
constexpr ScopeTaps kScopeTaps[] = {
    {2612, 6, 7},     // PARAM_INPUT_WAVE
    {20389, 4, -1},   // INPUT_WAVE2
    {20390, 2, -1},   // INPUT_WAVE_DETILTED
    {21014, 5, -1},   // INPUT2_WAVE2
    {21015, 3, -1},   // INPUT2_WAVE_DETILTED
    {20172, 11, -1},  // FMOUTPUT_WAVE2
    {20173, 10, -1},  // FMOUTPUT_WAVE_DETILTED
    {20251, 7, -1},   // OUTPUT_FM_MPX
    {21186, 17, 18},  // OUTPUT_GONIO1
    {21187, 19, 20},  // OUTPUT_GONIO2
    {23567, 21, 22},  // OUTPUT_GONIO2_2
};

constexpr int32_t kInputTiltId = 458;            // PARAM_inputtilt_rc
constexpr int32_t kPhaseRotatorCurveId = 20253;  // OUTPUT_PHASEROTATOR
constexpr int32_t kPreclipCurveId = 20696;       // OUTPUT_PRECLIP
constexpr int32_t kFmHissDisplayId = 20322;      // OUTPUT_FMHISS
constexpr int32_t kInputTilt2Id = 459;           // PARAM_inputtilt_rc2
constexpr int32_t kEqualiserCurveId = 1004;      // PARAM_equalizer_peq

template <typename Table>
const Table* findId(const Table* first, const Table* last, int32_t id) {
  for (const Table* t = first; t != last; ++t) {
    if (t->id == id) return t;
  }
  return nullptr;
}

int32_t wrapInto(int32_t v, int32_t length) {
  if (length <= 0) return 0;
  return ((v % length) + length) % length;
}

int32_t readerSlot(int32_t view, int32_t slot) {
  if (view < 0 || view >= kTapViews) return -1;
  return 2 * view + (slot != 0 ? 1 : 0);
}

// A read of the ring under the tap's protocol: the reader slot announces
// itself so that a growth keeps the old ring, and nothing is read while a
// growth completes.
template <typename Read>
bool readRing(OldSamples& tap, int32_t k, Read read) {
  TapSlotTable* table = tap.slotTable.load(std::memory_order_acquire);
  if (table == nullptr) return false;
  if (k >= 0) {
    tap.wanted[k].store(1, std::memory_order_seq_cst);
    table->readers[k].fetch_add(1, std::memory_order_seq_cst);
    tap.wanted[k].store(0, std::memory_order_seq_cst);
  }
  tap.inFlight.fetch_add(1, std::memory_order_seq_cst);
  bool ok = !tap.growing.load(std::memory_order_seq_cst);
  if (ok) read(table->ring, tap.length.load(std::memory_order_acquire));
  tap.inFlight.fetch_sub(1, std::memory_order_seq_cst);
  if (k >= 0) table->readers[k].fetch_sub(1, std::memory_order_seq_cst);
  return ok;
}

}  // namespace

// ---- OldSamplesTap ----

float OldSamplesTap::rate() const { return stageField(tap->effectiveRate); }

int32_t OldSamplesTap::length() const { return tap->length.load(std::memory_order_acquire); }

int32_t OldSamplesTap::writeCount(int32_t view, int32_t slot) const {
  int32_t k = readerSlot(view, slot);
  return k < 0 ? 0 : tap->viewReadPosition[view][k & 1];
}

void OldSamplesTap::request(int32_t samples) {
  if (samples > stageField(tap->requestedLength)) setStageField(tap->requestedLength, samples);
}

// The reader mark of a slot is the read position at the last take; -1
// (also after a rate change) starts the view over.
int32_t OldSamplesTap::takePending(int32_t view, int32_t slot) {
  int32_t k = readerSlot(view, slot);
  if (k < 0) return -1;
  int32_t position = tap->viewReadPosition[view][k & 1];
  // A re-rate on the block worker or the collect thread resets the marks.
  int32_t last = stageField(tap->readerMarks[0][k]);
  setStageField(tap->readerMarks[0][k], position);
  return last < 0 ? -1 : wrapInto(position - last, length());
}

void OldSamplesTap::restart(int32_t view, int32_t slot) {
  int32_t k = readerSlot(view, slot);
  if (k >= 0) setStageField(tap->readerMarks[0][k], -1);
}

bool OldSamplesTap::copy(int32_t view, int32_t slot, float* dest, int32_t count, int32_t delay) {
  int32_t k = readerSlot(view, slot);
  if (k < 0 || count <= 0) return false;
  int32_t end = tap->viewReadPosition[view][k & 1] - delay;
  return readRing(*tap, k, [&](const float* ring, int32_t n) {
    int32_t p = wrapInto(end - count, n);
    for (int32_t i = 0; i < count; ++i) {
      dest[i] = loadRingSample(ring, p);
      if (++p >= n) p = 0;
    }
  });
}

float OldSamplesTap::ringSample(int32_t index) const {
  float x = 0.0f;
  readRing(*tap, -1,
           [&](const float* ring, int32_t n) { x = loadRingSample(ring, wrapInto(index, n)); });
  return x;
}

int32_t OldSamplesTap::writePosition() const {
  return tap->publishedWriteIndex.load(std::memory_order_relaxed);
}

int32_t OldSamplesTap::secondPosition() const {
  return tap->publishedPosition.load(std::memory_order_acquire);
}

int32_t OldSamplesTap::clampLimit() const { return tap->clipDistance; }

// ---- ProcessingDisplaySources ----

ProcessingDisplaySources::ProcessingDisplaySources(MeterStore* meters, DisplayContext* display,
                                                   Tilt* inputTilt)
    : meters(meters), display(display), inputTilt(inputTilt) {
  if (display == nullptr) return;
  for (int32_t t = 0; t < kNamedTaps; ++t) {
    if (display->taps[t] != nullptr) taps[t] = std::make_unique<OldSamplesTap>(display->taps[t]);
  }
  static_assert(sizeof(bankTaps_) / sizeof(bankTaps_[0]) == kBankTaps);
  for (int32_t t = 0; t < kBankTaps && display->bank != nullptr; ++t) {
    OldSamples* tap = display->bank->taps[t];
    if (tap != nullptr) bankTaps_[t] = std::make_unique<OldSamplesTap>(tap);
  }
  const int32_t equaliserTaps[2] = {kTapEqIn, kTapEqOut};
  for (int32_t k = 0; k < 2; ++k) {
    if (bankTaps_[equaliserTaps[k]])
      equaliserAnalysers_[k] =
          std::make_unique<TapCurveAnalyser>(bankTaps_[equaliserTaps[k]].get());
  }
  // The display's rotator keeps the size it was built with and follows the
  // settings and the normal path's rate.
  if (display->phaseRotator != nullptr) {
    rotatorCurve_.table = display->phaseRotator->phase;
    rotatorCurve_.tableCount = &display->phaseRotator->displayBins;
  }
  rotatorCurve_.recompute = [this]() {
    PhaseRotator* rotator = this->display->phaseRotator;
    if (!rotator) return;
    if (instance && instance->settings) rotator->bindSettings(instance->settings);
    const FrameGeometry* g = instance ? instance->frameGeometry : nullptr;
    // The block worker rewrites the geometry's rate at a settings change.
    const float rate = g ? stageField(g->sampleRate) : 0.0f;
    rotator->refreshDesign(rate > 0.0f ? rate : rotator->sampleRate);
    if (rotator->changed.exchange(0) != 0) rotatorCurve_.changed.store(1);
  };
  preclipCurve_.recompute = [this]() {
    FrameWork* normal = instance ? instance->normalPath : nullptr;
    // Chain 0 of the normal path is built with its host.
    ProcessingChain* chain = normal && normal->chains ? normal->chains->normal[0] : nullptr;
    auto* stage =
        chain ? dynamic_cast<FinalClipperStage*>(chain->local[kLocalFinalClipper]) : nullptr;
    if (stage == nullptr || stage->clipper == nullptr) return;
    if (stage->clipper->preLimiter.changed.exchange(0) != 0) preclipCurve_.changed.store(1);
  };
}

uint8_t* ProcessingDisplaySources::newDataFlag(int32_t id) {
  if (id != kFmHissDisplayId) return nullptr;
  FrameWork* normal = instance ? instance->normalPath : nullptr;
  ChainStages* stages = normal && normal->chains ? normal->chains->stages.get() : nullptr;
  auto* hiss = stages ? dynamic_cast<FmHissBlock*>(stages->slots[kSlotFmHiss]) : nullptr;
  return hiss ? &hiss->frameDone : nullptr;
}

CurveSource* ProcessingDisplaySources::curve(int32_t id) {
  if (id == kPreclipCurveId) return &preclipCurve_;
  if (id != kPhaseRotatorCurveId || !display || !display->phaseRotator) return nullptr;
  return &rotatorCurve_;
}

ProcessingDisplaySources::ProcessingDisplaySources(ProcessingInstance& owner)
    : ProcessingDisplaySources(owner.meters, owner.display, &owner.inputTilt) {
  instance = &owner;
}

namespace {

// The RDS texts over the instance's RDS controller.
class ControlRdsTexts final : public RdsTexts {
 public:
  explicit ControlRdsTexts(RdsControl& rds) : rds_(rds) {}
  std::string currentPs(bool* changed) override {
    char text[9];
    rds_.getCurrentPs(text, nullptr, changed);
    return text;
  }
  std::string currentRt(bool* changed) override {
    char text[65];
    rds_.getCurrentRt(text, nullptr, changed);
    return text;
  }
  std::string latestClockTime(bool* changed) override {
    char text[65];
    rds_.getLatestClockTime(text, nullptr, changed);
    return text;
  }
  int32_t updateCount() override { return rds_.updateCounter.load(std::memory_order_relaxed); }

 private:
  RdsControl& rds_;
};

}  // namespace

RdsTexts* ProcessingDisplaySources::rdsTexts(int32_t) {
  if (!instance || !instance->rds) return nullptr;
  if (!rdsTexts_) rdsTexts_ = std::make_unique<ControlRdsTexts>(*instance->rds);
  return rdsTexts_.get();
}

BandSource* ProcessingDisplaySources::bands(int32_t id) {
  FrameWork* normal = instance ? instance->normalPath : nullptr;
  ChainStages* stages = normal && normal->chains ? normal->chains->stages.get() : nullptr;
  const int32_t k = bandDisplayIndex(id);
  if (k < 0) return nullptr;
  return readBandDisplay(stages, id, bandSources_[k]) ? &bandSources_[k] : nullptr;
}

Bs412History* ProcessingDisplaySources::bs412History(int32_t) {
  FrameWork* normal = instance ? instance->normalPath : nullptr;
  ChainStages* stages = normal && normal->chains ? normal->chains->stages.get() : nullptr;
  auto* c = stages ? dynamic_cast<Bs412Controller*>(stages->slots[kSlotBs412]) : nullptr;
  return c ? c->history() : nullptr;
}

ProcessingDisplaySources::~ProcessingDisplaySources() = default;

RfSource* ProcessingDisplaySources::rf(int32_t) {
  if (display == nullptr || display->compositeFilters[0] == nullptr) return nullptr;
  if (instance != nullptr && instance->normalCollect != nullptr)
    instance->normalCollect->measures.compositeSpectrumOn.store(1, std::memory_order_relaxed);
  return &display->rf;
}

namespace {

// Which history a spectrum display shows.
enum class SpectrumOwner : int32_t {
  kDehummer,
  kMicDehummer,
  kHoleFiller,
  kHighs,
  kExciter,
  kKorb
};

struct SpectrumDisplay {
  int32_t id;
  SpectrumOwner owner;
  int32_t place;  // the KORB place
  bool output;    // the "after" rows
};

constexpr SpectrumDisplay kSpectrumDisplays[] = {
    {23410, SpectrumOwner::kDehummer, 0, false},     // INPUT_DEHUMMER_INPUT
    {23411, SpectrumOwner::kDehummer, 0, true},      // INPUT_DEHUMMER_OUTPUT
    {24096, SpectrumOwner::kMicDehummer, 0, false},  // INPUT_DEHUMMER_INPUT_MIC
    {24097, SpectrumOwner::kMicDehummer, 0, true},   // INPUT_DEHUMMER_OUTPUT_MIC
    {20909, SpectrumOwner::kHoleFiller, 0, false},   // INPUT_MP3HOLE
    {20910, SpectrumOwner::kHoleFiller, 0, true},    // OUTPUT_MP3HOLE
    {20983, SpectrumOwner::kHoleFiller, 0, false},   // INPUT_MP3HOLE_2
    {20984, SpectrumOwner::kHoleFiller, 0, true},    // OUTPUT_MP3HOLE_2
    {20900, SpectrumOwner::kHighs, 0, false},        // INPUT_WENA
    {20901, SpectrumOwner::kHighs, 0, true},         // OUTPUT_WENA
    {24710, SpectrumOwner::kExciter, 0, false},      // INPUT_BE
    {24711, SpectrumOwner::kExciter, 0, true},       // OUTPUT_BE
    {24712, SpectrumOwner::kKorb, 0, false},         // INPUT_KORB
    {24713, SpectrumOwner::kKorb, 1, false},         // INPUT_KORB1
    {24714, SpectrumOwner::kKorb, 2, false},         // INPUT_KORB2
    {24715, SpectrumOwner::kKorb, 0, true},          // OUTPUT_KORB
    {24716, SpectrumOwner::kKorb, 1, true},          // OUTPUT_KORB1
    {24717, SpectrumOwner::kKorb, 2, true},          // OUTPUT_KORB2
};

SpectrumHistory* spectrumHistoryOf(ChainStages& stages, const SpectrumDisplay& d) {
  auto group = [&](SpectralRole role) -> SpectrumHistory* {
    auto* w = dynamic_cast<SpectralWorker*>(stages.slots[kSlotWena0]);
    return w ? w->groupDisplay(role) : nullptr;
  };
  switch (d.owner) {
    case SpectrumOwner::kDehummer:
    case SpectrumOwner::kMicDehummer: {
      const bool mic = d.owner == SpectrumOwner::kMicDehummer;
      auto* h = dynamic_cast<Dehummer*>(stages.slots[mic ? kSlotMicDehummer : kSlotDehummer]);
      return h ? h->display() : nullptr;
    }
    case SpectrumOwner::kHoleFiller:
      return group(SpectralRole::kHoleFiller);
    case SpectrumOwner::kHighs:
      return group(SpectralRole::kHighs);
    case SpectrumOwner::kExciter:
      return group(SpectralRole::kExciter);
    case SpectrumOwner::kKorb: {
      auto* k = dynamic_cast<BassStage*>(stages.slots[kSlotKorb0 + 3 * d.place]);
      return k ? k->display() : nullptr;
    }
  }
  return nullptr;
}

// A dehummer or KORB place built with its buffers left until it is first
// switched on has no history yet; its displays show an empty one meanwhile,
// so their pages still draw the analyser.
bool historyDeferred(ChainStages& stages, const SpectrumDisplay& d) {
  const ChainStage* stage = nullptr;
  if (d.owner == SpectrumOwner::kDehummer) stage = stages.slots[kSlotDehummer];
  if (d.owner == SpectrumOwner::kMicDehummer) stage = stages.slots[kSlotMicDehummer];
  if (d.owner == SpectrumOwner::kKorb) stage = stages.slots[kSlotKorb0 + 3 * d.place];
  return stage != nullptr && !stage->ready();
}

}  // namespace

SpectrumHistory* ProcessingDisplaySources::idleHistory() {
  std::call_once(idleHistoryMade_, [this] { idleHistory_ = std::make_unique<SpectrumHistory>(); });
  return idleHistory_.get();
}

SpectrumSource* ProcessingDisplaySources::spectrum(int32_t id) {
  FrameWork* normal = instance ? instance->normalPath : nullptr;
  ChainStages* stages = normal && normal->chains ? normal->chains->stages.get() : nullptr;
  if (!stages) return nullptr;
  for (size_t k = 0; k < std::size(kSpectrumDisplays); ++k) {
    const SpectrumDisplay& d = kSpectrumDisplays[k];
    if (d.id != id) continue;
    SpectrumHistory* h = spectrumHistoryOf(*stages, d);
    if (!h && historyDeferred(*stages, d)) h = idleHistory();
    if (!h) return nullptr;
    SpectrumSource& s = spectrumSources_[k];
    s.producerCount = &h->updateCount;
    s.rowsFinished = h->rowsFinished;
    s.marksRows = &h->marksRows;
    for (int32_t c = 0; c < 2; ++c) {
      s.spectra[c] = d.output ? &h->after[c][0][0] : &h->before[c][0][0];
      s.levels[c] = h->rowMax[c];
    }
    return &s;
  }
  return nullptr;
}

StereoAnalysis* ProcessingDisplaySources::stereoAnalysis(int32_t) {
  FrameWork* normal = instance ? instance->normalPath : nullptr;
  ChainStages* stages = normal && normal->chains ? normal->chains->stages.get() : nullptr;
  return stages != nullptr ? &stages->azimuthDisplay : nullptr;
}

MeterTrace* ProcessingDisplaySources::meter(int32_t id) {
  const IdToIndex* t = findId(std::begin(kTraceMeters), std::end(kTraceMeters), id);
  return meters != nullptr && t != nullptr ? &meters->traces[t->index] : nullptr;
}

MeterTraceSet* ProcessingDisplaySources::meterSet(int32_t id) {
  if (meters == nullptr) return nullptr;
  for (const IdToIndex& row : kBandGainSetRows)
    if (id >= row.id && id < row.id + kBandGainSetRow)
      return &meters->sets[row.index + id - row.id];
  const IdToIndex* t = findId(std::begin(kSetMeters), std::end(kSetMeters), id);
  return t != nullptr ? &meters->sets[t->index] : nullptr;
}

ScopeTap* ProcessingDisplaySources::scopeTap(int32_t id, int32_t which) {
  // A band display's level and gain taps: its stage's input and output.
  if (bandDisplayIndex(id) >= 0) {
    const int32_t k = bandDisplayTap(id, which);
    return k >= 0 && k < kBankTaps ? bankTaps_[k].get() : nullptr;
  }
  const ScopeTaps* s = findId(std::begin(kScopeTaps), std::end(kScopeTaps), id);
  if (s == nullptr) return nullptr;
  int32_t t = which == 0 ? s->first : which == 1 ? s->second : -1;
  return t >= 0 ? taps[t].get() : nullptr;
}

CurveAnalyser* ProcessingDisplaySources::curveAnalyser(int32_t id, int32_t which) {
  if (id != kEqualiserCurveId || which < 0 || which > 1) return nullptr;
  return equaliserAnalysers_[which].get();
}

Tilt* ProcessingDisplaySources::tilt(int32_t id) {
  return id == kInputTiltId || id == kInputTilt2Id ? inputTilt : nullptr;
}

// ---- ProcessingDisplayAnalyser ----

ProcessingDisplayAnalyser::ProcessingDisplayAnalyser()
    : analyser(nullptr),
      fftWork(allocWorkBuffer()),
      work(static_cast<float*>(alignedAllocOrDie((kSpectrumReadLength + 2) * sizeof(float)))) {
  analyser = new SpectrumAnalyzer(fftWork);
}

ProcessingDisplayAnalyser::~ProcessingDisplayAnalyser() {
  delete analyser;
  alignedFree(work);
  alignedFree(fftWork);
}

void ProcessingDisplayAnalyser::readBands(int32_t view, ScopeTap& tap, float delaySeconds,
                                          float reference, float bands[33]) {
  for (int32_t b = 0; b < kSpectrumBands; ++b) bands[b] = 0.0f;
  auto* own = dynamic_cast<OldSamplesTap*>(&tap);
  if (own == nullptr || fftWork == nullptr || view < 0 || view >= kTapViews) return;
  analyser->processBlock(view, *own->tap, work, delaySeconds, reference, bands);
}

void TapCurveAnalyser::readBands(int32_t view, float delaySeconds, float reference,
                                 float levels[33]) {
  // One analyser per reading thread: the window's and each web worker's
  // reads never share a work buffer, and none takes a lock.
  thread_local std::unique_ptr<DisplayAnalyser> analyser;
  if (!analyser) analyser.reset(makeProcessingDisplayAnalyser());
  analyser->readBands(view, *tap, delaySeconds, reference, levels);
}

DisplayAnalyser* makeProcessingDisplayAnalyser() {
  auto* made = new (std::nothrow) ProcessingDisplayAnalyser();
  if (made == nullptr) {
    std::fprintf(stderr, "Memory allocation of size %d failed.\n", 16768);
    std::exit(1);
  }
  return made;
}

}  // namespace quillon
