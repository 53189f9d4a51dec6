#pragma once

#include <cstdint>

#include "params/model/band_splits.h"

namespace quillon {

class Model;

// The `count` frequencies spread evenly on a log scale from `low` to `high`
// (both included); a single one sits at their geometric mean.
void spreadBandFrequencies(float low, float high, int32_t count, float* out);

// Connects the registered band questions' answers to `applyBandDefaults`
// and fills the model's band-split blocks from what was registered: the
// block of an answer is the one its action names, the band count the
// choice whose modification warning is the answer's question, and the
// frequency row that count's "_Freq_band<k>" items. Returns the number of
// blocks found.
int32_t bindBandSplits(Model& model);

// Sets the defaults of a band-split block's frequency row from its band
// count, one frequency per band in use: with `load`, spread over the
// default span (and, when `keepValues` is 0, made the live values too);
// else spread between the lowest and highest frequency in use. Then the
// dependent rows follow.
void applyBandDefaults(Model& model, int32_t block, bool load, int32_t keepValues);

}  // namespace quillon
