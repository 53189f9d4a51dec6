// The GPS receiver's sentence reader as a fuzz entry over its seeds and
// seeded mutations (the libFuzzer program of tests/fuzz runs it longer).

#include <gtest/gtest.h>

#include "fuzz/seeded_mutations.h"
#include "parser_entries.h"

namespace quillon::mpx_ip_test {
namespace {

TEST(GpsSentenceParser, MutatedInputsAreHandledSafely) {
  EXPECT_GT(
      fuzz_support::runSeededMutations(fuzzNmea, "nmea", 100000, fuzz_support::kShortRunSeconds,
                                       fuzz_support::mutationFloor(1000)),
      fuzz_support::mutationFloor(1000));
}

}  // namespace
}  // namespace quillon::mpx_ip_test
