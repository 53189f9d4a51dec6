// The network-audio parsers' fuzz entries over their seeds and seeded
// mutations (the libFuzzer programs of tests/fuzz run them for longer).

#include <gtest/gtest.h>

#include "fuzz/seeded_mutations.h"
#include "parser_entries.h"

namespace quillon::audio_io_test {
namespace {

TEST(NetworkAudioParsers, MutatedInputsAreHandledSafely) {
  const fuzz_support::FuzzProgram programs[] = {{"sap", fuzzSap}, {"livewire", fuzzLivewire},
                                                {"rtp", fuzzRtp}, {"rtcp", fuzzRtcp},
                                                {"ptp", fuzzPtp}, {"ptp_pacing", fuzzPtpPacing}};
  for (const fuzz_support::FuzzProgram& p : programs) {
    EXPECT_GT(
        fuzz_support::runSeededMutations(p.entry, p.name, 100000, fuzz_support::kShortRunSeconds,
                                         fuzz_support::mutationFloor(p.atLeast)),
        fuzz_support::mutationFloor(p.atLeast))
        << p.name;
  }
}

}  // namespace
}  // namespace quillon::audio_io_test
