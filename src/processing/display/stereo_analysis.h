#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

// What the azimuth display reads of the stereo analysis. The block worker
// rewrites the fields while a server worker reads them: both go through
// stageField and setStageField.
struct StereoPoint {
  float first[2];
  float second[2];
  uint8_t firstValid;
  uint8_t secondValid;
};
struct StereoAnalysis {
  float peak = 0.0f;
  float rate = 0.0f;
  StereoPoint points[256] = {};
  std::atomic<uint8_t> changed{0};
};

}  // namespace quillon
