#pragma once

// The whole program started as an operator starts it for a neutral
// reference: a first start (the built-in presets load), the main input and
// the Normal output on the plug-in host, then the "Transparent" preset
// loaded over it, which leaves every stage but the final limiter at its
// factory default (off). A step that fails is a test failure.
//
//   NeutralProgram neutral;
//   if (neutral.start()) { ... neutral.program ... }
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

class NeutralProgram {
 public:
  NeutralProgram() {
    programBuiltInPresets = &builtInPresetTable;
    program.loadSettingsAtStart = true;
    program.beforeLoop = [](InstanceIo& io) { routeThroughPluginHost(io); };
  }
  NeutralProgram(const NeutralProgram&) = delete;
  NeutralProgram& operator=(const NeutralProgram&) = delete;
  ~NeutralProgram() { stop(); }

  // Starts the program and loads the neutral preset into its settings;
  // false, with the failure added, when either step fails.
  bool start() {
    if (!program.start(true)) {
      ADD_FAILURE() << "the program did not start";
      return false;
    }
    if (!loadSettings(*program.model(), true, kNeutralPresetFile, ID_SAVE_AUDIO, false, -1)) {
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
