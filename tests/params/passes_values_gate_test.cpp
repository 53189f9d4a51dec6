// Every compressor's gate speed follows whether its gate is in use: its
// freeze or slowdown level lies inside its range. Most compressors take that
// as the pass found it at the gate's header, before it sets the two levels,
// so on the run that moves both levels the speed keeps the old state and the
// next run follows; a few read the levels after they are set and follow at
// once.
#include <cstdint>
#include <vector>

#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/tree/param_ids.h"
#include "passes_fixture.h"

namespace quillon {

namespace {

class GateValues : public testing::Test {
 protected:
  GateValues() : in(TreeFlags{}) {
    in.model->copyValuesToProcessing();
    in.model->copyValuesFromProcessing();
  }
  void passA() { in.model->copyValuesFromProcessing(); }
  // Writes a value into the item's field of the settings record, as new
  // settings would; the next pass A brings it into the item. A level keeps
  // its live value until then.
  void store(int32_t id, float value) {
    Parameter* p = in.model->getParam(id);
    ASSERT_NE(p, nullptr) << id;
    if (auto* f = dynamic_cast<PFloat*>(p)) {
      float live = static_cast<float>(f->getValue(5));
      f->setValue(value);
      storeOwnField(*in.passes, *p);
      f->setValue(live);
      return;
    }
    if (auto* b = dynamic_cast<PBool*>(p))
      b->setValue(value != 0.0f ? 1 : 0);
    else if (auto* e = dynamic_cast<PEnum*>(p))
      e->setValue(static_cast<int32_t>(value));
    else if (auto* n = dynamic_cast<PInt*>(p))
      n->setValue(static_cast<int64_t>(value));
    else
      FAIL() << id << " is no level, switch, choice or count";
    storeOwnField(*in.passes, *p);
  }
  bool available(int32_t id) {
    Parameter* p = in.model->getParam(id);
    EXPECT_NE(p, nullptr) << id;
    return p != nullptr && p->available;
  }

  Instance in;
};

struct Setting {
  int32_t id;
  float value;
};

struct GateGroup {
  const char* name;
  int32_t freeze, slowdown;
  std::vector<int32_t> speeds;   // the settings offered while the gate is in use
  std::vector<Setting> prepare;  // what makes them offered at all
  bool latched;                  // in use as found at the header, not after the sets
};

TEST_F(GateValues, SpeedsFollowTheGateAsEachGroupReadsIt) {
  const GateGroup groups[] = {
      {"low level boost",
       PARAM_Llb_gate_threshold_hard,
       PARAM_Llb_gate,
       {PARAM_Llb_gate_speed},
       {{PARAM_Llb_max_gate_speed, 0}},
       true},
      {"AGC",
       PARAM_AGC2_gate_threshold_hard,
       PARAM_AGC2_gate,
       {PARAM_AGC2_max_gate_speed, PARAM_AGC2_gate_speed},
       {{PARAM_Agc_Type12, 2}, {PARAM_AGC2_rms_size, 10}, {PARAM_AGC2_max_gate_speed, 0}},
       true},
      {"single band 1",
       PARAM_Singleband1A_gate_threshold_hard,
       PARAM_Singleband1_gate,
       {PARAM_Singleband1A_gate_speed},
       {{PARAM_Agc_Type12, 1},
        {PARAM_Singleband1_Type12, 2},
        {PARAM_Singleband1A_max_gate_speed, 0}},
       true},
      {"multiband 1 wideband",
       PARAM_Multiband4_gate_threshold_hard,
       PARAM_Multiband4_gate,
       {PARAM_Multiband4_gate_speed},
       {{PARAM_Multiband34_Type12, 2}},
       true},
      {"wideband compressor",
       PARAM_Singleband3_gate_threshold_hard,
       PARAM_Singleband2_gate,
       {PARAM_Singleband3_gate_speed},
       {{PARAM_Singleband2_Type12, 2}, {PARAM_Singleband3_max_gate_speed, 0}},
       true},
      {"multiband 2 wideband",
       PARAM_Multiband5_gate_threshold_hard,
       PARAM_Multiband5_gate,
       {PARAM_Multiband5_gate_speed},
       {},
       false},
      {"microphone multiband",
       PARAM_MULTIBAND3_MIC_gate_threshold_hard,
       PARAM_MULTIBAND3_MIC_gate,
       {PARAM_MULTIBAND3_MIC_gate_speed},
       {},
       false},
      {"microphone wideband",
       PARAM_Singleband3_gate_threshold_hard_MIC,
       PARAM_Singleband2_gate_MIC,
       {PARAM_Singleband3_gate_speed_MIC},
       {},
       false},
  };
  const float off = 0.0f;  // at the "off" end of both levels
  const float on = 100.0f;
  const struct { float before, after; } moves[] = {{on, off}, {off, on}};
  for (const GateGroup& g : groups) {
    for (const Setting& s : g.prepare) store(s.id, s.value);
    for (const auto& m : moves) {
      store(g.freeze, m.before);
      store(g.slowdown, m.before);
      passA();
      store(g.freeze, m.after);
      store(g.slowdown, m.after);
      passA();
      bool first = g.latched ? m.before > off : m.after > off;
      for (int32_t speed : g.speeds) {
        EXPECT_EQ(available(speed), first)
            << g.name << ", run that moves the levels to " << m.after;
      }
      passA();
      for (int32_t speed : g.speeds) {
        EXPECT_EQ(available(speed), m.after > off) << g.name << ", next run at " << m.after;
      }
    }
  }
}

// Either level alone keeps the gate in use, as the header found it.
TEST_F(GateValues, EitherLevelKeepsTheLatchedGateInUse) {
  store(PARAM_Multiband34_Type12, 2);
  const struct {
    float freeze, slowdown;
    bool inUse;
  } cases[] = {{100.0f, 0.0f, true}, {0.0f, 100.0f, true}, {0.0f, 0.0f, false}};
  for (const auto& c : cases) {
    store(PARAM_Multiband4_gate_threshold_hard, c.freeze);
    store(PARAM_Multiband4_gate, c.slowdown);
    passA();
    passA();
    EXPECT_EQ(available(PARAM_Multiband4_gate_speed), c.inUse) << c.freeze << ", " << c.slowdown;
  }
}

}  // namespace

}  // namespace quillon
