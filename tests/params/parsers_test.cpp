// The settings files' readers over the model as fuzz entries over their
// seeds and seeded mutations (the libFuzzer programs of tests/fuzz run
// them longer). An applied value refreshes the whole model, so the model
// entries reach fewer mutations in their time.

#include <gtest/gtest.h>

#include "fuzz/seeded_mutations.h"
#include "parser_entries.h"

namespace quillon::params_test {
namespace {

TEST(SettingsFileParsers, MutatedInputsAreHandledSafely) {
  const fuzz_support::FuzzProgram programs[] = {{"settings_values", fuzzSettingsValues, 100},
                                                {"gui_override", fuzzGuiOverride, 100},
                                                {"page_selection", fuzzPageSelection, 100},
                                                {"schedule", fuzzSchedule, 1000},
                                                {"dehummer_profile", fuzzDehummerProfile, 1000}};
  for (const fuzz_support::FuzzProgram& p : programs) {
    EXPECT_GT(
        fuzz_support::runSeededMutations(p.entry, p.name, 100000, fuzz_support::kShortRunSeconds,
                                         fuzz_support::mutationFloor(p.atLeast)),
        fuzz_support::mutationFloor(p.atLeast))
        << p.name;
  }
}

}  // namespace
}  // namespace quillon::params_test
