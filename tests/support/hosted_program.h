#pragma once

// The whole program on a first start (the built-in presets load: the
// factory sound) with its main input and Normal output on the plug-in
// host; by default the "Transparent" preset is loaded over it, which leaves
// every stage but the final limiter at its factory default (off): the
// neutral reference. A step that fails is a test failure.
//
//   HostedProgram hosted;
//   if (hosted.start()) { ... hosted.program ... }
//
// The program stops, and the built-in presets are let go, with the fixture
// (or an earlier stop()).

#include <gtest/gtest.h>

#include "audio_io/io_configuration.h"
#include "audio_io/plugin_host.h"
#include "audio_io/program_fixture.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"

namespace quillon {

constexpr const char* kNeutralPresetFile = "00150_Quillon_-_Transparent.qls";

class HostedProgram {
 public:
  HostedProgram() {
    programBuiltInPresets = &builtInPresetTable;
    program.loadSettingsAtStart = true;
    program.beforeLoop = [](InstanceIo& io) { routeThroughPluginHost(io); };
  }
  HostedProgram(const HostedProgram&) = delete;
  HostedProgram& operator=(const HostedProgram&) = delete;
  ~HostedProgram() { stop(); }

  // Starts the program and, with `neutral`, loads the neutral preset into
  // its settings; false, with the failure added, when a step fails.
  bool start(bool neutral = true) {
    if (!program.start(true)) {
      ADD_FAILURE() << "the program did not start";
      return false;
    }
    if (neutral &&
        !loadSettings(*program.model(), true, kNeutralPresetFile, ID_SAVE_AUDIO, false, -1)) {
      ADD_FAILURE() << "the neutral preset did not load";
      return false;
    }
    return true;
  }

  void stop() {
    program.stop();
    programBuiltInPresets = nullptr;
  }

  ProgramFixture program;
};

}  // namespace quillon
