/*
 * Computes default frequencies for band-split rows and connects the answer buttons of the band
 * questions to that work. bindBandSplits walks the registered questions, matches each button's
 * action against a fixed table and records in the model which band count and frequency row a block
 * uses. A later press goes through pressBandAnswer to applyBandDefaults, which reads those blocks
 * under the pass lock, so binding has to come first.
 */
#include "params/presets/band_defaults.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "params/messages/warnings.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/tree/id_names.h"

namespace quillon {

namespace {

PFloat* frequencyParam(const Model& model, int32_t id) {
  return id > 0 ? dynamic_cast<PFloat*>(model.getParam(id)) : nullptr;
}

// The bands in use: the band count (a choice, or a number limited by its
// own maximum), at most a whole row. Each band has its own frequency.
int32_t bandsInUse(const Model& model, const BandSplitBlock& block) {
  Parameter* param = model.getParam(block.bandCountId);
  int32_t bands = 0;
  if (auto* choice = dynamic_cast<PEnum*>(param)) {
    bands = choice->getValue(5);
  } else if (auto* number = dynamic_cast<PInt*>(param)) {
    bands = std::min(number->liveValue32(), number->maximumValue());
  }
  // An id that is neither kind of count gives 0, which makes applyBandDefaults change nothing. The
  // upper limit keeps its fixed-size arrays from overflowing.
  return std::clamp(bands, 0, kMaxBandFrequencies);
}

// The band answers' actions and the block each one works on.
struct BandAnswerAction {
  const char* name;
  int32_t block;
  bool load;
};
// A row's position is also its slot in the model's bandAnswers, and its name has to equal the
// button's action exactly.
constexpr BandAnswerAction kBandAnswerActions[] = {
    {"loadDefaultBandsMultiband1", 0, true},      {"keepBandsMultiband1", 0, false},
    {"loadDefaultBandsMicMultiband", 1, true},    {"keepBandsMicMultiband", 1, false},
    {"loadDefaultBandsMultiband2", 2, true},      {"keepBandsMultiband2", 2, false},
    {"loadDefaultBandsNaturalDynamics", 3, true}, {"keepBandsNaturalDynamics", 3, false},
    {"loadDefaultBandsAutoEq", 4, true},          {"keepBandsAutoEq", 4, false},
    {"loadDefaultBandsBassEq", 5, true},          {"keepBandsBassEq", 5, false},
};
static_assert(std::size(kBandAnswerActions) == 2 * kBandSplitBlocks);

// Passes 0 for keepValues, so a load answer also overwrites the live frequencies, while a keep
// answer sets only defaults.
void pressBandAnswer(void* userData, int32_t) {
  const auto* answer = static_cast<const BandAnswer*>(userData);
  applyBandDefaults(*answer->model, answer->block, answer->load, 0);
}

// The band count whose modification warning is the question `questionId`.
int32_t bandCountOf(const Model& model, int32_t questionId) {
  for (int32_t i = 0; i < model.count(); ++i) {
    auto* choice = dynamic_cast<PEnum*>(model.at(i));
    if (choice != nullptr && choice->warningId == questionId) return choice->id;
  }
  return 0;
}

// The frequency row of a band count "<stem>_Bands": the items
// "<stem>_Freq_band0" .. "<stem>_Freq_band8" that were registered.
void findFrequencyRow(const Model& model, BandSplitBlock& block) {
  const std::string count = paramIdName(block.bandCountId);
  const std::string suffix = "_Bands";
  if (count.size() <= suffix.size() ||
      count.compare(count.size() - suffix.size(), suffix.size(), suffix) != 0)
    return;
  const std::string stem = count.substr(0, count.size() - suffix.size()) + "_Freq_band";
  for (int32_t i = 0; i < model.count(); ++i) {
    Parameter* param = model.at(i);
    if (dynamic_cast<PFloat*>(param) == nullptr) continue;
    const char* name = paramIdName(param->id);
    if (std::strncmp(name, stem.c_str(), stem.size()) != 0) continue;
    const char* digits = name + stem.size();
    char* end = nullptr;
    const long band = std::strtol(digits, &end, 10);
    // A name ending in "_Freq_band3" fills slot 3; one with further characters after the number is
    // skipped.
    if (end == digits || *end != '\0' || band < 0 || band >= kMaxBandFrequencies) continue;
    block.frequencyIds[band] = param->id;
  }
}

}  // namespace

void spreadBandFrequencies(float low, float high, int32_t count, float* out) {
  if (count <= 0) return;
  if (count == 1) {
    out[0] = static_cast<float>(std::sqrt(static_cast<double>(low) * high));
    return;
  }
  // Needs a nonzero `low`. From 100 to 1600 with five bands the ratio is 16 and the steps are 100,
  // 200, 400, 800 and 1600.
  double ratio = static_cast<double>(high) / low;
  for (int32_t k = 0; k < count; ++k) {
    out[k] = static_cast<float>(low * std::pow(ratio, static_cast<double>(k) / (count - 1)));
  }
  out[count - 1] = high;  // exact upper end, whatever pow rounds to
}

int32_t bindBandSplits(Model& model) {
  // Replaces every block, so a deriveDependents set before this call is lost.
  model.bandSplits.assign(kBandSplitBlocks, BandSplitBlock{});
  int32_t found = 0;
  for (int32_t i = 0; i < model.count(); ++i) {
    auto* question = dynamic_cast<PQuestion*>(model.at(i));
    if (question == nullptr) continue;
    for (auto& button : question->buttons) {
      for (size_t a = 0; a < std::size(kBandAnswerActions); ++a) {
        const BandAnswerAction& action = kBandAnswerActions[a];
        if (button->action != action.name) continue;
        model.bandAnswers[a] = BandAnswer{&model, action.block, action.load};
        button->callback = pressBandAnswer;
        // The button keeps this address, so the slot must not move while the button can be
        // pressed.
        button->userData = &model.bandAnswers[a];
        BandSplitBlock& block = model.bandSplits[action.block];
        // The load and keep answers share a block; once one has found the band count, the other
        // only gets its callback, and the block is counted once.
        if (block.bandCountId != 0) continue;
        block.bandCountId = bandCountOf(model, question->id);
        if (block.bandCountId == 0) continue;
        findFrequencyRow(model, block);
        ++found;
      }
    }
  }
  return found;
}

void applyBandDefaults(Model& model, int32_t blockIndex, bool load, int32_t keepValues) {
  if (blockIndex < 0 || blockIndex >= static_cast<int32_t>(model.bandSplits.size())) return;
  // From here on every path must reach the unlock at the end; deriveDependents also runs with the
  // lock held.
  if (!lockPasses(model)) return;
  const BandSplitBlock& block = model.bandSplits[blockIndex];
  int32_t count = bandsInUse(model, block);
  PFloat* row[kMaxBandFrequencies] = {};
  bool complete = count > 0;
  for (int32_t k = 0; k < count; ++k) {
    row[k] = frequencyParam(model, block.frequencyIds[k]);
    // One missing frequency item leaves the whole row untouched, rather than setting part of it.
    complete = complete && row[k] != nullptr;
  }
  if (complete) {
    float frequencies[kMaxBandFrequencies];
    if (load) {
      spreadBandFrequencies(kBandSpanLowHz, kBandSpanHighHz, count, frequencies);
    } else if (count == 1) {
      frequencies[0] = row[0]->getValue(5);
    } else {
      // With live ends of 100 and 1600 and five bands, a middle band living at 500 gets the
      // default 400.
      spreadBandFrequencies(row[0]->getValue(5), row[count - 1]->getValue(5), count, frequencies);
    }
    for (int32_t k = 0; k < count; ++k) {
      row[k]->setDefaultValue(frequencies[k]);
      if (load && keepValues == 0) row[k]->setValue(frequencies[k]);
    }
    if (block.deriveDependents != nullptr) block.deriveDependents(model, frequencies, count);
  }
  model.passMutex.unlock();
}

}  // namespace quillon
