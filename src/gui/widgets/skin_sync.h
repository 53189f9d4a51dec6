#pragma once

namespace quillon {

class GuiTheme;
class Model;

// The "Skin & sizes" colours and block intensity of view 0 handed to the
// window's theme: when any differs from the theme's inputs, the theme takes
// them and derives its colours again. Returns whether they changed (the
// caller then recolours its widgets).
bool syncSkinFromSettings(Model& model, GuiTheme& theme);

}  // namespace quillon
