#pragma once

namespace quillon {

// Fills every hook through which a lower layer reaches an upper one: the
// supervisor's services (FFT set-ups, the device manager, the instance's
// session and its I/O record) and the processing displays' analyser maker.
// The program and the tests that start the program's real start-up call it
// once before runProgram / runSupervisor.
void installServiceHooks();

}  // namespace quillon
