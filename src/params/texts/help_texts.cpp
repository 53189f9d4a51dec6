#include "params/texts/help_texts.h"

#include <iterator>
#include <mutex>
#include <vector>

#include "params/tree/param_ids.h"

namespace quillon {

namespace {

// Texts by runs of ids: `count` ids from `first` share one text.
struct HelpRun {
  int32_t first;
  int32_t count;
  const char* text;
};

// What a station sets first: the FM signal's levels, the outputs'
// signal choices and the MPX-over-IP destinations; each text says what the
// setting does here and the values stations use.
constexpr HelpRun kHelpRuns[] = {
    // The scheduler's time entries (one per list line).
    {NOSAVEPARAM_PollQlsTimeScheduleTime_0, 12,
     "Time schedule (example times: 'mon 10:30', '22:45', 'sat sun 12:00')"},
    {PARAM_Bypass, 1,
     "Sends the input to the outputs unprocessed, to compare the processing with its source. "
     "While it is on, a red band across the window's top says the audio on air is "
     "unprocessed."},
    {PARAM_FM_PilotVolume, 1,
     "Level of the 19 kHz stereo pilot, in percent of full deviation (75 kHz). Receivers "
     "need 8 to 10 %: 9 % is 6.75 kHz, the usual setting."},
    {PARAM_FM_RdsVolume, 1,
     "Level of the 57 kHz RDS subcarrier, in percent of full deviation (75 kHz). Stations use "
     "2 to 5 %: 4 % is 3 kHz; more carries farther into weak reception areas but takes "
     "modulation from the audio."},
    {PARAM_FM_Rds2Volume, 1,
     "Level of each RDS2 subcarrier (66.5, 71.25 and 76 kHz), in percent of full deviation "
     "(75 kHz)."},
    {PARAM_FM_PreemphasisTime, 1,
     "The pre-emphasis your transmitter and the listeners' receivers expect: 50 µs in Europe, "
     "Australia and most of the world, 75 µs in the Americas and South Korea. The processing "
     "limits the pre-emphasized signal, so the highs never overshoot the transmitter."},
    {PARAM_QualityLatency_BlockSize, 1,
     "The block the processing works in. Larger blocks sound better (from 2048 samples on the "
     "input high-pass can run phase-linear) and delay the audio more; 4096 samples is the "
     "standard."},
    {PARAM_QualityLatency_BlockSize_LQLL, 1,
     "The block of the low-latency monitoring output's processing: 128 samples (2.7 ms at "
     "48 kHz) or 256. For talent headphones: it follows the main sound with less quality."},
    {PARAM_DSO_WinampOutput, 1,
     "What the HD output carries while the FM or AM output runs. Separately processed: a "
     "processing path of its own, without the FM output's pre-emphasis and composite "
     "limiting, for streams, HD Radio and DAB+. Same processing as the FM or AM output: the "
     "transmitter output's sound (de-emphasized when a pre-emphasis is on)."},
    {PARAM_Language, 1,
     "The language of the pages. English is built in; a translation file "
     "\"<language>.qll\" in the home folder (lines of the form \"English text = "
     "translation\") adds its language."},
    {PARAM_TSLX_VariableBitrateBits, 1,
     "With variable bit rate, the encoder spends bits only on what lies above this noise level. "
     "Below the noise of the path the signal takes (-72 dB is under an FM receiver's own "
     "noise) nobody hears the difference; lower thresholds raise the bit rate."},
    {PARAM_TSLX_Decoder_Port_RistMode_0, 100,
     "How this destination speaks RIST. Simple profile: plain RTP with retransmission, which "
     "every RIST receiver accepts. Main profile: the encoder sends to decoders at fixed "
     "addresses, or decoders connect to the encoder's fixed address. Expert: a RIST address "
     "typed in full."},
    {PARAM_TSLX_Interface_0, 100,
     "The network interface this destination sends from. \"Automatic\" lets the system's "
     "routing choose; pick an interface to keep a stream on its own network (a second link "
     "to the transmitter site)."},
};

// Per id: 0 for no text, else 1 + the index of its run.
std::vector<uint16_t>& table() {
  static std::vector<uint16_t> runs;
  return runs;
}

std::once_flag built;

}  // namespace

void init_help_texts() {
  std::call_once(built, [] {
    std::vector<uint16_t>& runs = table();
    runs.assign(static_cast<size_t>(kLastHelpTextId) + 1, 0);
    for (size_t k = 0; k < std::size(kHelpRuns); ++k) {
      const HelpRun& run = kHelpRuns[k];
      for (int32_t id = run.first; id < run.first + run.count && id <= kLastHelpTextId; ++id)
        runs[static_cast<size_t>(id)] = static_cast<uint16_t>(k + 1);
    }
  });
}

const char* helpText(int32_t id) {
  if (id < 1 || id > kLastHelpTextId) return "";
  init_help_texts();
  const uint16_t run = table()[static_cast<size_t>(id)];
  return run == 0 ? "" : kHelpRuns[run - 1].text;
}

}  // namespace quillon
