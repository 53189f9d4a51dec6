/*
 * Runs one 1,024-sample block through a whole chain and checks the pre-emphasis the late filters
 * end up with. The first test looks at the fields held by the overlap filters, the second at the
 * samples, which it compares with a reference made by a separate filter. In both, the stage
 * settings have to be in place before the block runs, because the run itself carries them to the
 * filters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "chain_path.h"
#include "dsp/fft.h"
#include "dsp/highs_rc.h"
#include "processing/chain/emphasis_filter.h"

namespace quillon {

namespace {

using namespace chain_test;

// The four emphasis fields of an overlap filter, gathered so that a case can list what it wants as
// one row per filter.
struct Fields {
  uint8_t am, rc;
  float tau;
  uint8_t npl;
};

Fields fieldsOf(const HighsRcFilter* f) {
  return {f->amPreEmphasis, f->rcMode, f->rcMicroseconds, f->nonPhaseLinear};
}

// Failures are labelled O1 upwards, one above the array index, to match the names in the case
// comments.
void expectFields(const HighsRcFilter* f, Fields want, int32_t block) {
  const Fields got = fieldsOf(f);
  EXPECT_EQ(got.am, want.am) << "O" << block + 1;
  EXPECT_EQ(got.rc, want.rc) << "O" << block + 1;
  EXPECT_EQ(got.tau, want.tau) << "O" << block + 1;
  EXPECT_EQ(got.npl, want.npl) << "O" << block + 1;
}

TEST(ChainLateFilters, OverlapBlocksTakeTheirPreEmphasisFieldsEveryBlock) {
  struct Case {
    uint8_t fm, am;
    Fields want[9];
    int32_t endChoice;
  };
  // No setting in this test equals 9, so a 9 in a wanted row means the run left that field alone.
  // In {9, 1, 50.0f, 9} only the RC mode and the time constant were written.
  const Fields old = {9, 9, 9.0f, 9};  // left from before the block
  const Case cases[] = {
      // No pre-emphasis: FM-enabled byte and output time constant; O2, O4
      // keep theirs, O9 its time constant, O6 its bytes.
      {0,
       0,
       {{0, 1, 50.0f, 9},
        old,
        {0, 1, 9.0f, 9},
        old,
        {0, 1, 50.0f, 0},
        {9, 9, 9.0f, 0},
        {0, 1, 50.0f, 9},
        {0, 1, 50.0f, 9},
        {0, 1, 9.0f, 9}},
       2},
      // FM pre-emphasis: the pre-emphasis time in the END record's first
      // word, O2 and O6 the output time constant, the END filters "FmDeNPL".
      {1,
       0,
       {{0, 0, 9.0f, 9},
        {9, 1, 50.0f, 9},
        {0, 0, 9.0f, 9},
        {0, 0, 9.0f, 9},
        {0, 0, 9.0f, 1},
        {9, 1, 50.0f, 1},
        {0, 0, 9.0f, 9},
        {0, 0, 9.0f, 9},
        {0, 0, 9.0f, 9}},
       1},
      // AM pre-emphasis: the AM curve, no non-phase-linear END filters.
      {0,
       1,
       {{1, 0, 9.0f, 9},
        {9, 1, 50.0f, 9},
        {1, 0, 9.0f, 9},
        {1, 0, 9.0f, 9},
        {1, 0, 9.0f, 0},
        {9, 1, 50.0f, 0},
        {1, 0, 9.0f, 9},
        {1, 0, 9.0f, 9},
        {1, 0, 9.0f, 9}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fm * 10 + c.am);
    Path<false> p(1024, 1);
    ChainStages& s = *p.stages;
    // The marks go into the stage records, while the check reads the filters, so a 9 found there
    // also shows that the record was copied across.
    for (OverlapEmphasis& e : s.overlapEmphasis) e = {old.am, old.rc, old.tau, old.npl};
    s.controls.fmPreEmphasis = c.fm;
    s.controls.amPreEmphasis = c.am;
    s.fmEnabled = 1;
    s.outputTimeConstant = 50.0f;
    s.timeConstantInUse = 1;
    s.deemphasisNonPhaseLinear = 1;
    s.preEmphasisChoice = 1;
    std::vector<float> x = testBlock(1024, 0);
    p.runBlock(0, 0, x.data());
    for (int32_t b = 0; b < kOverlapCount; ++b) expectFields(s.overlaps[b], c.want[b], b);
    EXPECT_EQ(s.endEmphasis.choice, c.endChoice);
    EXPECT_EQ(s.endFilterChoice, c.endChoice);
  }
}

TEST(ChainLateFilters, LateBs412PassLeavesTheBlockPreEmphasisedOnce) {
  FftSetups setups;
  for (uint8_t byte : {0, 1}) {
    Path<false> p(1024, 1);
    ChainStages& s = *p.stages;
    s.controls.bs412B = byte;
    s.controls.bs412Final = 1;
    s.controls.bs412Location = 1;
    s.preEmphasisChoice = 0;  // 50 us
    // A copy of the noise state, taken before the run advances it, lets withNoise add the same
    // noise the chain will add.
    uint32_t state = s.noiseState;
    std::vector<float> x = testBlock(1024, 3);
    const std::vector<float> in = withNoise(x, 1024, &state);
    p.runBlock(0, 0, x.data());
    std::vector<float> want = in;
    if (byte) {
      // The reference applies the emphasis a single time, so a chain that skipped it or applied it
      // twice would differ. It borrows the chain's workspace, which is free once runBlock has
      // returned.
      HighsRcFilter o1(HighsRcFilter::kEmphasis, &s.preEmphasis.choice);
      uint8_t toggle = 0;
      runEmphasisFilter(o1, &p.chains[0]->workspace[0], p.geometry, in.data(), want.data(), 2,
                        &toggle, kEmphasisBlockWide);
    }
    double changed = 0.0;
    // Only the first channel is compared. With the byte at 0 the wanted block is the noisy input
    // itself.
    for (int32_t i = 0; i < 1024; ++i) {
      ASSERT_NEAR(x[i], want[i], 2e-6f) << i;
      changed += std::fabs(want[i] - in[i]);
    }
    if (byte) {
      EXPECT_GT(changed, 1.0);  // the emphasis is audible in the fixture
    }
  }
}

}  // namespace

}  // namespace quillon
