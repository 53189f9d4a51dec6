#pragma once

#include <cstdint>

namespace quillon {

// Test frequency (Hz) of composite-output calibration band 0..19; 192,000
// for any other band, negative ones included.
float calibrationFrequency(int32_t band);
// The same for callers that pass their calibration object (not used).
float fmCalibrationFrequency(const void* calibration, int32_t band);

}  // namespace quillon
