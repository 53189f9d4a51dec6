#pragma once

#include <cstdint>

#include "processing/display/meter_store.h"
#include "processing/load_estimate.h"

namespace quillon {

class CommonBase;
struct MeterStore;
class LongTermLevelWindow;
struct FrameWork;
struct DisplayContext;

// The single-meter traces of the store, in catalogue order.
enum MeterTraceIndex : int32_t {
  kTraceScInput = 0,
  kTraceScInput2,
  kTraceScNormal,
  kTraceScFm,
  kTraceScLqll,
  kTraceStreamOutput0,  // row of eight
  kTraceCpuActual = kTraceStreamOutput0 + 8,
  kTraceCpuThread0,  // eight threads
  kTraceCpuGui = kTraceCpuThread0 + 8,
  kTraceCpuLqll,
  kTraceCpuLqllThread0,  // three threads
  kTraceStereoBoostOutput = kTraceCpuLqllThread0 + 3,
  kTraceStereoPhaseOutput,
  kTraceStereoWidthOutput,
  kTraceStereoDelayIn,
  kTraceStereoDelayOut,
  kTraceLoudnessDeEsser,
  kTraceFmHiss,
  kTraceOverdrive,
  kTraceMpxPowerOut,
  kTraceBs412Band0,  // ten intervals, then ten multiplied
  kTraceBs412Total = kTraceBs412Band0 + 20,
  kTraceBs412TotalOut,
  kTraceR128Level,
  kTraceR128Level400ms,
  kTraceR128Level3s,
  kTraceR128Level10s,
  kTraceR128Level30s,
  kTraceR128Level400m3s,
  kTraceMicVirtual0,  // microphone 1's strip meter and its top-bar twin
  kTraceMicVirtual1,  // microphone 2's
  kTraceVoiceVowels,
  kTraceVoiceSyllables,
  kTraceVoiceMaximum,
  kTraceVoiceFollower,
  kTraceVoiceStereoIsMusic,
  kTraceVoiceDecision,
  kTraceMpegness,
  kTraceCount
};
static_assert(kTraceCount == 73, "the catalogue holds 73 traces");

// The per-channel sets the tick fills so far.
enum MeterSetIndex : int32_t {
  kSetInputLevel = 0,
  kSetOutputLevel = 1,
  kSetAgcBand1,  // the AGC's band gain bars, per channel
  kSetAgcBand2,
  kSetAgcBand3,
  kSetSingleband,      // SB1's gain bar
  kSetNoiseGateBand1,  // the front-end noise gate's seven band gain bars
  kSetMicNoiseGateBand1 = kSetNoiseGateBand1 + 7,  // the microphone gate's
  // The classic multiband's ten: gain bars with the band's clip peak in the
  // second lane.
  kSetOldMultibandBand1 = kSetMicNoiseGateBand1 + 7,
  kSetBassClipper = kSetOldMultibandBand1 + 10,  // the bass clipper's gain ratio
  kSetTarvineBass,  // Tarvine Bass: added level, and -1.0 in the second lane
  kSetAgcBass,      // the AGC's separate bass gain bar, per channel
  kSetAgcHighs,     // and its separate highs gain bar
  kSetBassBoost,    // the legacy bass boost: input level, output level
  kSetAgcWideband,  // the AGC's wideband gain bar, per channel
  // The multiband stages' band gain bars, a row of ten per stage (band0 ..
  // band9; a stage has at most nine bands, so the tenth stays empty):
  // Multiband 1, Multiband 2, the microphone multiband, Auto EQ, Bass EQ,
  // natural dynamics.
  kSetMultiband1Band1,
  kSetMultiband2Band1 = kSetMultiband1Band1 + 10,
  kSetMicMultibandBand1 = kSetMultiband2Band1 + 10,
  kSetAutoEqBand1 = kSetMicMultibandBand1 + 10,
  kSetBassEqBand1 = kSetAutoEqBand1 + 10,
  kSetNaturalDynamicsBand1 = kSetBassEqBand1 + 10,
  // Gain bars of single-gain stages on dB scales, per channel: the post-AGC
  // compressor, the wideband compressor, the bass AGC and the final clipper.
  kSetPostAgcCompressor = kSetNaturalDynamicsBand1 + 10,
  kSetWidebandCompressor,
  kSetBassAgc,
  kSetFinalClipper,
  // The KORB equaliser's remaining-boost meter and its compressor's gain bar.
  kSetKorbEffect,
  kSetKorbCompressor,
  // The sudden-drop ("Speedup action") bars of Multiband 1 and 2, a row of
  // ten per stage as their band gain bars.
  kSetMultiband1Drop1,
  kSetMultiband2Drop1 = kSetMultiband1Drop1 + 10,
  // The AGC's fourth and fifth band bars, which only the AGC multiband
  // fills (its third and fourth bands).
  kSetAgcBand4 = kSetMultiband2Drop1 + 10,
  kSetAgcBand5,
  // The final clipper's bass clip threshold and its kick-raised threshold.
  kSetFinalClipperBass,
  // The KORB place's two generated bass bands: the level each adds.
  kSetKorbBassBand1,
  kSetKorbBassBand2,
  // The MPX power controller's hot-sound compressor's gain bar.
  kSetHotSoundCompressor,
  // The declipper's output level: its restored peaks.
  kSetDeclipper,
  // The microphone AGC's and wideband compressor's gain bars.
  kSetMicAgc,
  kSetMicWidebandCompressor,
  // The wideband compressor's bar for its analog and adaptive types.
  kSetWidebandEngineCompressor,
  // The post-AGC compressor's analog-style bar (its types other than 1).
  kSetPostAgcEngineCompressor,
  kSetsFilled,
};
static_assert(static_cast<int32_t>(kSetsFilled) <= static_cast<int32_t>(kMeterTraceSets),
              "the store holds every set the tick fills");

// What one status pass reads besides the store.
struct MeterTickInputs {
  int32_t ioFactor;
  int32_t channels;
  const LongTermLevelWindow* longTermLevel;
  FrameWork* normalPath;                    // input and output peaks; the tick asks for fresh ones
  LoadStep loads;                           // of this pass
  const DisplayContext* display = nullptr;  // its output taps go into the header
  const CommonBase* owner = nullptr;        // whose devices the buffer meters show
  bool medians = true;                      // "Show median levels": the band meters' marks
};

// The device layer's buffer query behind the sound-card buffer meters
// (kTraceScInput .. kTraceScLqll): the fill value and status code of the
// trace's input or output target, left alone when the target is absent or
// not running. False when the device layer cannot answer now (its records
// are being changed): the meter then keeps its last reading. The device
// layer sits above the processing, so the program sets it; unset, every
// buffer meter reads "absent".
using SoundCardBufferQuery = bool (*)(const CommonBase& owner, int32_t trace, float* fill,
                                      int32_t* code);
extern SoundCardBufferQuery soundCardBufferQuery;

// One status pass of q input frames: header and loads every pass; a
// reading per meter once 512 frames have gathered; the warnings.
void meterTick(MeterStore& store, const MeterTickInputs& in, int32_t q);

// The bits of MeterStore::warningFlags, one per flag of the tick state, in
// the order the model's update lists their warnings.
enum : uint32_t {
  kWarningFlagLowInput = 1u << 0,
  kWarningFlagAgc = 1u << 1,
  kWarningFlagNoiseGate = 1u << 2,
  kWarningFlagBs412 = 1u << 3,
  kWarningFlagProcessorLoad = 1u << 4,
  kWarningFlagNoInput = 1u << 5,
  kWarningFlagOutputBuffer0 = 1u << 6,
  kWarningFlagOutputBuffer1 = 1u << 7,
};
// The tick state's flags packed as those bits.
uint32_t packWarningFlags(const MeterTickState& t);

// The processor-load warning: loaded above 0.9, kept above 0.8; the flag
// after 5 s loaded, cleared when the timer (falling four times as fast)
// reaches 0.
void updateLoadWarning(MeterStore& store, const float threadLoad[kMaxNormalThreads], float s);
// The no-input warning from the summed input level x (full scale 1.0 per
// channel): after 60 s of silence, or 300 s after real audio. Only silence
// from a source counts: once the input has had none that delivers (no
// device, a device stopped or in error, an FFmpeg or network input that
// sends no samples: no address typed yet) for longer than
// kSourceAbsenceSeconds, the count starts again and the warning stays down;
// the input's status says what is missing. A shorter absence holds the
// count and the warning as they stand: a stream whose buffer ran dry on a
// busy machine (refilled within seconds, or the source started again after
// 8 s without samples) is the same silent source, and its minute does not
// start over with every such moment.
inline constexpr float kSourceAbsenceSeconds = 10.0f;
void updateNoInputWarning(MeterStore& store, float x, float s, bool sourceDelivers = true);
// Whether the input buffer meter's status code (kTraceScInput) is that of a
// running device that delivers samples.
bool inputSourceDelivers(int32_t code);
// The buffer warning of output target k (0 the HD output's first target, 1
// the FM output's) from its buffer meter's fill and status code and the
// output level meter's reading: raised once a running sound card's fill has
// stayed outside 0.125..0.875 for more than 10 s while the programme is
// louder than 0.25 (full scale 1.0); anything else restarts the count.
void updateOutputBufferWarning(MeterStore& store, int32_t k, float fill, int32_t code,
                               float outputLevel, float s);
// The MPX power control warning, w the slow weight of the pass: while the
// controller is switched on and holds the programme down (its gain below 1)
// the average of its gain falls towards it; otherwise the average restarts
// from 1. The flag is set below 0.85 and cleared above 0.9.
void updateBs412Warning(MeterStore& store, bool switchedOn, float gain, double w);
// The dynamics blocks' meters of one dated pass: the AGC, SB1, noise-gate,
// classic multiband and multiband stages' band gain bars, the bass clipper's and Tarvine Bass's
// meters (each restarted once read), the post-AGC and wideband compressors', the bass AGC's and
// the final clipper's and the hot-sound compressor's gain bars and the declipper's output level
// (each once its stage has run since the last reading), the voice
// detector's and the de-esser's traces, the AGC and noise-gate warnings (x the summed input level,
// w the slow weight of the pass). Without `medians` the band meters carry no
// median mark.
void writeDynamicsMeters(MeterStore& store, const FrameWork* normalPath, int32_t channels, float x,
                         double w, float s, bool medians = true);

}  // namespace quillon
