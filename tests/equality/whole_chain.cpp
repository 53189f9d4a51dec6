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

// One programme through the whole processor; prints its line (a failure
// line where the run did not go through, which the comparison shows too).
void wholeChainCheck(const char* name, bool factory, const std::vector<float>& in) {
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
  auto fail = [&](const std::string& why) {
    std::printf("%s failed: %s\n", name, why.c_str());
    program.stop();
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
  const long long dropped = counters.ringWaits.load() + counters.blocksDropped.load() +
                            counters.deliveryTimeouts.load() + counters.loopLockMisses.load();
  program.stop();
  if (!kept) return std::printf("%s failed: the instance did not keep up\n", name), void();
  const uint64_t digest = floatBitsDigest(host.taken);
  std::printf("%s %016" PRIx64 " samples %zu from frame %d, timing losses %lld\n", name, digest,
              host.taken.size(), host.programmeStart, dropped);
}

}  // namespace

void wholeChainChecks() {
  const std::vector<float> in = musicProgramme(static_cast<int64_t>(kSeconds * PluginHost::kRate));
  wholeChainCheck("whole chain, main stages on", false, in);
  wholeChainCheck("whole chain, factory preset", true, in);
}

}  // namespace quillon
