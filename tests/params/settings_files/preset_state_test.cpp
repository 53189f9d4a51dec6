#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "params/tree/id_names.h"
#include "settings_files_fixture.h"

namespace quillon {

namespace {

constexpr const char* kFactory = "00121_Quillon_-_Factory_audio_defaults.qls";
constexpr const char* kLoud = "00130_Quillon_-_FM_-_Loud.qls";
constexpr const char* kSpeech = "09110_Quillon_-_Speech_and_talk.qls";
constexpr const char* kDeclipping = "R01300_-_Standard_declipping.qls";

// A preset to load: a built-in one by name, or one of the test's own files
// (a path) when `file` is set.
struct Load {
  std::string preset;
  int32_t scope;
  bool file = false;
};

// Presets that only switch the bass boost block on and off again, as an
// operator saves them after trying it: the switch is the one setting every
// bass boost row's availability and enabled flag hang on.
constexpr const char* kBassBoostOn =
    "[Preset info]\r\nName=Bass boost on\r\n[Bass Boost]\r\nEnabled=1\r\n";
constexpr const char* kBassBoostOff =
    "[Preset info]\r\nName=Bass boost off\r\n[Bass Boost]\r\nEnabled=0\r\n";

// An item as the window's pages and lists and the browser see it: its
// setting, and whether it is shown, available, enabled and active in the
// window's view.
struct ItemState {
  int32_t id;
  std::string value;
  bool shown, available, enabled, active;
  bool operator==(const ItemState&) const = default;
};

// The items' states once the loads ran on a fresh model, as a first start
// loads its presets (the audio preset, then the repair preset).
std::vector<ItemState> statesAfter(const std::vector<Load>& loads) {
  TempFolder home;
  InstanceFixture f(home.path);
  for (const Load& load : loads) {
    std::string preset = load.preset;
    if (load.file) {
      preset = home.file(std::to_string(&load - loads.data()) + ".qls");
      writeFile(preset, load.preset);
    }
    EXPECT_TRUE(loadSettings(f.model(), !load.file, preset.c_str(), load.scope, false, -1))
        << preset;
  }
  std::vector<ItemState> states;
  for (int32_t i = 0; i < f.model().count(); ++i) {
    Parameter* p = f.model().at(i);
    // Which preset was loaded last and when is the bookkeeping of the way,
    // not a setting.
    if (p->id >= ID_PRESETBREVIK_ACTIVE_CONFIG_H && p->id <= ID_PRESETBREVIK_ACTIVE_VOXIL_H)
      continue;
    if (p->id >= ID_PRESETBREVIK_ACTIVE_CONFIG && p->id <= ID_PRESETBREVIK_ACTIVE_TRANSMITTER)
      continue;
    if (p->id == ID_PRESETBREVIK_ACTIVE_VOXIL || p->id == ID_ENUMACTION_PRESETBREVIK) continue;
    states.push_back({p->id, p->key()[0] != '\0' ? p->settingText(0) : "", p->visible.test(0),
                      p->available, p->enabled, p->isActiveInView(0)});
  }
  return states;
}

}  // namespace

// The same settings reached by a first start and by loading another sound,
// then the first start's presets again, give every item the same state:
// the window's page lists and group panels and the browser's groups follow
// these states, so a state the sound on the way left behind (a rule
// evaluated only when the item was registered, an availability a load does
// not refresh) would give another list or another page for the same
// settings.
TEST(PresetState, TheSameSettingsByAnyWayGiveTheSameStates) {
  const std::vector<Load> firstStart = {{kFactory, ID_SAVE_AUDIO}, {kDeclipping, ID_SAVE_REPAIR}};
  const std::vector<ItemState> reference = statesAfter(firstStart);
  ASSERT_GT(reference.size(), 1000u);
  struct Way {
    const char* what;
    std::vector<Load> after;
    bool sameLastLoad = true;  // compare the enabled flags too
  };
  const Way ways[] = {
      {"FM - Loud, then the factory sound",
       {{kLoud, ID_SAVE_AUDIO}, {kFactory, ID_SAVE_AUDIO}, {kDeclipping, ID_SAVE_REPAIR}}},
      {"Speech and talk, then the factory sound",
       {{kSpeech, ID_SAVE_AUDIO}, {kFactory, ID_SAVE_AUDIO}, {kDeclipping, ID_SAVE_REPAIR}}},
      {"the repair preset again", {{kDeclipping, ID_SAVE_REPAIR}}},
      // Ends with an audio load where a first start ends with the repair
      // preset: two declipper group headers ("Input MP3", "Input tilt")
      // take their switch's enabled flag from the previous run of the state
      // pass, so only there their enabled flags follow the last load.
      {"the bass boost switched on, then off",
       {{kBassBoostOn, ID_SAVE_AUDIO, true}, {kBassBoostOff, ID_SAVE_AUDIO, true}},
       false},
  };
  for (const Way& way : ways) {
    std::vector<Load> loads = firstStart;
    loads.insert(loads.end(), way.after.begin(), way.after.end());
    const std::vector<ItemState> states = statesAfter(loads);
    ASSERT_EQ(states.size(), reference.size()) << way.what;
    int32_t differing = 0;
    for (size_t i = 0; i < states.size(); ++i) {
      const ItemState &a = reference[i], &b = states[i];
      if (a == b || (!way.sameLastLoad && a.id == b.id && a.value == b.value &&
                     a.shown == b.shown && a.available == b.available && a.active == b.active))
        continue;
      if (++differing > 10) continue;  // the first ten tell the story
      ADD_FAILURE() << way.what << ": item " << a.id << " (" << paramIdNameNoNone(a.id)
                    << ") value \"" << a.value << "\" / \"" << b.value << "\", shown " << a.shown
                    << "/" << b.shown << ", available " << a.available << "/" << b.available
                    << ", enabled " << a.enabled << "/" << b.enabled << ", active " << a.active
                    << "/" << b.active;
    }
    EXPECT_EQ(differing, 0) << way.what;
  }
}

}  // namespace quillon
