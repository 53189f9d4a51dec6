#pragma once

// What a page with nothing of its own shows: under its title, one link per
// page that stands under it, so opening the branch is a way on and not a
// blank area.

#include <memory>
#include <vector>

#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/button.h"

namespace quillon {

class NavigatorPage;

// A press opens the page as its row in a page list does: into the history,
// so Back returns to the branch. It stands while the page is available and
// shows the page's title.
class PageLink : public LabeledButton {
 public:
  PageLink(WidgetContext* context, NavigatorPage& target);

  // Title and availability as the page has them now.
  void refresh();
  void open();

  NavigatorPage& target;

 private:
  static void clicked(void* link, int32_t value);
};

// The links, one a row, in the order the pages were added; the page that
// holds the index keeps them in step with the pages (refresh).
class PageIndex : public BoxLayout {
 public:
  explicit PageIndex(WidgetContext* context);

  PageLink& addLink(NavigatorPage& target);
  // The link of that page follows it; other pages change nothing.
  void refresh(const NavigatorPage& page);

  std::vector<std::unique_ptr<PageLink>> links;
};

}  // namespace quillon
