#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

class TextWidget;
class Widget;

// The settings search as captioned controls take it: the search text (the
// caller gives it in lower case) and flags, bit 0 set while the search is
// active. The caption's marks are replaced by one per match (a current
// mark stays), and the control is focusable exactly while a non-empty
// search is active, whether its caption matched or not. Without a caption
// only the focusable flag follows.
void markSearchMatches(Widget& widget, TextWidget* caption, std::u32string_view text,
                       int32_t flags);

// The UTF-8 search text of Widget::setFocusable as the captions compare it.
std::u32string searchTextOf(std::string_view utf8);

}  // namespace quillon
