/*
 * Translates a preset category into the id of the save scope it covers, by position in a fixed
 * table.
 */
#include "params/objects/parameter.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

// Save scopes of the preset categories 0..24.
const int32_t kCategoryScopes[25] = {
    -1,
    ID_SAVE_REPAIR,
    ID_SAVE_PROCESSING,
    ID_SAVE_AUDIO,
    ID_SAVE_AUDIOFM,
    ID_SAVE_ALLSETTINGS,
    ID_SUBLEVEL_GLOBAL,
    ID_SUBLEVEL_PNR,
    ID_SUBLEVEL_DECLIPPER,
    ID_SUBLEVEL_DELOSSIFIER,
    ID_SUBLEVEL_NOISE,
    ID_OPEN_FMNOISE,
    ID_SUBLEVEL_NATURALYDYNAMICS3,
    ID_SUBLEVEL_AGC,
    ID_SUBLEVEL_STEREO_AZIMUTH,
    ID_SUBLEVEL_STEREO,
    ID_SUBLEVEL_EQ,
    ID_SUBLEVEL_MULTIBAND3,
    ID_SUBLEVEL_MULTIBAND5,
    ID_SUBLEVEL_BANDPASS,
    ID_SUBLEVEL_PHASEROTATION,
    ID_SUBLEVEL_SINGLEBAND2,
    ID_SUBLEVEL_LIMITINGCLIPPING,
    ID_SAVE_REPAIR_NOPNR,
    ID_SUBLEVEL_NCME,
};

}  // namespace

int32_t Parameter::mapKindToGuiIndex(int32_t category) {
  // Values from 10001 up are returned unchanged, before the range check would reject them.
  if (category >= 10001) return category;
  // Keeps the index inside the 25 entries; category 0 passes but also yields -1, from the table.
  if (category < 0 || category > 24) return -1;
  return kCategoryScopes[category];
}

}  // namespace quillon
