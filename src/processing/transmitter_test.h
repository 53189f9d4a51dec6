#pragma once

#include <cstdint>

namespace quillon {

// Settings of the transmitter calibration page and the test tone.
struct TransmitterTestSettings {
  float phase[20] = {};
  float volume[20] = {};
  int32_t toneFrequencyIndex = 0;
  int32_t toneMode = 0;    // -1 unchanged, 0 off, 1 volume, 2..5 phase tests
  int32_t signalType = 0;  // 0..12, the "Test tone" list
  bool signalOn = false;   // "Generate test tone"
  float signalFrequency = 1000.0f;
};

// The settings as a whole, field by field: the value passes store them
// while the FM path's blocks load them (relaxed; a block that meets a
// change half made takes the rest with its next block).
void storeTestSettings(TransmitterTestSettings& to, const TransmitterTestSettings& from);
TransmitterTestSettings loadTestSettings(const TransmitterTestSettings& from);

// Whether the calibration tone runs (mode 0 is off, -1 leaves it off).
inline bool calibrationToneOn(const TransmitterTestSettings& s) {
  return s.toneMode != 0 && s.toneMode != -1;
}

// The two generators of the FM path: the calibration tone and the test
// signal. Both run over the whole composite-rate frame and keep their phase
// continuous over overlapping frames: the state at the start of the
// frame's new part is what the next frame starts from.
struct TransmitterTest {
  float rate = 192000.0f;
  double tonePhase = 0.0;
  float signalPhase = 0.0f;
  float sweepFrequency = 400.0f;
  float sweepRatio = 1.0f;
  float upperLevel = 1.0f;
  float lowerLevel = 1.0f;
  float level = 1.0f;
  bool levelOn = false;
  float toneReduction = 0.0f;
  const TransmitterTestSettings* settings = nullptr;
};

// Frame of m samples whose last `overlap` samples start the next frame, at
// rate r (the generator's rate from then on); channel c of the frame at
// channels[c]; `window` the frame's first window (m values). The tone is
// scaled by processingRate / r.
void writeCalibrationTone(TransmitterTest& t, float* const channels[], int32_t channelCount,
                          int32_t m, int32_t overlap, float r, float processingRate,
                          const float* window);
// Replaces every channel of the frame by the test signal.
void writeTestSignal(TransmitterTest& t, float* const channels[], int32_t channelCount, int32_t m,
                     int32_t overlap, float r, const float* window);

// Moves the test signal's state on as writeTestSignal over that frame
// would, writing nothing (the frame's samples are made from a copy).
void advanceTestSignal(TransmitterTest& t, int32_t m, int32_t overlap, float r);

// The frequency the calibration tone is made at for a mode and index.
float calibrationToneFrequency(int32_t index, int32_t mode);
// One test-signal sample (advances the phase and the sweep).
float nextTestSample(TransmitterTest& t, float inc, float r);

// The calibration factors in use at the 20 points (point 0 is DC: volume 1,
// phase 0; points 1..19 from the settings). A running phase test alters
// the point of its tone: mode 3 turns the phase by a quarter cycle, modes 4
// and 5 double the volume and silence the next point up.
void calibrationPoints(const TransmitterTestSettings& s, float volume[20], float phase[20]);

}  // namespace quillon
