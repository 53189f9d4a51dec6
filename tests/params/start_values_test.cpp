#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fixture.h"
#include "params/instance_model.h"
#include "params/model/choice_item.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/start_value_ranges.h"
#include "params/objects/switches.h"
#include "params/objects/valued.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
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

// The choice lists a new user meets on the configuration pages show one of
// their options at a fresh instance (a blank list reads as broken); the
// input sample rate shows that it is not forced, and the record keeps 0 so
// that the devices run at their own rate.
TEST(StartValues, ConfigurationChoicesShowAnOptionAtFirstStart) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  for (int32_t id :
       {PARAM_INPUT_SampleRate, PARAM_QualityLatency_BlockSize, PARAM_block_heavy_processing}) {
    auto* item = itemAs<PEnum>(instance.model->getParam(id));
    ASSERT_NE(item, nullptr) << id;
    EXPECT_TRUE(showable(*item, item->getValue(VARIANT_LIVE))) << id << " " << item->live;
    EXPECT_TRUE(showable(*item, item->getValue(VARIANT_FACTORY))) << id;
  }
  auto* rate = itemAs<PEnum>(instance.model->getParam(PARAM_INPUT_SampleRate));
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(rate->live, 0);
  destroyInstanceModel(instance);
}

// The browser's size items start, with no settings file, as the window's
// own start sizes (its text sizes 6, 10, 12, 14 and 12 pt for tiny, medium,
// normal, header and top bar; margin and spacing 7) and with no cap on the
// blocks in a row (6, "Unlimited"): inside their ranges (6..30 pt, 1..10,
// at least 1), and still there after the passes hand them over and back.
TEST(StartValues, BrowserSizesStartAsTheWindowsOwn) {
  InstanceModel instance = createInstanceModel(nullptr, 0);
  Model& model = *instance.model;
  const struct {
    int32_t id;
    double value;
  } rows[] = {
      {PARAM_FONT_PT_TINY_WEB, 6},    {PARAM_FONT_PT_MEDIUM_WEB, 10},
      {PARAM_FONT_PT_NORMAL_WEB, 12}, {PARAM_FONT_PT_HEADER_WEB, 14},
      {PARAM_FONT_PT_TOPBAR_WEB, 12}, {PARAM_BlockSpacing_WEB, 7},
      {PARAM_BlocksPerLine_WEB, 6},
  };
  auto expectStart = [&](const char* when) {
    for (const auto& row : rows) {
      Parameter* p = model.getParam(row.id);
      ASSERT_NE(p, nullptr) << row.id;
      if (auto* f = itemAs<PFloat>(p)) {
        EXPECT_EQ(f->getValue(VARIANT_LIVE), row.value) << row.id << " " << when;
        EXPECT_EQ(f->getValue(VARIANT_FACTORY), row.value) << row.id << " " << when;
        EXPECT_TRUE(showable(*f, f->live)) << row.id << " " << when;
      } else if (auto* n = itemAs<PInt>(p)) {
        EXPECT_EQ(n->getValue(VARIANT_LIVE), row.value) << row.id << " " << when;
        EXPECT_EQ(n->getValue(VARIANT_FACTORY), row.value) << row.id << " " << when;
        EXPECT_GE(n->live, n->minimum) << row.id << " " << when;
      } else {
        ADD_FAILURE() << row.id << " is no number item";
      }
    }
  };
  expectStart("at registration");
  model.copyValuesToProcessing();
  model.copyValuesFromProcessing();
  expectStart("after the passes");
  destroyInstanceModel(instance);
}

// The mend a fresh instance applies: a stored value its control cannot
// show moves to the nearest it can (a number to its range's end, a choice
// to its factory default, else its first option, a switch to on); a value
// it can show stays, the values behind "Off"/"Max" texts and the range's
// own ends included. Each of the four stored copies is mended on its own,
// and the count says how many moved.
using StartValueMend = ParamsFixture;

TEST_F(StartValueMend, MovesOnlyWhatItsControlCannotShow) {
  PInt* number = add(
      new PInt(model.get(), 8, 8, 1, TYPE_INT, 1, 10, 9, 5, "N", nullptr, nullptr, "Number", "%d"));
  number->setHighSpecial(11, "Max");
  number->lowText = "Off";
  number->lowSpecialValue = 0;
  ChoiceItem options[] = {{3, "Three", "Three"}, {5, "Five", "Five"}, {7, "Seven", "Seven"}};
  ChoiceList list(options, 3);
  PEnum* choice =
      add(new PEnum(model.get(), 8, 8, 2, &list, 0, 7, 5, "C", nullptr, nullptr, "Choice", 0));
  PBool* on = add(new PBool(model.get(), 8, 8, 3, 1, 0, "B", nullptr, nullptr, "Switch", 0));
  PFloat* level = add(new PFloat(model.get(), 8, 8, 0.0f, 100.0f, 100.0f, 50.0f, 1.0f, 1.0f, 4,
                                 TYPE_FLOAT, 0, "F", nullptr, nullptr, "Level", "%.0f", 0, 0));
  level->setLowSpecial("Off", -10.0f);
  const IndexRange all{0, model->count()};

  struct Row {
    int64_t number[4];  // live, construction default, last loaded, factory default
    int32_t choice[4];
    uint8_t on[4];
    float level[4];
    int64_t numberAfter[4];
    int32_t choiceAfter[4];
    uint8_t onAfter[4];
    float levelAfter[4];
    int32_t moved;
  };
  const Row rows[] = {
      // Everything showable, ends and special values included: nothing moves.
      {{1, 10, 0, 11},
       {3, 5, 7, 7},
       {0, 1, 1, 0},
       {0.0f, 100.0f, -10.0f, -20.0f},
       {1, 10, 0, 11},
       {3, 5, 7, 7},
       {0, 1, 1, 0},
       {0.0f, 100.0f, -10.0f, -20.0f},
       0},
      // Below and above the range, a choice that is no option, a switch
      // byte of 2: each copy to its nearest showable value.
      {{-3, 12, 5, 5},
       {4, 5, 6, 7},
       {2, 1, 255, 1},
       {50.0f, 150.0f, 50.0f, 50.0f},
       {1, 10, 5, 5},
       {7, 5, 7, 7},
       {1, 1, 1, 1},
       {50.0f, 100.0f, 50.0f, 50.0f},
       7},
      // A factory default that is no option: choices fall back to the first.
      {{5, 5, 5, 5},
       {4, 4, 3, 9},
       {1, 1, 1, 1},
       {50.0f, 50.0f, 50.0f, 50.0f},
       {5, 5, 5, 5},
       {3, 3, 3, 3},
       {1, 1, 1, 1},
       {50.0f, 50.0f, 50.0f, 50.0f},
       3},
  };
  auto store = [](auto& item, const auto(&v)[4]) {
    item.live = v[0], item.defaultValue = v[1], item.lastLoaded = v[2], item.factoryDefault = v[3];
  };
  auto expectAfter = [](auto& item, const auto(&v)[4], int row) {
    EXPECT_EQ(item.live, v[0]) << item.name() << " row " << row;
    EXPECT_EQ(item.defaultValue, v[1]) << item.name() << " row " << row;
    EXPECT_EQ(item.lastLoaded, v[2]) << item.name() << " row " << row;
    EXPECT_EQ(item.factoryDefault, v[3]) << item.name() << " row " << row;
  };
  int r = 0;
  for (const Row& row : rows) {
    store(*number, row.number), store(*choice, row.choice), store(*on, row.on);
    store(*level, row.level);
    bool showableBefore = true;
    for (Parameter* p : {static_cast<Parameter*>(number), static_cast<Parameter*>(choice),
                         static_cast<Parameter*>(on), static_cast<Parameter*>(level)})
      showableBefore = showableBefore && startValueShowable(p, VARIANT_LIVE) &&
                       startValueShowable(p, VARIANT_FACTORY);
    EXPECT_EQ(bringStartValuesIntoRange(*model, all), row.moved) << "row " << r;
    expectAfter(*number, row.numberAfter, r), expectAfter(*choice, row.choiceAfter, r);
    expectAfter(*on, row.onAfter, r), expectAfter(*level, row.levelAfter, r);
    for (Parameter* p : {static_cast<Parameter*>(number), static_cast<Parameter*>(choice),
                         static_cast<Parameter*>(on), static_cast<Parameter*>(level)}) {
      EXPECT_TRUE(startValueShowable(p, VARIANT_LIVE)) << p->name() << " row " << r;
      EXPECT_TRUE(startValueShowable(p, VARIANT_FACTORY)) << p->name() << " row " << r;
    }
    if (row.moved == 0) {
      EXPECT_TRUE(showableBefore);
    }
    ++r;
  }
  // Only the range given is mended.
  number->live = 99;
  EXPECT_EQ(bringStartValuesIntoRange(*model, IndexRange{1, model->count()}), 0);
  EXPECT_EQ(number->live, 99);
  EXPECT_FALSE(startValueShowable(number, VARIANT_LIVE));
}

}  // namespace

}  // namespace quillon
