/*
 * Recomputes the default crossover frequencies of one band-split block from its band count, on a
 * log scale. Model::applyBandDefaults counts the crossovers in use, looks up their settings,
 * spreads the frequencies, stores them as defaults and passes them on to the block's dependent
 * settings, all under the pass lock. A block with a missing crossover setting is left unchanged.
 */
#include "params/band_defaults.h"

#include <algorithm>
#include <cmath>

#include "params/float_params.h"
#include "params/int_params.h"
#include "params/model.h"

namespace quillon {

namespace {

PFloat* crossoverParam(const Model& model, int32_t id) {
  return id > 0 ? dynamic_cast<PFloat*>(model.getParam(id)) : nullptr;
}

// Crossovers in use: one fewer than the bands, the band count limited by
// its own maximum and by the row.
int32_t crossoversInUse(const Model& model, const BandSplitBlock& block) {
  auto* countParam = dynamic_cast<PInt*>(model.getParam(block.bandCountId));
  if (countParam == nullptr) return 0;
  int32_t bands = std::min(countParam->liveValue32(), countParam->maximumValue());
  // One band gives 0, which applyBandDefaults treats as nothing to do.
  return std::clamp(bands - 1, 0, kMaxBandCrossovers);
}

}  // namespace

void spreadCrossovers(float low, float high, int32_t count, float* out) {
  if (count <= 0) return;
  if (count == 1) {
    out[0] = static_cast<float>(std::sqrt(static_cast<double>(low) * high));
    return;
  }
  double ratio = static_cast<double>(high) / low;
  for (int32_t k = 0; k < count; ++k) {
    // From 50 to 15000 with count 4, the ratio is 300 and the results are 50, about 335, about
    // 2241 and 15000.
    out[k] = static_cast<float>(low * std::pow(ratio, static_cast<double>(k) / (count - 1)));
  }
  out[count - 1] = high;  // exact upper end, whatever pow rounds to
}

void Model::applyBandDefaults(int32_t blockIndex, bool load, int32_t keepValues) {
  if (blockIndex < 0 || blockIndex >= static_cast<int32_t>(bandSplits.size())) return;
  // From here every path has to reach the unlock at the end.
  if (!lockPasses(*this)) return;
  const BandSplitBlock& block = bandSplits[blockIndex];
  int32_t count = crossoversInUse(*this, block);
  PFloat* row[kMaxBandCrossovers] = {};
  bool complete = count > 0;
  for (int32_t k = 0; k < count; ++k) {
    row[k] = crossoverParam(*this, block.crossoverIds[k]);
    complete = complete && row[k] != nullptr;
  }
  if (complete) {
    float crossovers[kMaxBandCrossovers];
    if (load) {
      spreadCrossovers(kBandSpanLowHz, kBandSpanHighHz, count, crossovers);
    } else if (count == 1) {
      crossovers[0] = row[0]->getValue(5);
    } else {
      // The outer crossovers keep their current values; only those between them are spread anew.
      spreadCrossovers(row[0]->getValue(5), row[count - 1]->getValue(5), count, crossovers);
    }
    for (int32_t k = 0; k < count; ++k) {
      row[k]->setDefaultValue(crossovers[k]);
      if (load && keepValues == 0) row[k]->setValue(crossovers[k]);
    }
    if (block.deriveDependents != nullptr) block.deriveDependents(*this, crossovers, count);
  }
  passMutex.unlock();
}

}  // namespace quillon
