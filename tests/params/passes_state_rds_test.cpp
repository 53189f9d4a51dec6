#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "params/lists/list_manager.h"
#include "params/objects/enum_param.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "params/tree/value_services.h"
#include "passes_fixture.h"

namespace quillon {

namespace {

// What the encoder sends and counts, as the state pass reads it.
struct OnAir : ValueServices {
  bool hasRdsEncoder() override { return true; }
  double rdsSetting(int32_t id) override {
    return id == PARAM_FM_RDS_RadioTextEnabled ? radioText : 0;
  }
  int64_t rdsStatusWord() override { return 0xC201; }
  const char* rdsOnAir(RdsOnAir which) override {
    return which == RdsOnAir::Ps ? ps : "Morning show";
  }
  bool rdsAfBSelected(int32_t list, int32_t channel) override {
    return list == 1 && channel == 100;
  }
  int64_t rdsGroupCount(int32_t type, int32_t version) override { return counts[version][type]; }

  double radioText = 0;
  const char* ps = nullptr;
  int64_t counts[2][16] = {};
};

class RdsState : public testing::Test {
 protected:
  RdsState() : in(TreeFlags{}) { in.passes->valueServices = &encoder; }
  // The state pass alone, as it runs on a model update without a value pass.
  void passD() { in.model->updateEnableFlags(false); }
  Parameter* item(int32_t id) {
    Parameter* p = in.model->getParam(id);
    EXPECT_NE(p, nullptr) << id;
    return p;
  }
  std::string text(int32_t id) { return dynamic_cast<TextParameter*>(item(id))->live; }
  double live(int32_t id) { return in.passes->reads.v(id); }
  OptionList* list(int32_t id) { return dynamic_cast<PEnum*>(item(id))->optionList; }

  OnAir encoder;
  Instance in;
};

// The current data and the counters are kept current without a value pass.
TEST_F(RdsState, ReadOutsEachUpdate) {
  passD();
  EXPECT_EQ(live(OUTPUT_FM_RDS_PI), 0xC201);
  EXPECT_EQ(text(OUTPUT_FM_RDS_PS), "");
  EXPECT_EQ(text(OUTPUT_FM_RDS_RT), "");
  EXPECT_EQ(text(NOSAVEPARAM_RDS_COUNT_0A + 4), "0");
  encoder.ps = "QUILLON";
  encoder.radioText = 1;
  encoder.counts[0][4] = 30;
  encoder.counts[1][0] = 90;
  passD();
  EXPECT_EQ(text(OUTPUT_FM_RDS_PS), "QUILLON");
  EXPECT_EQ(text(OUTPUT_FM_RDS_RT), "Morning show");
  EXPECT_EQ(text(NOSAVEPARAM_RDS_COUNT_0A + 4), "30 (25.0 %)");
  EXPECT_EQ(text(NOSAVEPARAM_RDS_COUNT_0B), "90 (75.0 %)");
}

// The visibility pass runs the same rules: read-outs, counters, labels
// and grids follow the encoder without the enable pass.
TEST_F(RdsState, VisibilityPassTwin) {
  OptionList* european = list(PARAM_FM_RDS_PTY);
  encoder.ps = "QUILLON";
  encoder.counts[0][2] = 3;
  setLive(*in.model, PARAM_FM_PreemphasisTime, 1);
  in.model->updateVisibility();
  EXPECT_EQ(text(OUTPUT_FM_RDS_PS), "QUILLON");
  EXPECT_EQ(text(NOSAVEPARAM_RDS_COUNT_0A + 2), "3 (100.0 %)");
  EXPECT_NE(list(PARAM_FM_RDS_PTY), european);
  EXPECT_EQ(live(PARAM_RDS_AFB_LOCAL_875 + 100), 1);
}

// Labels follow the pre-emphasis; the grids show the encoder's cells; a
// edited EON service keeps its row in use, whether or not it was shown.
TEST_F(RdsState, ListsGridsAndEvents) {
  OptionList* european = list(PARAM_FM_RDS_PTY);
  setLive(*in.model, PARAM_FM_PreemphasisTime, 1);
  setLive(*in.model, PARAM_LISTMANAGER_EON, 1);
  passD();
  EXPECT_NE(list(PARAM_FM_RDS_PTY), european);
  EXPECT_EQ(live(PARAM_RDS_AFB_LOCAL_875 + 100), 1);
  EXPECT_EQ(live(PARAM_RDS_AFB_SAME_875 + 100), 0);
  auto& rows = dynamic_cast<PListManager&>(*item(PARAM_LISTMANAGER_EON));
  auto inUse = [&rows](int32_t row) {
    return rows.pinnedLayout ? rows.rowShown[row] != 0 : rows.liveValue32() > row;
  };
  ASSERT_FALSE(inUse(4));
  setLive(*in.model, PARAM_UECP_EonPsnPty_S000 + 4, 3);
  passD();
  EXPECT_TRUE(inUse(4));
  EXPECT_FALSE(inUse(6));
}

// The slow-labelling codes and the programme item number reach the
// encoder when they change: the code while its switch is on, else -1.
class RdsCodes : public StateTest<FakePassServices> {
 protected:
  double handed(PassState which, int32_t index = 0) {
    auto it = services.sets.find({which, index});
    return it == services.sets.end() ? -99 : it->second;
  }
};

TEST_F(RdsCodes, SlowLabellingAndProgrammeItem) {
  const struct {
    int32_t on, code, variant;
  } pairs[] = {{PARAM_FM_RDS_ECC_ON, PARAM_FM_RDS_ECC, 0},
               {PARAM_FM_RDS_LAN_ON, PARAM_FM_RDS_LAN, 3},
               {PARAM_FM_RDS_EWS_ON, PARAM_FM_RDS_EWS, 7}};
  for (const auto& c : pairs) {
    set(c.on, 1);
    set(c.code, 5);
    settle();
    EXPECT_EQ(handed(PassState::RdsSlowLabelling, c.variant), 5) << c.variant;
    set(c.on, 0);
    settle();
    EXPECT_EQ(handed(PassState::RdsSlowLabelling, c.variant), -1) << c.variant;
  }
  set(PARAM_FM_RDS_PIN_ON, 1);
  set(PARAM_FM_RDS_PIN_DAY, 31);
  set(PARAM_FM_RDS_PIN_HOUR, 23);
  set(PARAM_FM_RDS_PIN_MINUTE, 59);
  settle();
  EXPECT_EQ(handed(PassState::RdsPin), 31 * 2048 + 23 * 64 + 59);  // 65019
  set(PARAM_FM_RDS_PIN_ON, 0);
  settle();
  EXPECT_EQ(handed(PassState::RdsPin), -1);
}

}  // namespace

}  // namespace quillon
