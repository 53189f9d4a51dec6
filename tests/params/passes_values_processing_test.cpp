#include "params/switches.h"
#include "params/tree/param_ids.h"
#include "passes_values_fixture.h"

namespace {

// Switches that pass A holds at a constant, whatever they were set to.
TEST_F(ValuePassTest, ProcessingSwitchConstants) {
  const struct {
    int32_t id;
    int32_t value;
  } cases[] = {
      {PARAM_StereoEnabled, 1},
      {PARAM_NCME_HIDEMEDIAN, 0},
      {PARAM_DualbandDiff, 0},
      {PARAM_pnr_hear_MIC, 0},
  };
  for (const auto& c : cases) item<PBool>(c.id)->setValue(1 - c.value);
  passA();
  for (const auto& c : cases) EXPECT_EQ(item<PBool>(c.id)->getValue(5), c.value) << c.id;
}

}  // namespace
