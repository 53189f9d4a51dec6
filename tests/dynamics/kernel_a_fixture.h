// One family-A member call on its own buffers and banks, for the kernel tests
// and the family-A benchmark: a falling output curve, loud bursts over a
// quieter bed with a peak detector a little above, unit gate inputs and
// curve weights, both records at their start values.
#pragma once

#include <cmath>
#include <vector>

#include "dynamics/kernels_a/kernel_a_example.h"
#include "dynamics/kernels_a/kernel_a_runs.h"

namespace quillon {

struct KernelACall {
  std::vector<float> table = std::vector<float>(2050);
  std::vector<float> detector, peak, gainIn, curve, out;
  BandState live, restart;
  KernelAConstants k;
  KernelAChannelState channel{0, 1.0f, 0.0f, 1.0f};
  KernelAHopReport report{};

  KernelACall(int frame, int hopIndex)
      : detector(frame),
        peak(frame),
        gainIn(frame, 1.0f),
        curve(frame, 1.0f),
        out(frame, -1.0f),
        k(kernelAExampleConstants(table.data(), hopIndex)) {
    setBandStateStart(live, 0, kBandStateWords - 1);
    restart = live;
    for (int j = 0; j < 2050; ++j)
      table[j] = std::fmax(1e-4f, 1.0f - 0.4f * static_cast<float>(j) / 2048.0f);
    for (int i = 0; i < frame; ++i) {
      const float bed = 800.0f + 300.0f * std::sin(0.05f * static_cast<float>(i));
      const float burst =
          (i / 64) % 2 == 1 ? 9000.0f + 3000.0f * std::sin(0.3f * static_cast<float>(i)) : 0.0f;
      detector[i] = bed + burst;
      peak[i] = 1.3f * detector[i] + 50.0f * static_cast<float>(i % 7);
    }
  }

  bool run(int tier, int slot, int first, int stop, bool fromLive = true) {
    return runWith(*kernelARuns[tier], slot, first, stop, fromLive);
  }

  bool runWith(const MemberRunsA& runs, int slot, int first, int stop, bool fromLive = true) {
    const KernelAIo io{detector.data(), peak.data(), gainIn.data(),
                       curve.data(),    out.data(),  fromLive ? &live : &restart,
                       &live,           &restart};
    return runs[slot](k, channel, io, first, stop, report);
  }
};

}  // namespace quillon
