#pragma once

#include <cstdint>

#include "gui/toolkit/frame_record.h"

namespace quillon {

class GuiTheme;
struct Style;

// The theme records the buttons pick by kind (0 to 4; 2 to 4 are the
// compact family) and the frames of the drop-down looks. The records are
// shared by every window; the styles are the theme's.
namespace button_looks {

// Font slots by kind: the label's when its text comes from the kind, the
// icon's when the icon asks for kIconSlotByKind.
int32_t labelSlot(int16_t kind);
constexpr int32_t kIconSlotByKind = 22;
int32_t iconSlot(int16_t kind);

bool compactFamily(int16_t kind);

// The frame of a labelled button: kind 0 its own, kind 1 a third one, and
// the compact family one for kind 2 and another for 3 and 4 when the label
// comes from the kind (else none).
const FrameRecord* labeledFrame(int16_t kind, bool labelFromKind);
const Style* labeledStyle(GuiTheme* theme, int16_t kind);
// The caption's text style: the compact family's, or the normal one.
const Style* captionStyle(GuiTheme* theme, int16_t kind);
// The frame a caption of type 0 gets.
const FrameRecord* captionFrame();

// Push buttons: the normal and the compact frame, the icon frames, the
// button and content colours.
const FrameRecord* pushFrame(int16_t kind);
const FrameRecord* iconFrame();
const Style* iconStyle(GuiTheme* theme, int16_t kind);
const Style* pushStyle(GuiTheme* theme);
const Style* pushContentStyle(GuiTheme* theme);

// The popup buttons: the plain button style (style kind 0) and the drop-down
// style, and the drop-down frames.
const Style* plainButtonStyle(GuiTheme* theme);
const Style* dropDownStyle(GuiTheme* theme);
const FrameRecord* dropDownFrame();
const FrameRecord* compactDropDownFrame();
const FrameRecord* wideDropDownFrame();
const FrameRecord* iconOnlyFrame();
// A list row's frame.
const FrameRecord* rowFrame();
const Style* rowStyle(GuiTheme* theme, bool highlighted);

}  // namespace button_looks
}  // namespace quillon
