#include "settings/processing_settings.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "runtime/processing_threads.h"
#include "settings/new_record_value.h"

namespace quillon {

namespace {

template <typename T, size_t N>
void fillWith(T (&values)[N], T value) {
  std::fill(std::begin(values), std::end(values), value);
}

}  // namespace

// Every byte zero first, padding included (a copy then writes the same
// bytes as the record it copies), then the hand-written fields that start
// elsewhere.
ProcessingSettings::ProcessingSettings() {
  std::memset(static_cast<void*>(this), 0, sizeof(ProcessingSettings));
  agcBandsInUse = 2;
  for (MultibandExchange& exchange : multiband) {
    fillWith(exchange.densityFactor, 1.0f);
    fillWith(exchange.outputFactor, 1.0f);
    fillWith(exchange.attackResistanceFactor, 1.0f);
    fillWith(exchange.releaseResistanceFactor, 1.0f);
    fillWith(exchange.suddenDropRelease, 1.0f);
  }
  fillWith(microphone.attackResistanceFactor, 1.0f);
  fillWith(microphone.releaseResistanceFactor, 1.0f);
  fillWith(microphone.densityFactor, 1.0f);
  fillWith(microphone.outputFactor, 1.0f);
  microphone.widebandAttackResistanceFactor = 1.0f;
  microphone.widebandReleaseResistanceFactor = 1.0f;
  fillWith(highsGateWeight, 1.0f);
  fillWith(highsGateLevel, 0.1f);
  fillWith(ncmeOutputStep, 1.0f);
  singlebandAttackResistanceFactor = 1.0f;
  singlebandReleaseResistanceFactor = 1.0f;
  widebandAttackResistanceFactor = 1.0f;
  widebandReleaseResistanceFactor = 1.0f;
  fillWith(bassEqBandMix, 1.0f);
  // The amplifiers start at 0 dB, as their settings do.
  PARAM_PreAmp = 1.0f;
  PARAM_PostAmp = 1.0f;
  // The input level correction starts at 0 dB and a centred balance, as the
  // input path takes a record not yet written: at the record's zero, below
  // both items' ranges, the pages would show -100 dB for a gain of 0 dB.
  PARAM_INPUT1_Gain = 1.0f;
  PARAM_INPUT1_Gain_Balance = 1.0f;
  // The AGC starts neutral: no drive (its range starts at 0 dB, and the
  // record's zero would multiply the programme by 0), the target at its
  // 0 dB reference, peaks let through up to twice the target as a fresh
  // compressor state does, and the upper bands expected as loud as band 1.
  // At the record's zero every band's gain would be held at 0.
  PARAM_DualbandDrive = 1.0f;
  PARAM_DualbandVol1 = 32768.0f;
  PARAM_Dualband_RemoveRemainingPeaksAbove = 2.0f;
  PARAM_Dualband_RemoveRemainingPeaksAbove2 = 2.0f;
  PARAM_Dualband_HighsRelativeVolume = 1.0f;
  PARAM_Dualband_HighsMaxRelativeVolume = 1.0f;
  PARAM_Dualband_VeryHighsMaxRelativeVolume = 1.0f;
  // The bass clipper starts at 0 dB drive and a full-scale threshold, its
  // filters at their gentlest slope: at the record's zero the driven band
  // is multiplied by 0 and the flat responses leave no rest of the
  // programme, so its output is nearly silent.
  PARAM_BASSCLIPPER_drive = 1.0f;
  PARAM_BASSCLIPPER_threshold = 1.0f;
  PARAM_BASSCLIPPER_lowpass_slope = 6.0f;
  PARAM_BASSCLIPPER_output_lowpass_slope = 6.0f;
  // Both noise gates start at a total removal of 0 dB and every band at
  // 0 dB of it, so each band level starts at 40.96 (about -58 dBFS): at 0
  // every level sat at its floor of 0.1 and a switched-on gate removed
  // nothing.
  PARAM_NoiseLevel = PARAM_NoiseLevel_MIC = 1.0f;
  for (float* w :
       {&PARAM_NoiseGate_Band1, &PARAM_NoiseGate_Band2, &PARAM_NoiseGate_Band3,
        &PARAM_NoiseGate_Band4, &PARAM_NoiseGate_Band5, &PARAM_NoiseGate_Band6,
        &PARAM_NoiseGate_Band7, &PARAM_NoiseGate_Band1_MIC, &PARAM_NoiseGate_Band2_MIC,
        &PARAM_NoiseGate_Band3_MIC, &PARAM_NoiseGate_Band4_MIC, &PARAM_NoiseGate_Band5_MIC,
        &PARAM_NoiseGate_Band6_MIC, &PARAM_NoiseGate_Band7_MIC})
    *w = 1.0f;
  fillWith(noiseGateLevel, 40.96f);
  fillWith(micNoiseGateLevel, 40.96f);
  // Each band of a multiband compressor is coupled with itself alone until
  // its matrix is set.
  for (int32_t band = 0; band < 9; ++band) {
    (&PARAM_Multiband3_BandCouplingMatrix_1_1)[band * 10] = 1.0f;
    (&PARAM_Multiband5_BandCouplingMatrix_1_1)[band * 10] = 1.0f;
  }
  // The adaptive kind's band links start at "none" (their top, 32): at the
  // record's zero they would hold every band to its neighbour's gain.
  for (float* link : {&PARAM_Multiband4A_dBlink_1_0, &PARAM_Multiband4A_dBlink_2_1,
                      &PARAM_Multiband4A_dBlink_Nm4_Nm3, &PARAM_Multiband4A_dBlink_Nm3_Nm2,
                      &PARAM_Multiband4A_dBlink_Nm2_Nm1, &PARAM_Multiband4A_dBlink_Nm1_N,
                      &PARAM_Multiband4A_dBlink_Nm3_Nm1, &PARAM_Multiband4A_dBlink_Nm2_N,
                      &PARAM_Multiband5A_dBlink_1_0, &PARAM_Multiband5A_dBlink_2_1,
                      &PARAM_Multiband5A_dBlink_Nm5_Nm5, &PARAM_Multiband5A_dBlink_Nm5_Nm2,
                      &PARAM_Multiband5A_dBlink_Nm2_Nm1, &PARAM_Multiband5A_dBlink_Nm1_N,
                      &PARAM_Multiband5A_dBlink_Nm5_Nm1, &PARAM_Multiband5A_dBlink_Nm2_N})
    *link = 32.0f;
  // The adaptive bands' limiters (of Multiband 1 and 2, and the AGC
  // multiband's peak limiters) start "off" (their top, 1024): at the
  // record's zero every band would be limited.
  for (float* first : {&PARAM_Multiband4A_ADAPTIVE_limiter_band0,
                       &PARAM_Multiband4A_ADAPTIVE_iltellilimit_offset_band0,
                       &PARAM_Multiband5A_ADAPTIVE_limiter_band0,
                       &PARAM_Multiband5A_ADAPTIVE_iltellilimit_offset_band0})
    std::fill_n(first, 9, 1024.0f);
  std::fill_n(&PARAM_AGC2A_ADAPTIVE_iltellilimit_offset_band0, 4, 1024.0f);
  // The processing frame runs 4096-sample blocks (order 12) unless told
  // otherwise: the latency choice starts there, the stages that depend on
  // the block size see the size that runs, and the page shows it.
  PARAM_QualityLatency_BlockSize = 12;
  // The normal path's thread count the instance starts with (it follows the
  // processors this process may use), so a first start shows and runs it;
  // one low-latency thread; every thread kind on all CPU cores (a thread
  // record's mode 1022): a record of zeros would pin them all to the first
  // core.
  PARAM_cpu_nof_threads = defaultProcessingThreads();
  PARAM_cpu_nof_threads_LQLL = 1;
  for (int32_t* mode :
       {&PARAM_CPU_AFFINITY_INPUT_E, &PARAM_CPU_AFFINITY_COLLECT_E,
        &PARAM_CPU_AFFINITY_COLLECT_LQLL_E, &PARAM_CPU_AFFINITY_GUI_E, &PARAM_CPU_AFFINITY_SERVER_E,
        &PARAM_CPU_AFFINITY_NORM_0_E_NEW_LQLL, &PARAM_CPU_AFFINITY_NORM_1_E_NEW_LQLL,
        &PARAM_CPU_AFFINITY_NORM_2_E_NEW_LQLL})
    *mode = 1022;
  std::fill_n(&PARAM_CPU_AFFINITY_NORM_1_E_NEW_0, 7, 1022);
  std::fill_n(&PARAM_CPU_AFFINITY_NORM_2_E_NEW_0, 7, 1022);
  // The MPX-over-IP encoder at its standard rate of every codec version (at
  // 0 kbit/s it would not run once switched on), its GPS receiver at the
  // rate such receivers talk.
  PARAM_TSLX_Bitrate_V0 = PARAM_TSLX_Bitrate_V1 = PARAM_TSLX_Bitrate_V4PLUS = 320;
  PARAM_TSLX_GpsNmeaDeviceBaudrate = 9600;
  // The variable bit rate's noise threshold at -72 dB (12 bits): below an
  // FM receiver's own noise, so the link adds none a listener hears. RIST
  // destinations in the simple profile, which every RIST receiver speaks.
  PARAM_TSLX_VariableBitrateBits = 16;
  std::fill_n(&PARAM_TSLX_Decoder_Port_RistMode_0, 30, 11);
  std::fill_n(&PARAM_TSLX_Decoder_Port_RistMode_30, 70, 11);
  // The monitoring output at its lowest latency (128 samples), what it is
  // there for; the HD output separately processed, without the FM
  // output's pre-emphasis and clipping.
  PARAM_QualityLatency_BlockSize_LQLL = 7;
  PARAM_DSO_WinampOutput = 6;
  // The single band's maximum volume at unity: the chain predicts the
  // later gains with it, and at zero the reference copy would be silence.
  PARAM_Singleband_compr_maxvol = 1.0f;
  // The final peak removers detect the peaks between samples ("Oversample
  // limiters"): an output held at its sample peaks still overshoots full
  // scale by up to a few dB once it is converted to analogue or decoded,
  // so a fresh installation keeps the true peak under full scale.
  PARAM_MAIN_loudness_oversampling_on = 1;
  setMultibandStartValues(*this);
  setLevelStartValues(*this);
}

// The RIST modes lie in two runs of the record (rows 0-29 beside the
// multicast rows, 30-99 after them), each filled as one.
static_assert(offsetof(ProcessingSettings, PARAM_TSLX_Decoder_Port_RistMode_29) ==
              offsetof(ProcessingSettings, PARAM_TSLX_Decoder_Port_RistMode_0) +
                  29 * sizeof(int32_t));
static_assert(offsetof(ProcessingSettings, PARAM_TSLX_Decoder_Port_RistMode_99) ==
              offsetof(ProcessingSettings, PARAM_TSLX_Decoder_Port_RistMode_30) +
                  69 * sizeof(int32_t));

// offsetof on a standard-layout record of plain fields.
const SettingsFieldInfo processingSettingsFields[] = {
#define FIELD(type, name) \
  {#name, static_cast<uint32_t>(offsetof(ProcessingSettings, name)), sizeof(type)},
#include "settings/settings_fields.inc"
#undef FIELD
    {nullptr, 0, 0},
};

const uint32_t processingSettingsFieldCount =
    sizeof processingSettingsFields / sizeof processingSettingsFields[0] - 1;

namespace {

// Reads a new record's value of one field as a number: false for texts and
// zeros, which need no entry.
using StartValueReader = bool (*)(const unsigned char* field, double& value);

template <typename T>
bool readStartValue(const unsigned char* field, double& value) {
  if constexpr (std::is_arithmetic_v<T>) {
    T held;
    std::memcpy(&held, field, sizeof held);
    if (held == T{}) return false;
    value = static_cast<double>(held);
    return true;
  } else {
    (void)field;
    (void)value;
    return false;
  }
}

// One reader per field, in the order of processingSettingsFields: a table
// of a dozen functions rather than one function of some 6,000 calls, which
// takes the optimiser minutes on the slower builders.
const StartValueReader startValueReaders[] = {
#define FIELD(type, name) &readStartValue<type>,
#include "settings/settings_fields.inc"
#undef FIELD
};
static_assert(std::size(startValueReaders) ==
              sizeof processingSettingsFields / sizeof processingSettingsFields[0] - 1);

}  // namespace

double newRecordValue(const char* fieldName) {
  // Built once; read only afterwards.
  static const std::unordered_map<std::string_view, double> values = [] {
    static const ProcessingSettings fresh;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&fresh);
    std::unordered_map<std::string_view, double> map;
    for (uint32_t i = 0; i < processingSettingsFieldCount; ++i) {
      double value = 0.0;
      if (startValueReaders[i](bytes + processingSettingsFields[i].offset, value))
        map.emplace(processingSettingsFields[i].name, value);
    }
    return map;
  }();
  if (fieldName == nullptr) return 0.0;
  const auto found = values.find(fieldName);
  return found == values.end() ? 0.0 : found->second;
}

}  // namespace quillon
