/*
 * Sends mouse presses to a compact meter laid out in a window and records which reset callback
 * each press reaches. A test builds a parameter with a chosen id in the model, wraps it in a
 * meter, shows that meter and then presses at a point. The parameter's callback and the model's
 * hook append to two vectors in the same world, so an empty vector means that no reset was asked
 * for. The callbacks capture the world's address, so it has to stay in place while they can be
 * called.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gui/scopes/compact_meter.h"
#include "gui/toolkit/messages.h"
#include "params/displays/meters.h"
#include "params/model/model.h"
#include "params/tree/param_ids.h"
#include "scopes_meters_fixture.h"
#include "text_fixture.h"

namespace quillon {
namespace {

// A meter in the window's root, and what its right press asked for: the
// loudness meter's resets (true: with the long-term histories) and the
// multiband hook's reasons.
struct ResetWorld : meters_test::MeterModel, text_test::TextWorld {
  using meters_test::MeterModel::add;
  ResetWorld() {
    theme.applyColors();
    model->hooks.resetMultibandStates = [this](int32_t reason) { multiband.push_back(reason); };
  }
  ~ResetWorld() {
    // The root holds a plain pointer to the meter and, being part of a base class, outlives the
    // members. Without the removal it would still point to the meter after the unique_ptr had
    // destroyed it.
    if (meter) root.removeChild(meter.get(), true);
  }
  void show(std::unique_ptr<CompactMeter> made) {
    meter = std::move(made);
    meter->setPosition({0, 0});
    // The meter covers x 0 to 100 and y 0 to 20, so a press at (50, 10) hits its middle and one at
    // (50, 60) lands below it.
    meter->fixedSize = {100, 20};
    root.addChild(meter.get());
    meter->updateVisibility();
    frame();
  }
  PDisplayOne* loudness(int32_t id) {
    auto* p = add(new PDisplayOne(model.get(), 8, 8, id, 1, 30, -30, 6, 1, nullptr, 0, 1, 13, 13, 0,
                                  "Loudness", ""));
    p->resetLoudness = [this](bool longTerm) { loudnessResets.push_back(longTerm); };
    return p;
  }
  PDisplayTwo* bars(int32_t id) {
    return add(new PDisplayTwo(model.get(), 8, 8, id, 1, -36, 0, 6, 1, nullptr, 0, 1, 19, "Band"));
  }

  std::unique_ptr<CompactMeter> meter;
  std::vector<bool> loudnessResets;
  std::vector<int32_t> multiband;
};

TEST(MeterReset, RightPressOnALoudnessMeterResetsItsMeasurement) {
  struct Case {
    const char* what;
    int32_t id;
    bool allowed;
    std::vector<bool> resets;
  };
  const Case cases[] = {
      {"integrated: short-term histories", ID_r128_normal_level, true, {false}},
      {"10 s: long-term histories too", ID_r128_normal_level_10s, true, {true}},
      {"400 ms", ID_r128_normal_level_400ms, true, {true}},
      {"400 ms + 3 s", ID_r128_normal_level_400m_3s, true, {true}},
      {"10 s whose click query says no", ID_r128_normal_level_10s, false, {}},
      {"another meter", ID_r128_normal_level_DBS, true, {}},
  };
  // A new world for each case starts with empty records, so a reset seen here can only come from
  // this case's press.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetWorld w;
    PDisplayOne* p = w.loudness(c.id);
    // The same 10 s id expects a reset in an earlier case, which leaves this flag as the only
    // difference between the two.
    if (!c.allowed) p->clickReset = 0;
    w.show(CompactMeter::createOne(&w.context, p, false, false));
    const int handled = w.pointerAt({50, 10}, Msg::RightPress);
    EXPECT_EQ(w.loudnessResets, c.resets);
    // The press reports itself handled exactly when a reset is expected; a refused or unrelated
    // meter has to return 0.
    EXPECT_EQ(handled != 0, !c.resets.empty());
    EXPECT_TRUE(w.multiband.empty());
  }
}

TEST(MeterReset, RightPressOnMultibandBarsResetsTheirStage) {
  struct Case {
    const char* what;
    int32_t id;
    std::vector<int32_t> reasons;
  };
  // Offsets count from zero: +9 is the last of a stage's ten bars, so +10 is the first id outside
  // it and must leave the hook uncalled.
  const Case cases[] = {
      // The hook takes a bar's id for its stage; -1 for all five in order.
      {"Multiband 2, band 3", ID_Multiband5_OutBar_band0 + 3, {ID_Multiband5_OutBar_band0 + 3}},
      {"bass multiband, last band", ID_NCME_BASS_OutBar_band0 + 9, {ID_NCME_BASS_OutBar_band0 + 9}},
      {"no id: every stage", -1, {-1}},
      {"past the microphone stage's ten", ID_MULTIBAND3_MIC_OutBar_band0 + 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetWorld w;
    w.show(CompactMeter::createTwo(&w.context, w.bars(c.id), false, false, false));
    w.pointerAt({50, 10}, Msg::RightPress);
    EXPECT_EQ(w.multiband, c.reasons);
  }
}

TEST(MeterReset, PressOutsideTheMeterOrWithAnotherButtonResetsNothing) {
  ResetWorld w;
  w.show(CompactMeter::createOne(&w.context, w.loudness(ID_r128_normal_level_3s), false, false));
  EXPECT_EQ(w.pointerAt({50, 60}, Msg::RightPress), 0);
  w.pointerAt({50, 10}, Msg::LeftPress);
  EXPECT_TRUE(w.loudnessResets.empty());
  // The earlier presses hit the same world, so the single entry expected below also shows that
  // neither of them had added one.
  w.pointerAt({50, 10}, Msg::RightPress);
  EXPECT_EQ(w.loudnessResets, std::vector<bool>{true});
  EXPECT_EQ(w.view.focusWidget, w.meter.get());
}

}  // namespace
}  // namespace quillon
