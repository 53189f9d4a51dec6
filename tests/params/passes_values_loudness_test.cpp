#include "params/float_params.h"
#include "params/tree/param_ids.h"
#include "passes_values_fixture.h"

namespace {

// The clipper drive is kept as its value minus 1.0; pass A adds it back.
TEST_F(ValuePassTest, ClipperDriveIsStoredLessOne) {
  auto* drive = item<PFloat>(PARAM_Loudness);
  for (float v : {0.25f, 1.0f, 1.5f, 4.0f}) {
    drive->setValue(v);
    passB();
    EXPECT_EQ(in.settings->PARAM_Loudness, v - 1.0f) << v;
    drive->setValue(2.0f);
    passA();
    EXPECT_EQ(drive->getValue(5), v) << v;
  }
}

}  // namespace
