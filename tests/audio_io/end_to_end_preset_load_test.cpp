// Preset loads while programme plays, through the whole program: the
// output plays on, moving from one sound to the other without a gap or a
// sample step the programme itself does not have.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/session_files.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "program_fixture.h"

namespace quillon {
namespace {

constexpr int64_t kRate = PluginHost::kRate;

const char* factoryAudioPreset() {
  for (int32_t i = 0; i < builtInPresetTable.count; ++i)
    if (std::strncmp(builtInPresetTable.names[i], kFirstStartAudioPrefix,
                     std::strlen(kFirstStartAudioPrefix)) == 0)
      return builtInPresetTable.names[i];
  return nullptr;
}

// A first start (the factory audio preset, then the standard declipping)
// takes a tone in each channel (150 Hz left, 700 Hz right, under the
// declipper's threshold, so its switch changes nothing the tones carry).
// From 3 s on, every 1.5 s of audio, the factory audio preset and the
// standard declipping are loaded in turn, as an operator loads them from
// the preset list. The output plays on: no run of 64 silent frames,
// and no sample step steeper than 1.5 times the steepest of the second
// before the first load. (The first load once re-made the output's device:
// the sound-card pages' block size, which the display fills in with the
// measured block, counted as a new request although the automatic mode
// does not use it; 0.3 s of silence, then the fade-in.)
TEST(PresetLoads, PlayOnWithoutAGapOrAStep) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program";
#endif
  programBuiltInPresets = &builtInPresetTable;
  const char* audio = factoryAudioPreset();
  ASSERT_NE(audio, nullptr);
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  program.beforeLoop = [](InstanceIo& io) {
    routeThroughPluginHost(io);
    // The outputs fade in over one second, not a first start's ten.
    io.settingsLoadFailed = false;
  };
  ASSERT_TRUE(program.start(true));
  PluginHost host;
  ASSERT_TRUE(host.connect(program, kNormalOutput)) << host.error;

  constexpr int kLoads = 6;
  const int64_t firstLoad = 3 * kRate, every = 3 * kRate / 2;
  const int64_t frames = firstLoad + (kLoads + 1) * every;
  // Six seconds more go in than are judged: the instance's latency holds
  // the last ones back.
  const int64_t fed = frames + 6 * kRate;
  std::vector<float> in(2 * static_cast<size_t>(fed));
  for (int64_t i = 0; i < fed; ++i) {
    const double t = static_cast<double>(i) / kRate;
    in[2 * i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 150.0 * t));
    in[2 * i + 1] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * 700.0 * t));
  }
  std::vector<float> out;
  out.reserve(in.size());
  std::atomic<int64_t> taken{0};
  std::atomic<bool> done{false};
  std::vector<int64_t> loadedAt;
  int failedLoads = 0;
  // The host feeds as fast as the instance takes the programme, and a load
  // takes the loader's thread a fraction of a second of wall time, more on
  // a loaded machine: left to run on, the programme passed the next load's
  // point before a load was over (loads at 6.0 .. 15.1 s of programme where
  // 3.0 .. 10.5 s were asked for, the last ones past the judged span) and,
  // slower still, passed the end of the exchange with a load not yet made.
  // So the host holds its input back at the next load's point until the
  // load before it is over (the plug-in device waits for its host as long
  // as that takes): each load falls between its point and the next whatever
  // the machine's speed, and meanwhile the output plays on from what the
  // instance holds. The last load is held for too, at the judged span's
  // end: a host let go there ended its exchange with the load still
  // running, stopped reading, and the program (rightly) dropped the blocks
  // nobody read after 500 ms each while the test waited for the loader.
  auto point = [&](int k) { return firstLoad + k * every; };
  std::atomic<int64_t> feedLimit{point(1)};
  host.feedLimit = &feedLimit;
  std::thread loader([&] {
    for (int k = 0; k < kLoads && !done; ++k) {
      while (!done && taken.load() < point(k))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (done) break;
      const bool off = k % 2 == 0;
      const bool loaded =
          off ? loadSettings(*program.model(), true, audio, ID_SAVE_AUDIO, false, -1)
              : loadSettings(*program.model(), true, kFirstStartRepairPreset, ID_SAVE_REPAIR, false,
                             -1);
      failedLoads += loaded ? 0 : 1;
      loadedAt.push_back(taken.load());
      feedLimit = k + 2 <= kLoads ? point(k + 2) : fed;
    }
  });
  host.onTaken = [&](const float* l, const float* r, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
      out.push_back(l[k]);
      out.push_back(r[k]);
    }
    taken += n;
  };
  host.stallSeconds = 30.0;
  const bool exchanged = host.exchangeStream(
      fed, [&](int64_t f) { return &in[2 * f]; }, 60.0 * fed / kRate);
  const bool kept = exchanged || taken.load() >= frames;
  done = true;
  loader.join();
  // Where the device path left audio out, for a failed verdict: a block
  // dropped (its output ring full past the wait, or the device mutex
  // busy) is a step the programme does not have; an input ring that stayed
  // full only delayed a chunk.
  const IoCounters& counters = program.io()->counters;
  char path[256];
  std::snprintf(path, sizeof path,
                "; output frames dropped (ring full) %lld, blocks dropped (device mutex busy) "
                "%lld, input ring waits %lld",
                static_cast<long long>(counters.framesDroppedFull.load()),
                static_cast<long long>(counters.blocksDropped.load()),
                static_cast<long long>(counters.ringWaits.load()));
  program.stop();
  programBuiltInPresets = nullptr;
  ASSERT_TRUE(kept) << host.error;
  ASSERT_EQ(failedLoads, 0);
  ASSERT_EQ(loadedAt.size(), static_cast<size_t>(kLoads));
  // Each load was made inside the span the steps and silences are judged
  // over, before the next load's point.
  for (int k = 0; k < kLoads; ++k) EXPECT_LT(loadedAt[k], point(k + 1)) << "load " << k;

  auto steepest = [&](int64_t from, int64_t to, int64_t* at) {
    double s = 0.0;
    for (int64_t i = std::max<int64_t>(from, 1); i < to && 2 * i + 1 < int64_t(out.size()); ++i)
      for (int c = 0; c < 2; ++c) {
        const double d = std::fabs(double(out[2 * i + c]) - out[2 * (i - 1) + c]);
        if (d > s) {
          s = d;
          if (at) *at = i;
        }
      }
    return s;
  };
  const double before = steepest(firstLoad - kRate, firstLoad, nullptr);
  int64_t at = 0;
  const double after = steepest(firstLoad, frames, &at);
  std::printf(
      "declipper switched by %d preset loads: steepest step %.4f before, %.4f after (at %.3f s; "
      "loads at "
      "%.3f .. %.3f s)\n",
      kLoads, before, after, static_cast<double>(at) / kRate,
      static_cast<double>(loadedAt.front()) / kRate, static_cast<double>(loadedAt.back()) / kRate);
  // Runs of silence on both channels after the first load, the longest.
  int64_t run = 0, longestSilence = 0, silenceEnd = 0;
  for (int64_t i = firstLoad; i < frames && 2 * i + 1 < int64_t(out.size()); ++i) {
    run = out[2 * i] == 0.0f && out[2 * i + 1] == 0.0f ? run + 1 : 0;
    if (run > longestSilence) {
      longestSilence = run;
      silenceEnd = i;
    }
  }
  std::printf("longest silence after the first load: %lld frames (ending at %.3f s)\n",
              static_cast<long long>(longestSilence), static_cast<double>(silenceEnd) / kRate);
  ASSERT_GT(before, 0.005);  // the tones came through
  EXPECT_LT(longestSilence, 64) << path;
  EXPECT_LT(after, 1.5 * before) << "at " << static_cast<double>(at) / kRate << " s" << path;
}

}  // namespace
}  // namespace quillon
