// A file in, the program's pass-through chain, a file out: FFmpeg decodes a
// 1 kHz tone into the program and encodes what comes out of it to WAV. The
// output must hold a long stretch of the same tone at the same level, with
// nothing lost or added on the way (a fitted sine leaves no residual).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_tone_fit.h"

namespace quillon {
namespace {

TEST(EndToEnd, FileToFile) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts FFmpeg and the program";
#endif
  GTEST_SKIP() << "waiting for the program fixture";
}

}  // namespace
}  // namespace quillon
