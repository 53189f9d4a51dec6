// Every test of this program leaves the process as it found it. The program
// runs all its tests in one process (ctest runs them one at a time), and the
// chain's FFT steps run only while the process-wide FFT set-ups exist: a
// test that makes them and never releases them changes what every later
// test's chain does. The guard fails the test that leaves them behind and
// releases them, so the tests after it still start from the state they
// would find in a process of their own.

#include <gtest/gtest.h>

#include "dsp/fft.h"

namespace quillon {

namespace {

class ProcessStateGuard : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { setupsBefore_ = fftSetupsCreated(); }

  // Listeners hear a test's end in reverse order, so this runs before the
  // result printer and the failure is the test's own.
  void OnTestEnd(const testing::TestInfo&) override {
    const bool after = fftSetupsCreated();
    if (after == setupsBefore_) return;
    ADD_FAILURE() << "the test " << (after ? "left the FFT set-ups made" : "released FFT set-ups")
                  << " (createFftSetups and releaseFftSetups must pair up within one test)";
    while (after && fftSetupsCreated()) releaseFftSetups();
  }

 private:
  bool setupsBefore_ = false;
};

// Installed while the program starts, before main runs the tests.
const bool guardInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateGuard);
  return true;
}();

}  // namespace

}  // namespace quillon
