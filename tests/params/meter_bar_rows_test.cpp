#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "params/objects/parameter.h"
#include "params/services/structure_document.h"
#include "params/tree/param_ids.h"
#include "passes_fixture.h"

namespace quillon {
namespace {

using nlohmann::json;

// The meter bar's stage rows as the window stacks them: a readout's numbers
// while it is shown, then each bar of a "scaled" group while the bar is
// shown. A bar drawn on a scale belongs under that scale's numbers: the
// nearest numbers shown above it in its row must be its own readout's, or
// the bar sits between other numbers (or under none at all).
class MeterBarRows : public StateTest<PassServices> {
 protected:
  // "group: bar under readout" for every shown bar whose nearest shown
  // numbers above are not its readout's (or none).
  std::vector<std::string> misplacedBars() {
    settle();
    const json document = makeStructureDocument(*in.model);
    std::vector<std::string> wrong;
    for (const auto& menu : document["meterPage"]["meterBars"][0]["meterBarMenus"]) {
      int32_t numbers = -1;  // the readout whose numbers stand last above
      for (const auto& entry : menu["menuWidgets"]) {
        if (!entry.contains("group")) {
          const int32_t id = entry["widget"][0].get<int32_t>();
          Parameter* p = at(id);
          if (p != nullptr && p->kind == TYPE_DISPLAYDBS && p->available) numbers = id;
          continue;
        }
        const int32_t bar = entry["widgets"][0]["widget"][0].get<int32_t>();
        const int32_t readout = entry["widgets"][1]["widget"][0].get<int32_t>();
        if (!available(bar) || readout == numbers) continue;
        wrong.push_back(std::to_string(menu["menu"][0].get<int32_t>()) + ": " +
                        std::to_string(bar) + " under " + std::to_string(numbers));
      }
    }
    return wrong;
  }
};

// The AGC row under each AGC type: the legacy AGC's bands (its first band
// bar is the one the newer types use for the pre-AGC, whose readout the
// legacy type hides), the newer AGC with and without its pre-AGC.
TEST_F(MeterBarRows, EveryShownBarStandsUnderItsOwnNumbers) {
  const struct {
    const char* what;
    int32_t type, legacyBands, bands, preAgc;
  } cases[] = {
      {"legacy AGC, 2 bands", 1, 2, 2, 0},
      {"legacy AGC, 5 bands", 1, 5, 2, 0},
      {"current AGC, pre-AGC on", 2, 2, 4, 1},
      {"current AGC, pre-AGC off", 2, 2, 4, 0},
  };
  set(PARAM_DualbandEnabled, 1);
  for (const auto& c : cases) {
    set(PARAM_Agc_Type12, c.type);
    set(PARAM_Dualband_UseTwoBands, c.legacyBands);
    set(PARAM_AGC2_UseTwoBands, c.bands);
    set(PARAM_DualbandEnabled_PRE, c.preAgc);
    const std::vector<std::string> wrong = misplacedBars();
    EXPECT_TRUE(wrong.empty()) << c.what << ": " << testing::PrintToString(wrong);
    // The legacy AGC's first band is shown, on the band readout.
    if (c.type == 1) {
      EXPECT_TRUE(available(ID_Agc_OutBarX_Pre)) << c.what;
    }
  }
}

}  // namespace
}  // namespace quillon
