#pragma once

#include <atomic>
#include <cstdint>

#include "processing/display/display_sources.h"
#include "processing/display/old_samples.h"

namespace quillon {

struct PhaseRotator;
class RfSpectrumAnalyzer;

enum : int32_t { kNamedTaps = 23, kBankTaps = 24, kDisplayViews = 12 };

// 24 further taps at 48 kHz for the chain's stages.
struct TapBank {
  OldSamples* taps[kBankTaps] = {};
  explicit TapBank(float* fftWork);
  ~TapBank();
  TapBank(const TapBank&) = delete;
  TapBank& operator=(const TapBank&) = delete;
};

// What the live displays of one instance share: GUI display preferences,
// the 47 taps, and per view a display delay and the time of its last
// refresh.
struct DisplayContext {
  // `workA` and `workB` are FFT work areas for the taps' writers.
  DisplayContext(float* workA, float* workB);
  ~DisplayContext();
  DisplayContext(const DisplayContext&) = delete;
  DisplayContext& operator=(const DisplayContext&) = delete;

  // Lets view `view`'s read positions follow real time between blocks,
  // then refreshes every tap for it.
  void refreshView(int32_t view);
  // The collect thread adds each delivered block's duration to every view.
  void addDisplayDelay(float seconds);
  void resetNavigationLocation() { navigationLocation = 0; }

  // Head fields (written by the settings passes, read by the GUI).
  uint16_t flags = 0;
  float displayValueA = 8.0f;
  int32_t displayValueB = 8;
  // Frames a second of the window: a 33 ms cycle keeps meters moving.
  float frameRate = 30.0f;
  uint8_t guiValues[160] = {};
  uint8_t windowFlag = 0;
  float windowX = -1000.0f, windowY = -1000.0f;
  int32_t windowDpi = 96;
  float windowWidth = 1424.0f, windowHeight = 872.0f;
  uint8_t maximized = 0;
  uint8_t fullScreen = 0;
  uint8_t guiFlags[2] = {};
  uint8_t hideTopBarLabels = 0;
  uint8_t hidePresetLabel = 1;
  uint8_t navigationHidden = 0;
  int32_t navigationLocation = 1;
  int32_t miniInfoLocation = 1;
  uint8_t sliderActivation = 0;
  int32_t language = 0;
  int32_t guiValue = 0;
  float scale = 1.0f;
  uint8_t scopesHalfHeight = 0;
  uint8_t showTooltips = 1;
  uint8_t centreTexts = 0;
  uint8_t guiFlag = 0;
  uint8_t guiFlags2[3] = {1, 0, 0};
  int32_t displayValueC = 60;
  // Blocks of the display parameters; made by their owners' layers.
  PhaseRotator* phaseRotator = nullptr;
  // The RF spectrum models of the composite (the first is fed by the FM
  // output), and what the RF display shows of the first.
  RfSpectrumAnalyzer* compositeFilters[3] = {};
  RfSource rf;
  int32_t rfSeen = 0;  // the first model's analysis count last published
  OldSamples* taps[kNamedTaps] = {};
  TapBank* bank = nullptr;
  std::atomic<float> displayDelay[kDisplayViews];
  int32_t lastRefresh[kDisplayViews][2] = {};
};

// The order in which the named taps are made, rated and released.
extern const int32_t kNamedTapOrder[kNamedTaps];

// Hands the derived rates to the taps: rate 1 to taps 12 and 17..22, rate 2
// (the input rate) to 0..6 and 13..16, rate 3 to 8..11 and rate 5 to bank
// taps 0..5 and 10..23. A tap whose rate changes loses its samples (unless
// it is growing) and its reader marks. The composite tap (7) is left to its
// writer (rateCompositeTap): a tap's rate has one thread that sets it.
void applyDerivedSettings(DisplayContext& context, float firstRate, float rate1, float rate2,
                          float rate3, float rate5);

// The composite tap (named tap 7) holds ring 0's FM composite when that
// ring is filled and mirrors the programme output otherwise; its writer
// calls this with the rate of what it is about to write, so the MPX
// display never labels 48 kHz programme with the composite's rate. Same
// rule as a derived-rate change: only a real change re-rates and clears.
void rateCompositeTap(DisplayContext& context, float rate);

// The next display delay of a view from its delay and the time since its
// last refresh.
float nextDisplayDelay(float delay, float elapsedSeconds);

}  // namespace quillon
