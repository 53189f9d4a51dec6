#pragma once

#include <cstdint>
#include <string>

#include "gui/toolkit/frame_record.h"

namespace quillon {

class BoxLayout;
class Parameter;
class TextEntry;
class TextWidget;

// The state handling a parameter's entry row shares, whatever the entry
// edits: the row, its entry and its caption (null in a compact cell) take
// the state together; the caption's greyed look follows the owner
// parameter when there is one.
namespace entry_row {

// Between a row's caption and its entry: the caption ends where its text
// does, and the entry's text would start right there ("Stream URL/tmp/...",
// "PI codeC0DE").
inline constexpr FrameRecord kCaptionRowFrame{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1000, -1000, 8, 0};

bool ownerGreyed(const Parameter* item, const Parameter* owner);
// EDITABLE is the setting's own edit flag (the last setEditable): the entry
// takes typing while that is set and the item is enabled.
void refreshActive(BoxLayout& row, TextEntry& entry, TextWidget* caption, const Parameter& item,
                   const Parameter* owner, bool editable);
void setEditable(BoxLayout& row, TextEntry& entry, TextWidget* caption, bool editable,
                 const Parameter* item);
// Sets the row's own flags (not through its override) and the parts'.
void setStateFlags(BoxLayout& row, TextEntry& entry, TextWidget* caption, uint64_t mask, bool on,
                   bool captionGreyed);
void refreshSearch(BoxLayout& row, TextEntry& entry, TextWidget* caption,
                   const std::u32string& text, bool hit);

}  // namespace entry_row
}  // namespace quillon
