// The whole processor's output bits on two programmes: the program's real
// start-up (a first start, which loads the built-in presets), the plug-in
// host feeding the deterministic stereo programme through the main input
// and taking the Normal output, as bench/params_whole_chain.cpp runs it.
// The digest is the bench's QL_CHAIN_DIGEST one (FNV-1a over the returned
// floats' bits). Three seconds keep the emulated run short; the chain's
// stages run their per-block work from the first blocks on.
#include "whole_chain.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_io/io_configuration.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "program_fixture.h"
#include "support/first_start_run.h"
#include "support/music_programme.h"

namespace quillon {

namespace {

constexpr int32_t kMainInputRecord = 2;
constexpr int32_t kNormalOutputRecord = 4;
constexpr double kSeconds = 3.0;

// The main processing stages switched on over the neutral preset, as the
// bench's second programme.
constexpr int32_t kMainStages[] = {
    PARAM_DualbandEnabled,     PARAM_multiband3_on,       PARAM_equalizer_on,
    PARAM_Singleband_on,       PARAM_StereoImage_Enabled, PARAM_HE_on,
    PARAM_BassClipper_Enabled, PARAM_FinalLimiterEnabled, PARAM_NoiseEnabled,
    PARAM_declipper_on,
};

bool switchOn(ProgramFixture& program, int32_t id) {
  if (auto* on = dynamic_cast<ValuedParameter<uint8_t>*>(program.model()->getParam(id)))
    if (on->live == 1) return true;  // already on: setValue reports no change as refused
  return program.setValue(id, 1);
}

// One programme through the whole processor. The digest is the line both
// machines compare; a run that met a timing loss, or did not go through,
// gives `why` instead.
struct ChainRun {
  uint64_t digest = 0;
  size_t samples = 0;
  int32_t programmeStart = 0;
  long long timingLosses = 0;
  std::string why;
};

ChainRun runWholeChain(bool factory, const std::vector<float>& in) {
  programBuiltInPresets = &builtInPresetTable;
  forgetSavedSettings();
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  program.beforeDerive = [](CommonBase& common) { common.processingThreads = 1; };
  program.beforeLoop = [](InstanceIo& io) {
    for (int32_t index : {kMainInputRecord, kNormalOutputRecord}) {
      DeviceConfig& record = io.configuration->records[index];
      record.deviceSelection = {kSelectPlugin, kSelectPlugin};
      record.sampleRate = {PluginHost::kRate, PluginHost::kRate};
      record.ioEnabled = record.secondEnable = 1;
    }
  };
  ChainRun run;
  auto fail = [&](const std::string& why) {
    run.why = why;
    program.stop();
    return run;
  };
  if (!program.start(true)) return fail("the program did not start");
  if (!factory) {
    if (!loadSettings(*program.model(), true, "00150_Quillon_-_Transparent.qls", ID_SAVE_AUDIO,
                      false, -1))
      return fail("the neutral preset did not load");
    for (int32_t id : kMainStages)
      if (!switchOn(program, id)) return fail("stage switch " + std::to_string(id) + " refused");
  }
  PluginHost host;
  if (!host.connect(program, kNormalOutput)) return fail(host.error);
  host.taken.reserve(in.size());
  // Emulated and under the sanitizers the chain runs many times slower than
  // real time: the limit only ends a run that hangs.
  const bool kept = host.exchange(in, 600.0 * kSeconds);
  const IoCounters& counters = program.io()->counters;
  // Any of these makes the output depend on timing: printed, so that a
  // run that met one shows where the digests part.
  run.timingLosses = counters.ringWaits.load() + counters.blocksDropped.load() +
                     counters.deliveryTimeouts.load() + counters.loopLockMisses.load();
  program.stop();
  if (!kept) {
    run.why = "the instance did not keep up";
    return run;
  }
  run.digest = floatBitsDigest(host.taken);
  run.samples = host.taken.size();
  run.programmeStart = host.programmeStart;
  return run;
}

// Prints the programme's line. A timing loss (a ring wait that timed out,
// a block dropped, an output ring full for its 500 ms, a skipped loop pass)
// makes the output depend on how the machine scheduled the run, not on its
// arithmetic: the emulated run beside CI's other tests, without the right
// to real-time scheduling, can be starved that long. Such a run is repeated
// (a few times at most); a run that keeps meeting them prints its losses,
// so that the comparison fails and says why.
void wholeChainCheck(const char* name, bool factory, const std::vector<float>& in) {
  constexpr int kTries = 3;
  ChainRun run;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    run = runWholeChain(factory, in);
    if (!run.why.empty() || run.timingLosses == 0) break;
    std::fprintf(stderr, "%s: run %d met %lld timing losses%s\n", name, attempt, run.timingLosses,
                 attempt < kTries ? ", running it again" : "");
  }
  if (!run.why.empty()) {
    std::printf("%s failed: %s\n", name, run.why.c_str());
    return;
  }
  std::printf("%s %016" PRIx64 " samples %zu from frame %d, timing losses %lld\n", name, run.digest,
              run.samples, run.programmeStart, run.timingLosses);
}

}  // namespace

void wholeChainChecks() {
  const std::vector<float> in = musicProgramme(static_cast<int64_t>(kSeconds * PluginHost::kRate));
  wholeChainCheck("whole chain, main stages on", false, in);
  wholeChainCheck("whole chain, factory preset", true, in);
}

}  // namespace quillon
