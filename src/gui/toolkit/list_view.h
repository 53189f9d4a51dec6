#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "gui/text/text_widget.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/item_selection.h"
#include "gui/toolkit/page_stack.h"
#include "gui/toolkit/scroll_panel.h"

namespace quillon {

class ListView;
class PageTreeNode;

// The visible line of a list entry: an expander column (blank, or an arrow
// showing collapsed or expanded) and the entry's text.
class ListItem : public BoxLayout {
 public:
  static constexpr char32_t kCollapsedGlyph = U'\uF054';
  static constexpr char32_t kExpandedGlyph = U'\uF078';

  ListItem(WidgetContext* context, std::u32string_view text, bool marked, int16_t textStyle);

  void setStateFlags(uint64_t mask, bool on) override;
  // The settings search: the label's matches highlighted, the row focusable
  // while a search runs.
  void setFocusable(std::string_view query, bool match) override;
  void requestLayout() override;
  void childrenChanged() override;

  // The expander column's least size: the arrow plus one arrow and gap per
  // level of depth.
  void updateIndentation();
  void setText(std::u32string_view text, int32_t minimumChars);
  // The arrow's page: 0 collapsed, 1 expanded.
  int32_t expanded() const { return arrow.current == &arrow.first ? 1 : 0; }
  bool leaf() const { return expander.current != &arrow; }
  int32_t gap() const { return frame ? frame->spacingX : 0; }

  FrameRecord indentFrame;
  PageStack expander;
  GlyphSwitch arrow;
  PlainWidget blank;
  TextWidget label;
  std::unique_ptr<Widget> valueWidget;
  // Whether the value widget is active (not disabled); the list's creator
  // answers it.
  std::function<bool()> valueActive;
  PageTreeNode* entry = nullptr;
  int32_t depth = 0;
  uint8_t reserveExpander = 0;
  int32_t expanderWidth = 0;
  int32_t reservedChars = 0;
  FrameRecord rowFrame;
};

// An entry of a list view: a node of the list's forest and the widget that
// shows its row and, below it, the column of its sub-entries. It is an
// item of the list's selection; its value is the payload.
class PageTreeNode : public BoxLayout, public SelectionItem {
 public:
  PageTreeNode(ListView* list, std::u32string_view text, int32_t payload);
  ~PageTreeNode() override;

  // A pruned entry counts as suppressed.
  bool isSuppressed() const override { return suppressed || pruned; }
  bool suppressionChanged(bool previous) override { return refresh(previous); }
  void setStateFlags(uint64_t mask, bool on) override;
  void setFocusable(std::string_view query, bool match) override;
  bool measureChildren() override;

  bool isPruned() const;
  void setSelectable(bool on);
  // Takes the row's and the sub-entries' state, shows the arrow or the
  // blank page; true when the pruned state differs from expected.
  bool refresh(bool expected);
  bool isExpanded() const;
  void setCollapsed(bool collapse);
  // The arrow's page and the sub-entries' column, and nothing else: no
  // scrolling, no sibling folded.
  void showSubEntries(bool show);
  // The arrow keys' hook: true when it expanded or collapsed the entry.
  bool step(bool vertical, bool forward) override;
  void setMarked(bool on) override;
  void setRowState(uint64_t mask, bool on);
  virtual void setSelectedLook(bool on);
  void applyDisabledLook();
  bool selectIfUnderPointer();
  void choose(bool byPointer);
  bool isExcluded() const override { return effectivelyHidden != 0; }

  // The selection's side: the row is the item's widget; Return and the
  // knob's push choose as a key does.
  Widget& itemWidget() override { return row; }
  const Widget& itemWidget() const override { return row; }
  void setSelectedLook(bool on, bool scroll) override;
  void choose() override { choose(false); }

  // The walks of the visible order.
  PageTreeNode* previousIn(PageTreeNode* from);
  PageTreeNode* lastVisibleDescendant();
  PageTreeNode* nextIn(PageTreeNode* from);
  void updateDepths();
  bool shown() const { return !effectivelyHidden; }

  int32_t payload;
  bool selectable = false;
  ListView* list;
  ListItem row;
  bool rowSuppressed = false;
  PageTreeNode* parentEntry = nullptr;
  std::unique_ptr<BoxLayout> subColumn;
  std::vector<PageTreeNode*> subEntries;
  bool hasVisibleChild = false;
  bool pruned = true;

 private:
  void take();
};

// The selection of a list view: the arrow keys and the knob walk the
// visible entries in the list's order (a step back on the horizontal axis
// goes to the parent), after the selected entry's own step declined.
class ListSelection : public ItemSelection {
 public:
  ListSelection(ListView& list, ListOwner* owner, bool markCommitted);
  SelectionItem* firstItem() override;
  SelectionItem* lastItem() override;
  SelectionItem* neighbour(bool vertical, bool forward, SelectionItem* from) override;

  ListView& list;
};

// A list of selectable entries that may nest: sub-entries show under their
// entry, indented, while it is expanded. The list owns its entries.
class ListView : public PlainContainer {
 public:
  // owner: the button whose popup shows the list, or null.
  ListView(WidgetContext* context, ListOwner* owner, bool rowMarked, bool markCommitted);
  ~ListView() override;

  virtual bool isEmpty() const { return allEntries.empty(); }
  virtual int32_t widestRowWidth() const { return widestRow; }
  virtual void setEnabled(bool on);
  virtual void entryChosen(int32_t /*payload*/) {}
  virtual PageTreeNode* lastVisible();
  virtual PageTreeNode* firstVisible();
  virtual PageTreeNode* parentOrPrevious(PageTreeNode* entry);
  virtual PageTreeNode* previousVisible(PageTreeNode* entry);
  virtual PageTreeNode* nextVisible(PageTreeNode* entry);

  void updateHoverState() override;
  // With an owner button hover and focus go on from the button.
  bool hoverFromChild(int direction, Widget* from) override;
  bool passFocusToParent(int direction, Widget* from) override;
  bool suppressionChanged(bool previous) override;
  bool measureChildren() override;
  void addChild(Widget* child) override;  // entries come through insertEntry

  PageTreeNode* createEntry(std::u32string_view text, int32_t value, PageTreeNode* parent);
  void insertEntry(PageTreeNode* entry, PageTreeNode* parent);
  void updateRowWidths();
  void updateButtonWidth();
  // hasExpandable and the top-level rows' expander columns.
  void updateExpanders();
  // Messages 55 and 56: every entry collapsed or expanded.
  int expandAll(bool expand);

  // The selected entry, shown with its look while the selection shows.
  void select(PageTreeNode* entry);
  PageTreeNode* selectedEntry() const { return static_cast<PageTreeNode*>(selection.selected); }
  void commit(PageTreeNode* entry);

  int16_t rowTextStyle = 0;
  uint8_t rowMarked;
  std::vector<PageTreeNode*> topLevel;
  std::set<PageTreeNode*> owned;
  int32_t widestRow = 0;
  int32_t buttonChars = 0;
  bool hasExpandable = false;
  BoxLayout column;
  ListOwner* owner;
  Widget* ownerButton;  // the owner's widget
  uint8_t markCommitted;
  uint8_t enabled = 1;
  uint8_t rowState = 0;
  // Unfolding an entry folds its open siblings: one branch open at a time,
  // so a deep list stays within the screen.
  uint8_t oneBranchOpen = 0;
  std::vector<PageTreeNode*> allEntries;
  FrameRecord listFrame;
  // Keys, the knob and the selected entry; its handlers sit on the list.
  ListSelection selection;

 private:
  void closeOwnerList();
  // A left press on the list: the entry under the pointer is selected and
  // chosen (a group's arrow toggles it, a selectable row is taken).
  static int onPress(void* list, void** slot);
};

}  // namespace quillon
