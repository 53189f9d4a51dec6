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

struct Load {
  const char* preset;
  int32_t scope;
};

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
  for (const Load& load : loads)
    EXPECT_TRUE(loadSettings(f.model(), true, load.preset, load.scope, false, -1)) << load.preset;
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
  };
  const Way ways[] = {
      {"FM - Loud, then the factory sound",
       {{kLoud, ID_SAVE_AUDIO}, {kFactory, ID_SAVE_AUDIO}, {kDeclipping, ID_SAVE_REPAIR}}},
      {"Speech and talk, then the factory sound",
       {{kSpeech, ID_SAVE_AUDIO}, {kFactory, ID_SAVE_AUDIO}, {kDeclipping, ID_SAVE_REPAIR}}},
  };
  for (const Way& way : ways) {
    std::vector<Load> loads = firstStart;
    loads.insert(loads.end(), way.after.begin(), way.after.end());
    const std::vector<ItemState> states = statesAfter(loads);
    ASSERT_EQ(states.size(), reference.size()) << way.what;
    int32_t differing = 0;
    for (size_t i = 0; i < states.size(); ++i) {
      const ItemState &a = reference[i], &b = states[i];
      if (a == b) continue;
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
