#include "gui/toolkit/button_looks.h"

#include "gui/draw/gui_theme.h"
#include "gui/text/icon_names.h"

namespace quillon::button_looks {

namespace {

// Frames: minimum (w, h), insets (l, r, t, b), borders (l, r, t, b), the two
// further values, spacing (x, y).
constexpr FrameRecord kKind0Frame{0, 0, 6, 6, 3, 3, 1, 1, 1, 1, -1000, -1000, 4, 0};
constexpr FrameRecord kKind1Frame{0, 0, 4, 4, 2, 2, 1, 1, 1, 1, -1000, -1000, 4, 0};
constexpr FrameRecord kKind2Frame{0, 0, 3, 3, 1, 1, 0, 0, 0, 0, -1000, -1000, 2, 0};
constexpr FrameRecord kKind34Frame{0, 0, 2, 2, 1, 1, 0, 0, 0, 0, -1000, -1000, 2, 0};
constexpr FrameRecord kCaptionFrame{0, 0, 2, 2, 0, 0, 0, 0, 0, 0, -1000, -1000, 0, 0};
constexpr FrameRecord kPushFrame{0, 0, 6, 6, 3, 3, 1, 1, 1, 1, -1000, -1000, 4, 0};
constexpr FrameRecord kCompactPushFrame{0, 0, 2, 2, 1, 1, 0, 0, 0, 0, -1000, -1000, 2, 0};
constexpr FrameRecord kIconFrame{0, 0, 0, 4, 0, 0, 0, 0, 0, 0, -1000, -1000, 0, 0};
constexpr FrameRecord kDropDownFrame{0, 0, 6, 6, 3, 3, 1, 1, 1, 1, -1000, -1000, 4, 0};
constexpr FrameRecord kCompactDropDownFrame{0, 0, 2, 2, 2, 2, 1, 1, 1, 1, -1000, -1000, 2, 0};
constexpr FrameRecord kWideDropDownFrame{0, 0, 8, 8, 4, 4, 1, 1, 1, 1, -1000, -1000, 6, 0};
constexpr FrameRecord kIconOnlyFrame{0, 0, 2, 2, 2, 2, 0, 0, 0, 0, -1000, -1000, 0, 0};
constexpr FrameRecord kRowFrame{0, 0, 6, 6, 2, 2, 0, 0, 0, 0, -1000, -1000, 0, 0};

// The theme's style numbers the buttons use: the button faces (the
// theme's roles over the hover blend with the toggled frame, the hover with
// the pressed colour and the selected drop-down), the text bases (24, 25,
// 28) and, for rows, the hover blend alone (19).
constexpr int kButtonStyle = theme_roles::kButtonFace;
constexpr int kCompactButtonStyle = theme_roles::kCompactButtonFace;
constexpr int kDropDownStyle = theme_roles::kDropDownFace;
constexpr int kCaptionTextStyle = 24;
constexpr int kCompactTextStyle = 28;
constexpr int kIconTextStyle = 25;
constexpr int kRowStyle = 19;
constexpr int kHighlightedRowStyle = 21;

const Style* themed(GuiTheme* theme, int number) { return theme ? &theme->style(number) : nullptr; }

}  // namespace

bool compactFamily(int16_t kind) { return kind >= 2 && kind <= 4; }

int32_t labelSlot(int16_t kind) {
  switch (kind) {
    case 2:
      return 8;
    case 3:
      return 5;
    case 4:
      return 6;
    default:
      return 3;
  }
}

// The icon faces' slots by text style, kind 0 taking the normal face.
int32_t iconSlot(int16_t kind) { return fontSlotForStyle(kind, 1); }

const FrameRecord* labeledFrame(int16_t kind, bool labelFromKind) {
  if (kind == 0) return &kKind0Frame;
  if (kind == 1) return &kKind1Frame;
  if (!compactFamily(kind) || !labelFromKind) return nullptr;
  return kind == 2 ? &kKind2Frame : &kKind34Frame;
}

const Style* labeledStyle(GuiTheme* theme, int16_t kind) {
  return themed(theme, compactFamily(kind) ? kCompactButtonStyle : kButtonStyle);
}

const Style* captionStyle(GuiTheme* theme, int16_t kind) {
  return themed(theme, compactFamily(kind) ? kCompactTextStyle : kCaptionTextStyle);
}

const FrameRecord* captionFrame() { return &kCaptionFrame; }

const FrameRecord* pushFrame(int16_t kind) {
  return compactFamily(kind) ? &kCompactPushFrame : &kPushFrame;
}

const FrameRecord* iconFrame() { return &kIconFrame; }

const Style* iconStyle(GuiTheme* theme, int16_t kind) {
  return themed(theme, compactFamily(kind) ? kCompactTextStyle : kIconTextStyle);
}

const Style* pushStyle(GuiTheme* theme) { return themed(theme, kButtonStyle); }
const Style* pushContentStyle(GuiTheme* theme) { return themed(theme, kCaptionTextStyle); }
const Style* plainButtonStyle(GuiTheme* theme) { return themed(theme, kButtonStyle); }
const Style* dropDownStyle(GuiTheme* theme) { return themed(theme, kDropDownStyle); }
const FrameRecord* dropDownFrame() { return &kDropDownFrame; }
const FrameRecord* compactDropDownFrame() { return &kCompactDropDownFrame; }
const FrameRecord* wideDropDownFrame() { return &kWideDropDownFrame; }
const FrameRecord* iconOnlyFrame() { return &kIconOnlyFrame; }
const FrameRecord* rowFrame() { return &kRowFrame; }

const Style* rowStyle(GuiTheme* theme, bool highlighted) {
  return themed(theme, highlighted ? kHighlightedRowStyle : kRowStyle);
}

}  // namespace quillon::button_looks
