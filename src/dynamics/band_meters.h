// The meters a multiband stage keeps in the engine of its extra band (the
// band after the configured ones): written on the audio thread once per
// block and channel, read by the displays without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

struct ExtraBandMeters {
  // How the frame is read and the references the meters are read
  // against (no setting feeds them yet: a plain minimum over the whole
  // frame, every reference 1.0).
  int32_t meterMargin = 0;   // points left out at both ends together
  int32_t meterKind = 2;     // 2: plain minimum; else the product minimum may count
  uint8_t productMeter = 0;  // also the gain times the band's detector signal
  uint8_t extraBandEngine = 0;
  float displayScale = 1.0f;
  float meterRefA[2] = {1.0f, 1.0f};
  float meterRefB[2] = {1.0f, 1.0f};
  float meterBase[2] = {1.0f, 1.0f};
  float meterDivisor = 1.0f;
  // Display choices of the band: the base level instead of the measured
  // one (clear), the alternate display factor, the divided gain meter.
  uint8_t meterSelect = 0;
  uint8_t displayAlt = 0;
  uint8_t meterDivide = 0;
  float displayFactor = 1.0f;
  // Gain pairs (channel 0, channel 1) the hold follows; none: the hold
  // keeps its value.
  const float* meterHistory = nullptr;
  int32_t meterHistoryCount = 0;

  std::atomic<float> displayLevel{0.0f};
  std::atomic<float> gainMeter[2] = {1.0f, 1.0f};
  std::atomic<float> levelMeter[2] = {1.0f, 1.0f};
  std::atomic<float> holdMeter[2] = {1.0f, 1.0f};
  std::atomic<uint8_t> holdReset[2] = {};  // set by the display to restart the hold
};

}  // namespace quillon
