// The RDS remote inputs' fuzz entries over their seeds and seeded
// mutations (the libFuzzer programs of tests/fuzz run them for longer).

#include <gtest/gtest.h>

#include "fuzz/seeded_mutations.h"
#include "parser_entries.h"

namespace quillon::fm_test {
namespace {

TEST(RdsRemoteParsers, MutatedInputsAreHandledSafely) {
  for (const fuzz_support::FuzzProgram& p :
       {fuzz_support::FuzzProgram{"uecp", fuzzUecp},
        fuzz_support::FuzzProgram{"rds_ascii", fuzzRdsAscii}}) {
    EXPECT_GT(
        fuzz_support::runSeededMutations(p.entry, p.name, 100000, fuzz_support::kShortRunSeconds,
                                         fuzz_support::mutationFloor(p.atLeast)),
        fuzz_support::mutationFloor(p.atLeast))
        << p.name;
  }
}

}  // namespace
}  // namespace quillon::fm_test
