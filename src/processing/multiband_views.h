#pragma once

// The settings side's reach into the multiband stages of the normal path:
// clearing their band histories on the user's reset actions, and reading
// their band shapes for the band displays.

#include <cstdint>

namespace quillon {

class ProcessingInstance;
struct BandSource;
struct ChainStages;

// What asked for a reset of the multiband band histories, besides the id of
// a multiband page's button.
enum MultibandResetReason : int32_t {
  kMultibandResetAll = -1,         // every stage the user can reset
  kMultibandResetMenu = -2,        // the reset menu, after the model's scope reset
  kMultibandResetPresetLoad = -3,  // a preset or settings file was loaded
};

// Asks the stages that `reason` names to clear their band histories at their
// next block (the reset menu: Multiband 1 and 2, the microphone, phase
// equaliser and bass multibands; a preset load: Multiband 1 and 2; a
// button of a multiband page: that page's stage). Other ids do nothing.
// Returns how many stages were asked.
int32_t resetMultibandStates(ChainStages* stages, int32_t reason);
int32_t resetMultibandStates(ProcessingInstance& instance, int32_t reason);

// The place of a band display id among the seven (0..6), -1 for another id.
int32_t bandDisplayIndex(int32_t id);

// The chain tap (an index of the display's tap bank) that band display
// `id` reads as its level tap (`which` 0: the stage's input) or its gain
// tap (1: the stage's output); -1 when the display has none.
int32_t bandDisplayTap(int32_t id, int32_t which);

// Fills `source` from the multiband stage that the band display `id` shows;
// false when `id` names no band display or its stage is not built.
bool readBandDisplay(ChainStages* stages, int32_t id, BandSource& source);

}  // namespace quillon
