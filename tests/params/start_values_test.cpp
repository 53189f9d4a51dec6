#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "params/enum_param.h"
#include "params/float_params.h"
#include "params/int_params.h"
#include "params/model.h"
#include "params/settings_files/settings_files.h"
#include "params/switches.h"
#include "params/tree/instance_model.h"
#include "params/tree/param_ids.h"
#include "params/valued.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

// A value a slider or a typed entry can show: inside the item's range, or
// the value behind one of its special texts ("Off", "Auto" at an end).
template <typename Item, typename T>
bool showable(const Item& item, T v) {
  if (v >= item.minimum && v <= item.maximum) return true;
  return (item.lowText != nullptr && v == item.lowSpecialValue) ||
         (item.highText != nullptr && v == item.highSpecialValue);
}

// A choice shows one of its options; a choice over a list the running
// program fills (devices, files) has none before it does.
bool showable(PEnum& item, int32_t v) {
  const int32_t count = item.optionList != nullptr ? item.optionList->count() : 0;
  if (count == 0) return true;
  for (int32_t i = 0; i < count; ++i)
    if (item.optionList->item(i).value == v) return true;
  return false;
}

// A number item shows the text of its special value at and beyond it; a
// decibel item's range holds the value plus its unity offset, and a
// whole-dB slider's ends lie up to half a dB outside it.
bool showable(PFloat& item, float v) {
  if ((item.lowText != nullptr && v <= item.lowThreshold) ||
      (item.highText != nullptr && v >= item.highThreshold))
    return true;
  auto* db = dynamic_cast<PFloatDb*>(&item);
  if (db == nullptr) return v >= item.minimum && v <= item.maximum;
  const double x = static_cast<double>(v) + db->unityOffset;
  const double halfDb = std::pow(10.0, 0.5 / 20.0);
  return (db->zeroIsMinimum && x == 0.0) ||
         (x >= item.minimum / halfDb && x <= item.maximum * halfDb);
}

bool showable(PBool&, uint8_t v) { return v <= 1; }

template <typename Item>
void check(Item& item, std::vector<std::string>& wrong) {
  const auto start = item.getValue(VARIANT_LIVE);
  const auto factory = item.getValue(VARIANT_FACTORY);
  if (showable(item, start) && showable(item, factory)) return;
  wrong.push_back(std::to_string(item.id) + " [" + item.sectionName() + "] \"" + item.entryName(0) +
                  "\": start " + std::to_string(start) + ", factory " + std::to_string(factory));
}

// Every valued item a preset holds (cleanup, processing, FM) starts, and
// keeps as its factory default, a value its own control can show: a page
// never shows a value its slider cannot reach, and a preset made from the
// factory defaults never holds one the item refuses or moves when it is
// loaded back.
TEST(StartValues, EveryPresetItemStartsInsideItsOwnRange) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  std::vector<std::string> wrong;
  int32_t checked = 0;
  const IndexRange presets = settingsScopeRange(*instance.model, ID_SAVE_AUDIOFM);
  for (int32_t i = presets.begin; i < presets.end; ++i) {
    Parameter* p = instance.model->at(i);
    if (auto* f = itemAs<PFloat>(p)) {
      check(*f, wrong);
    } else if (auto* n = itemAs<PInt>(p)) {
      check(*n, wrong);
    } else if (auto* e = itemAs<PEnum>(p)) {
      check(*e, wrong);
    } else if (auto* b = itemAs<PBool>(p)) {
      check(*b, wrong);
    } else {
      continue;
    }
    ++checked;
  }
  EXPECT_GT(checked, 3000);
  std::string list;
  for (const std::string& w : wrong) list += "\n  " + w;
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " items start outside their range:" << list;
  destroyInstanceModel(instance);
}

// The stages run what the pages show: the record a fresh instance hands the
// processing side holds the same start values as the items, for items whose
// record field starts below their range and for the FM signal's levels.
TEST(StartValues, TheRecordHoldsWhatTheItemsShow) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  const ProcessingSettings& record = *instance.settings;
  struct Row {
    int32_t id;
    float recorded;
  };
  const Row rows[] = {
      {PARAM_StereoImage_PhaseFix_BadThreshold, record.PARAM_StereoImage_PhaseFix_BadThreshold},
      {PARAM_StereoPhaseWidth, record.PARAM_StereoPhaseWidth},
      {PARAM_FM_PilotVolume, record.PARAM_FM_PilotVolume},
      {PARAM_FM_RdsVolume, record.PARAM_FM_RdsVolume},
  };
  for (const Row& row : rows) {
    auto* item = itemAs<PFloat>(instance.model->getParam(row.id));
    ASSERT_NE(item, nullptr) << row.id;
    EXPECT_EQ(item->live, row.recorded) << row.id;
    EXPECT_GE(item->live, item->minimum) << row.id;
  }
  // A fresh FM signal carries its pilot at 9 % and RDS at 4 % of the
  // deviation, a phase inversion is undone after 150 degrees for 5 s, and
  // the stereo image keeps its width.
  EXPECT_FLOAT_EQ(record.PARAM_FM_PilotVolume, 9.0f);
  EXPECT_FLOAT_EQ(record.PARAM_FM_RdsVolume, 4.0f);
  EXPECT_FLOAT_EQ(record.PARAM_StereoImage_PhaseFix_BadThreshold, 150.0f);
  EXPECT_FLOAT_EQ(record.PARAM_StereoPhaseWidth, 1.0f);
  destroyInstanceModel(instance);
}

}  // namespace

}  // namespace quillon
