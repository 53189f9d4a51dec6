/*
 * A fixed table maps a band to its frequency, and both entry points share it.
 */
#include "dsp/calibration.h"

namespace quillon {

namespace {

constexpr float kFrequencies[20] = {0,     20,    40,    80,    160,   320,   640,
                                    1280,  2560,  5120,  10240, 19000, 23000, 28000,
                                    33000, 38000, 43000, 48000, 53000, 57000};

}  // namespace

float calibrationFrequency(int32_t band) {
  // The range test comes first, so bands -1 and 20 never index the table.
  return band >= 0 && band < 20 ? kFrequencies[band] : 192000.0f;
}

float fmCalibrationFrequency(const void* /*calibration*/, int32_t band) {
  return calibrationFrequency(band);
}

}  // namespace quillon
