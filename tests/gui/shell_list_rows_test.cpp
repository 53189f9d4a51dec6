#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/shell/page_builder.h"
#include "gui/shell/page_controller.h"
#include "gui/widgets/list_group_panel.h"
#include "gui/widgets/structure_page.h"
#include "params/list_manager.h"
#include "params/param_listener.h"
#include "params/parameter.h"
#include "shell_world.h"

namespace quillon {
namespace {

using shell_test::ShellWorld;

// A picture wider than this is refused by the drawing path and shows
// nothing.
constexpr int32_t kPictureLimit = 8192;

const ListGroupRecord* findList(const std::vector<std::unique_ptr<PageRecord>>& pages, int32_t id) {
  for (const auto& page : pages) {
    for (const auto& section : page->sections)
      for (const auto& item : section->items)
        if (item->listGroup != nullptr && item->listGroup->menu.id == id)
          return item->listGroup.get();
    if (const ListGroupRecord* inner = findList(page->subPages, id)) return inner;
  }
  return nullptr;
}

// The ids of row `row`, in column order.
std::vector<int32_t> rowIds(const ListGroupRecord& list, size_t row) {
  std::vector<int32_t> ids;
  for (const auto& column : list.columns)
    if (row < column->entries.size() && column->entries[row]->widget != nullptr)
      ids.push_back(column->entries[row]->widget->ref.id);
  return ids;
}

// The built-in lists as the settings tables register them: one run of
// items per list entry, each column's item at the id after the one above.
TEST(BuiltinListGroups, HoldOneRowPerListEntry) {
  struct Case {
    const char* name;
    int32_t list;
    int32_t rows;
    // The first row's items, then how many items the rows from `shortFrom`
    // on hold (they lack a column the first rows have).
    std::vector<int32_t> firstRow;
    int32_t shortFrom;
    size_t shortWidth;
    size_t placeholders;  // first-row items that no other row repeats
  };
  // Tessel targets: the TTL placeholder registered ahead of the rows (kept
  // first, in registration order), then on, RIST, RIST mode, advanced URL,
  // IP, port, TTL, NIC, description;
  // rows 30 and on have no TTL. The input channels: two rows of one channel,
  // the second followed by the page's other input items (the run ends at
  // the next group); a column lists the rows' i-th items in order, so those
  // items head columns 1 to 4.
  const Case cases[] = {
      {"tessel",
       6998,
       100,
       {25046, 4217, 9189, 9626, 9734, 4317, 4417, 9912, 4653, 8300},
       30,
       8,
       1},
      {"schedule", 8140, 12, {21500, 21550, 21600, 21650}, 12, 4, 0},
      {"eon",
       23547,
       9,
       {6487, 5897, 6391, 6463, 6403, 6599, 6415, 6439, 6427, 6611, 6475, 6451, 6623},
       9,
       13,
       0},
      {"inputs", 9959, 2, {516, 25101, 20281, 100701, 9994}, 1, 1, 0},
  };
  ShellWorld w;
  std::unique_ptr<InterfaceStructure> s = readInterfaceStructure(w.structureText());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ListGroupRecord* list = findList(s->pages, c.list);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rowCount, c.rows);
    EXPECT_EQ(list->columns.size(), std::max(c.firstRow.size(), c.shortWidth));
    EXPECT_EQ(rowIds(*list, 0), c.firstRow);
    for (int32_t row = 1; row < c.rows; ++row) {
      std::vector<int32_t> ids = rowIds(*list, static_cast<size_t>(row));
      const size_t width = row < c.shortFrom ? c.firstRow.size() - c.placeholders : c.shortWidth;
      ASSERT_EQ(ids.size(), width) << "row " << row;
      // Each row starts with the first column's item of its own entry.
      EXPECT_EQ(ids[0], c.firstRow[c.placeholders] + row) << "row " << row;
    }
  }
}

// With the built-in structure no page, shown or not, asks for more than
// the picture limit, and the page area stays as wide as the window: a
// display stretched across a page can always be drawn.
TEST(BuiltinPages, StayWithinThePictureLimitAndTheWindow) {
  ShellWorld w(1280, 800);
  w.buildAll();
  w.frame();
  PageController& controller = *w.controller;
  int32_t widest = 0;
  for (StructurePage* page : controller.pageList) {
    const Point preferred = page->preferredSize();
    EXPECT_LE(preferred.x, kPictureLimit) << page->url;
    widest = std::max(widest, preferred.x);
    if (!page->isAvailable()) continue;
    ASSERT_TRUE(controller.navigator.openPage(page, true)) << page->url;
    w.frame();
    EXPECT_EQ(page->size.x, 1280) << page->url;
  }
  // The widest page of the built-in structure: the sound-card page, whose
  // linked-device list holds one row of its pair and the buffer settings.
  EXPECT_LT(widest, 4000);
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

// A small list of three entries with two items each: every entry is one
// row beside its remove button, the rows stacked top to bottom, and each
// item under the same item of the row above.
TEST(ListGroupRows, EachEntryIsOneRowOfTheListsColumns) {
  ShellWorld w(1280, 800);
  constexpr int32_t kList = 8140;  // the time schedule: time and file per entry
  constexpr int32_t kTime = 21500;
  constexpr int32_t kFile = 21550;
  std::string rows;
  for (int k = 0; k < 3; ++k) {
    if (k != 0) rows += ",";
    rows += R"({"widgets": [{"widget": [)" + std::to_string(kTime + k) + R"(, -1]}, {"widget": [)" +
            std::to_string(kFile + k) + ", -1]}]}";
  }
  const std::string text = R"({"pages": [{"page": [23044, -1], "url": "/", "pageContents": [
      {"section": [-1, -1], "sectionContents": [{"listGroup": [)" +
                           std::to_string(kList) + R"(, -1], "listGroupWidgets": [)" + rows +
                           "]}]}]}]}";
  auto* list = dynamic_cast<PListManager*>(w.model().getParam(kList));
  ASSERT_NE(list, nullptr);
  list->setValue(3);
  list->markValueChangedAll();
  w.structure = readInterfaceStructure(text);
  PageBuildContext c = w.buildContext();
  for (const auto& page : w.structure->pages) buildPage(c, *page, nullptr);
  ASSERT_EQ(w.controller->pageList.size(), 1u);
  ASSERT_TRUE(w.controller->navigator.openPage(w.controller->pageList[0], true));
  w.frame();
  w.controller->refreshParameters();
  w.frame();
  ListGroupPanel* group = findGroup(*w.controller->root);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->removeButtons.size(), 3u);

  Rect cell[3][2];
  for (const auto& owned : w.controller->registry) {
    auto* l = dynamic_cast<ParamListener*>(owned.get());
    if (l == nullptr || l->parameter() == nullptr) continue;
    const int32_t id = l->parameter()->id;
    for (int k = 0; k < 3; ++k) {
      if (id == kTime + k) cell[k][0] = inGroup(*owned, *group);
      if (id == kFile + k) cell[k][1] = inGroup(*owned, *group);
    }
  }
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const Rect remove = inGroup(*group->removeButtons[static_cast<size_t>(k)], *group);
    ASSERT_FALSE(remove.empty());
    for (int col = 0; col < 2; ++col) {
      const Rect& r = cell[k][col];
      ASSERT_FALSE(r.empty()) << "column " << col;
      // Beside its row's remove button, to its right.
      EXPECT_LT(r.y0, remove.y1) << "column " << col;
      EXPECT_GT(r.y1, remove.y0) << "column " << col;
      EXPECT_GE(r.x0, remove.x1) << "column " << col;
      // Below the row above, in the same column.
      if (k > 0) {
        EXPECT_GE(r.y0, cell[k - 1][col].y1) << "column " << col;
        EXPECT_EQ(r.x0, cell[k - 1][col].x0) << "column " << col;
      }
    }
    EXPECT_GE(cell[k][1].x0, cell[k][0].x1);
  }
}

}  // namespace
}  // namespace quillon
