// The program can be started again in the same process once it stopped: the
// device manager's threads come up again and the new instance runs and
// stops as the first one did.
#include <gtest/gtest.h>

#include "audio_io/device_manager.h"
#include "program_fixture.h"

namespace quillon {
namespace {

TEST(EndToEnd, SecondStartInOneProcess) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  for (int32_t run = 0; run < 2; ++run) {
    ProgramFixture program;
    ASSERT_TRUE(program.start()) << "run " << run;
    EXPECT_EQ(program.stop(), 0) << "run " << run;
    // The stop closed the instance's I/O record with the device manager.
    EXPECT_EQ(deviceManagerInstance().instance.load(), nullptr) << "run " << run;
  }
}

}  // namespace
}  // namespace quillon
