/*
 * Copies the theme's inputs, overwrites them with the live colour and fade settings, and hands
 * them back only when a value differs, so an unchanged skin costs no new colour derivation.
 */
#include "gui/widgets/skin_sync.h"

#include <cstdint>

#include "gui/draw/gui_theme.h"
#include "params/model/model.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

bool readColour(Model& model, int32_t id, uint32_t& colour) {
  auto* p = dynamic_cast<PInt*>(model.getParam(id));
  if (p == nullptr) return false;
  colour = static_cast<uint32_t>(p->getValue(VARIANT_LIVE)) & 0xFFFFFFu;
  return true;
}

}  // namespace

bool syncSkinFromSettings(Model& model, GuiTheme& theme) {
  ThemeInputs inputs = theme.inputs();
  bool any = readColour(model, PARAM_SKIN_MAIN_DARK, inputs.mainDark);
  // The read stands left of the ||, so it runs even when any is already true; the other way round,
  // later colours would be skipped.
  any = readColour(model, PARAM_SKIN_MAIN_LIGHT, inputs.mainLight) || any;
  any = readColour(model, PARAM_SKIN_MAIN_ACCENT, inputs.mainAccent) || any;
  any = readColour(model, PARAM_SKIN_BACKGROUND, inputs.background) || any;
  any = readColour(model, PARAM_SKIN_BLOCK, inputs.block) || any;
  if (auto* fade = dynamic_cast<PFloat*>(model.getParam(PARAM_SKIN_BLOCKFADE)))
    inputs.blockFade = fade->getValue(VARIANT_LIVE);
  // A fade value alone does not count: without one colour parameter found, the theme stays as it
  // is.
  if (!any) return false;
  const ThemeInputs& now = theme.inputs();
  if (inputs.mainDark == now.mainDark && inputs.mainLight == now.mainLight &&
      inputs.mainAccent == now.mainAccent && inputs.background == now.background &&
      inputs.block == now.block && inputs.blockFade == now.blockFade)
    return false;
  theme.setInputs(inputs);
  theme.applyColors();
  return true;
}

}  // namespace quillon
