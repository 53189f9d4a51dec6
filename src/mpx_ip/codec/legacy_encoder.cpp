/*
 * Codes two main channels and a side signal sample by sample: predict, quantise the residual, then
 * push prediction plus dequantised residual back into the predictor. Both mains run first because
 * their steps, kept per sample, set the side step. A reset passes the main state through bytes and
 * goes on from the rounded values; the factor control is a separate call after a block.
 */
#include "mpx_ip/codec/legacy_encoder.h"

#include "mpx_ip/tessel_config.h"

namespace quillon {

LegacyEncoder::LegacyEncoder(const TesselConfig* config) : config(config) {
  // Tables for the default rate, so that a block can be coded before the first resetState.
  for (int32_t k = 0; k < 3; ++k) quantizers[k].buildLevels(bitRate, steps[k]);
}

bool LegacyEncoder::encodeBlock(const float* planes, int32_t* codes, int32_t n, float* energy,
                                int32_t* count) {
  float sum = 0.0f;
  for (int32_t c = 0; c < 2; ++c) {
    const float* x = planes + c * kPlaneStride;
    int32_t* out = codes + c * kPlaneStride;
    for (int32_t i = 0; i < n; ++i) {
      const double p = predictors[c].predict();
      double r = static_cast<double>(x[i]) - p;
      out[i] = quantizers[c].quantise(r, mainSteps[c][i], steps[c]);
      // quantise has replaced r by its dequantised value, so y is what a receiver rebuilds;
      // pushing x[i] instead would let the two histories drift apart.
      const double y = p + r;
      predictors[c].push(y);
      reconstructed[c][i] = y;
      sum += static_cast<float>(y * y);
    }
  }
  bool sideZero = true;
  const float* s = planes + 2 * kPlaneStride;
  int32_t* out = codes + 2 * kPlaneStride;
  for (int32_t i = 0; i < n; ++i) {
    const double p = sidePredictor.predict();
    double r = static_cast<double>(s[i]) - p;
    // Main steps 0.01 and 0.05 give about 0.0354; 0.01 and 0.02 would give 0.0141 and are raised
    // to 0.02.
    const double step = legacySideStep(mainSteps[0][i], mainSteps[1][i]);
    out[i] = quantizers[2].quantiseSide(r, step, steps[2]);
    sideZero = sideZero && out[i] == 0;
    const double y = p + r;
    sidePredictor.push(y);
    reconstructed[2][i] = y;
  }
  *energy = sum;
  *count = 2 * n;
  return sideZero;
}

int32_t LegacyEncoder::resetState(uint8_t* out, const CodecReset& reset) {
  const bool logging = config && loggingOn(*config);
  for (int32_t c = 0; c < 2; ++c) {
    uint8_t* block = out + 18 * c;
    double values[16];
    for (int32_t i = 0; i < 16; ++i) {
      block[i] = legacyHistoryByte(predictors[c].oldest(i));
      values[i] = legacyHistoryValue(block[i]);
    }
    // Continues from the decoded bytes, oldest first, because a receiver has only those.
    predictors[c].reload(values);
    LegacyStep& st = steps[c];
    block[16] = legacyMeanSquareByte(st.meanSquare);
    block[17] = legacyFactorByte(st.factor);
    if (logging) {
      const_cast<TesselConfig*>(config)->logger.log(TesselLogger::kTrace, "1 rR %f, qS %f",
                                                    st.meanSquare, st.factor);
    }
    st.meanSquare = legacyMeanSquareValue(block[16]);
    st.factor = legacyFactorValue(block[17]);
    if (logging) {
      const_cast<TesselConfig*>(config)->logger.log(TesselLogger::kTrace, "2 rR %f, qS %f",
                                                    st.meanSquare, st.factor);
    }
  }
  sidePredictor.restart();
  mono = false;
  bitRate = reset.bitRate;
  reservoir = 0;
  int32_t bits = 0;
  for (int32_t k = 0; k < 3; ++k)
    bits = std::max(bits, quantizers[k].buildLevels(bitRate, steps[k]));
  return bits;
}

// The side record is left out: its step comes from the main steps, and steps[2].factor is not
// read.
void LegacyEncoder::adaptFactors(int32_t charged, int32_t budget, uint32_t, float level) {
  for (int32_t c = 0; c < 2; ++c) {
    adaptLegacyFactor(static_cast<uint32_t>(charged), static_cast<uint32_t>(budget), steps[c],
                      level);
  }
}

}  // namespace quillon
