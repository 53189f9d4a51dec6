#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/shell/page_builder.h"
#include "gui/shell/page_controller.h"
#include "gui/toolkit/page_index.h"
#include "gui/widgets/list_group_panel.h"
#include "gui/widgets/structure_page.h"
#include "params/lists/list_manager.h"
#include "params/objects/param_listener.h"
#include "params/objects/parameter.h"
#include "shell_world.h"

namespace quillon {
namespace {

using shell_test::ShellWorld;

// A picture wider than this is refused by the drawing path and shows
// nothing.
constexpr int32_t kPictureLimit = 8192;

// The list group of id `id` and the section item after it.
struct FoundList {
  const ListGroupRecord* list = nullptr;
  const SectionItem* next = nullptr;
};

FoundList findList(const std::vector<std::unique_ptr<PageRecord>>& pages, int32_t id) {
  for (const auto& page : pages) {
    for (const auto& section : page->sections)
      for (size_t i = 0; i < section->items.size(); ++i) {
        const auto& item = section->items[i];
        if (item->listGroup != nullptr && item->listGroup->menu.id == id)
          return {item->listGroup.get(),
                  i + 1 < section->items.size() ? section->items[i + 1].get() : nullptr};
      }
    FoundList inner = findList(page->subPages, id);
    if (inner.list != nullptr) return inner;
  }
  return {};
}

// The ids of row `row`, in column order (-1 for a spacer).
std::vector<int32_t> rowIds(const ListGroupRecord& list, size_t row) {
  std::vector<int32_t> ids;
  for (const auto& column : list.columns)
    if (row < column->entries.size() && column->entries[row]->widget != nullptr)
      ids.push_back(column->entries[row]->widget->ref.id);
  return ids;
}

// The built-in lists as the settings tables register them: one run of
// items per list entry, each column's item at the id after the one above,
// so row n's item of a column is the first row's + n. Every row is as wide
// as the first: a row that lacks a column (or the placeholders ahead of
// the first row) holds it open with a spacer, so each column holds one
// setting of every entry. A list's entries end where the tables say; what
// is registered after them is the page's own.
TEST(BuiltinListGroups, HoldOneRowPerListEntry) {
  struct Case {
    const char* name;
    int32_t list;
    int32_t rows;
    std::vector<int32_t> firstRow;
    size_t placeholders;  // first-row items that no other row repeats
    int32_t shortFrom;    // the rows from here on lack the column `gap`
    size_t gap;
    int32_t after;  // the first item registered after the entries, or -1
  };
  // Tessel targets: the TTL placeholder registered ahead of the rows (kept
  // first, in registration order), then on, RIST, RIST mode, advanced URL,
  // IP, port, TTL, NIC, description; rows 30 and on have no TTL. The
  // linked devices: one pair, then the buffer settings. The input
  // channels: one channel a row, then the channel notice.
  const Case cases[] = {
      {"tessel",
       6998,
       100,
       {25046, 4217, 9189, 9626, 9734, 4317, 4417, 9912, 4653, 8300},
       1,
       30,
       7,
       -1},
      {"schedule", 8140, 12, {21500, 21550, 21600, 21650}, 0, 12, 0, -1},
      {"eon",
       23547,
       9,
       {6487, 5897, 6391, 6463, 6403, 6599, 6415, 6439, 6427, 6611, 6475, 6451, 6623},
       0,
       9,
       0,
       -1},
      {"linked devices", 100187, 1, {100189, 100445}, 0, 1, 0, 2756},
      {"inputs", 9959, 2, {516}, 0, 2, 0, 25101},
  };
  ShellWorld w;
  std::unique_ptr<InterfaceStructure> s = readInterfaceStructure(w.structureText());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FoundList found = findList(s->pages, c.list);
    ASSERT_NE(found.list, nullptr);
    const ListGroupRecord& list = *found.list;
    EXPECT_EQ(list.rowCount, c.rows);
    EXPECT_EQ(list.columns.size(), c.firstRow.size());
    EXPECT_EQ(rowIds(list, 0), c.firstRow);
    for (int32_t row = 1; row < c.rows; ++row) {
      std::vector<int32_t> want;
      for (size_t col = 0; col < c.firstRow.size(); ++col) {
        const bool open = col < c.placeholders || (row >= c.shortFrom && col == c.gap);
        want.push_back(open ? -1 : c.firstRow[col] + row);
      }
      EXPECT_EQ(rowIds(list, static_cast<size_t>(row)), want) << "row " << row;
    }
    if (c.after < 0) continue;
    ASSERT_NE(found.next, nullptr);
    ASSERT_NE(found.next->menu, nullptr);
    ASSERT_FALSE(found.next->menu->columns.empty());
    const auto& entries = found.next->menu->columns[0]->entries;
    ASSERT_FALSE(entries.empty());
    ASSERT_NE(entries[0]->widget, nullptr);
    EXPECT_EQ(entries[0]->widget->ref.id, c.after);
  }
}

// With the built-in structure no page, shown or not, asks for more than
// the picture limit or the window, and the page area stays as wide as the
// window: a display stretched across a page can always be drawn.
TEST(BuiltinPages, StayWithinThePictureLimitAndTheWindow) {
  ShellWorld w(1280, 800);
  w.buildAll();
  w.frame();
  PageController& controller = *w.controller;
  int32_t widest = 0;
  int32_t branches = 0;
  for (StructurePage* page : controller.pageList) {
    const Point preferred = page->preferredSize();
    EXPECT_LE(preferred.x, kPictureLimit) << page->url;
    widest = std::max(widest, preferred.x);
    if (!page->isAvailable()) continue;
    ASSERT_TRUE(controller.navigator.openPage(page, true)) << page->url;
    w.frame();
    const Panel& area = controller.pageScroll;
    // Every page shows something: one that only groups the pages under it
    // shows its title and a link to each.
    EXPECT_FALSE(area.content->effectivelyHidden) << page->url;
    if (page->subPageIndex != nullptr) {
      EXPECT_FALSE(page->subPageIndex->effectivelyHidden) << page->url;
      ++branches;
    }
    // The page area: the window less the side bar and the right margin
    // that keeps the values off the window's edge, and less the scroll
    // bar too while the page scrolls up and down.
    EXPECT_EQ(page->size.x,
              area.size.x - area.rightMargin - (area.needs[1] ? area.vertical.minSize.x : 0))
        << page->url;
    EXPECT_GE(area.size.x, 1280 - controller.sideBar.size.x) << page->url;
  }
  // Nor does any page ask for more than the window: a list's rows hold
  // only its entries' items (the Tessel targets' ten columns are the
  // widest, 1,151 px), so no page scrolls sideways at 1280.
  EXPECT_LE(widest, 1280);
  // The pages over sub-pages alone ("I/O", "Broadcasting", ...) are among
  // those opened.
  EXPECT_GT(branches, 0);
  std::printf("%d pages over sub-pages alone\n", branches);
}

// Where the layout put a widget inside the group.
Rect inGroup(const Widget& w, const Widget& group) {
  Point at = w.position;
  for (const Widget* p = w.parent; p != nullptr && p != &group; p = p->parent) {
    at.x += p->position.x;
    at.y += p->position.y;
  }
  return Rect{at.x, at.x + w.size.x, at.y, at.y + w.size.y};
}

ListGroupPanel* findGroup(Widget& widget) {
  if (auto* g = dynamic_cast<ListGroupPanel*>(&widget)) return g;
  if (auto* c = dynamic_cast<CompositeWidget*>(&widget))
    for (Widget* child : c->children)
      if (ListGroupPanel* g = findGroup(*child)) return g;
  return nullptr;
}

// The time schedule's list built alone on a page from its rows (each a
// list of ids, -1 a spacer), with `shown` entries in use; where each
// entry's time and file landed inside the group.
struct ScheduleList {
  static constexpr int32_t kList = 8140;  // time and file per entry
  static constexpr int32_t kTime = 21500;
  static constexpr int32_t kFile = 21550;

  ScheduleList(const std::vector<std::vector<int32_t>>& rowIds, int32_t shown) : w(1280, 800) {
    std::string rows;
    for (const auto& row : rowIds) {
      if (!rows.empty()) rows += ",";
      std::string widgets;
      for (int32_t id : row) {
        if (!widgets.empty()) widgets += ",";
        widgets += R"({"widget": [)" + std::to_string(id) + ", -1]}";
      }
      rows += R"({"widgets": [)" + widgets + "]}";
    }
    const std::string text = R"({"pages": [{"page": [23044, -1], "url": "/", "pageContents": [
      {"section": [-1, -1], "sectionContents": [{"listGroup": [)" +
                             std::to_string(kList) + R"(, -1], "listGroupWidgets": [)" + rows +
                             "]}]}]}]}";
    auto* list = dynamic_cast<PListManager*>(w.model().getParam(kList));
    list->setValue(shown);
    list->markValueChangedAll();
    w.structure = readInterfaceStructure(text);
    PageBuildContext c = w.buildContext();
    for (const auto& page : w.structure->pages) buildPage(c, *page, nullptr);
    w.controller->navigator.openPage(w.controller->pageList.at(0), true);
    w.frame();
    w.controller->refreshParameters();
    w.frame();
    group = findGroup(*w.controller->root);
    if (group == nullptr) return;
    for (const auto& owned : w.controller->registry) {
      auto* l = dynamic_cast<ParamListener*>(owned.get());
      if (l == nullptr || l->parameter() == nullptr) continue;
      const int32_t id = l->parameter()->id;
      for (int k = 0; k < 3; ++k) {
        if (id == kTime + k) cell[k][0] = inGroup(*owned, *group);
        if (id == kFile + k) cell[k][1] = inGroup(*owned, *group);
      }
    }
  }
  Rect remove(int k) const {
    return inGroup(*group->removeButtons.at(static_cast<size_t>(k)), *group);
  }

  ShellWorld w;
  ListGroupPanel* group = nullptr;
  Rect cell[3][2];
};

// A small list of three entries with two items each: every entry is one
// row beside its remove button, the rows stacked top to bottom, and each
// item under the same item of the row above.
TEST(ListGroupRows, EachEntryIsOneRowOfTheListsColumns) {
  using L = ScheduleList;
  L l({{L::kTime, L::kFile}, {L::kTime + 1, L::kFile + 1}, {L::kTime + 2, L::kFile + 2}}, 3);
  ASSERT_NE(l.group, nullptr);
  ASSERT_EQ(l.group->removeButtons.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const Rect remove = l.remove(k);
    ASSERT_FALSE(remove.empty());
    for (int col = 0; col < 2; ++col) {
      const Rect& r = l.cell[k][col];
      ASSERT_FALSE(r.empty()) << "column " << col;
      // Beside its row's remove button, to its right.
      EXPECT_LT(r.y0, remove.y1) << "column " << col;
      EXPECT_GT(r.y1, remove.y0) << "column " << col;
      EXPECT_GE(r.x0, remove.x1) << "column " << col;
      // Below the row above, in the same column.
      if (k > 0) {
        EXPECT_GE(r.y0, l.cell[k - 1][col].y1) << "column " << col;
        EXPECT_EQ(r.x0, l.cell[k - 1][col].x0) << "column " << col;
      }
    }
    EXPECT_GE(l.cell[k][1].x0, l.cell[k][0].x1);
  }
}

// An entry that lacks an item holds its column open with a spacer: its
// later items stay under their own column, beside their row's remove
// button, as the other entries' do.
TEST(ListGroupRows, ASpacerHoldsTheColumnOfAMissingItem) {
  using L = ScheduleList;
  L l({{L::kTime, L::kFile}, {-1, L::kFile + 1}, {L::kTime + 2, L::kFile + 2}}, 3);
  ASSERT_NE(l.group, nullptr);
  ASSERT_FALSE(l.cell[1][1].empty());
  EXPECT_TRUE(l.cell[1][0].empty());
  EXPECT_EQ(l.cell[1][1].x0, l.cell[0][1].x0);
  EXPECT_EQ(l.cell[1][1].x0, l.cell[2][1].x0);
  const Rect remove = l.remove(1);
  EXPECT_LT(l.cell[1][1].y0, remove.y1);
  EXPECT_GT(l.cell[1][1].y1, remove.y0);
  // The entries stay one row each: the last below the spacer's row.
  EXPECT_GE(l.cell[2][1].y0, l.cell[1][1].y1);
  EXPECT_GE(l.cell[2][0].y0, l.cell[0][0].y1);
}

}  // namespace
}  // namespace quillon
