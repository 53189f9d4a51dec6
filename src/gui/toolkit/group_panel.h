#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/page_stack.h"
#include "gui/toolkit/weighted_layout.h"

namespace quillon {

class CaptionedCell;
class GroupPanel;
class Parameter;
class ParamListener;
class TextWidget;

// How a captioned group reaches other pages by their address: the page
// navigator answers for the page the group is shown on.
class PageLinkHost {
 public:
  virtual ~PageLinkHost() = default;
  // The address of the page the group is shown on.
  virtual std::string_view shownAddress() const = 0;
  // Whether a page of that address exists and can be shown now.
  virtual bool canShow(std::string_view address) const = 0;
  virtual bool openAddress(std::string_view address) = 0;
};

// The glyphs of a group's disclosure toggle: page 0 while the advanced
// members are hidden, page 1 while they are shown.
constexpr char32_t kGlyphEllipsis = 0xF141;
constexpr char32_t kGlyphChevronLeft = 0xF053;
constexpr char32_t kGlyphChevronRight = 0xF054;
constexpr char32_t kGlyphChevronDown = 0xF078;

// A two-glyph toggle whose page 0 is the collapsed look.
class DisclosureToggle : public GlyphSwitch {
 public:
  DisclosureToggle(WidgetContext* context, int textStyle, char32_t collapsed, char32_t expanded)
      : GlyphSwitch(context, textStyle, expanded, textStyle, collapsed) {}
  // Page 0 (collapsed) or 1 (expanded); false when it was shown already.
  bool showPage(int index);
  int shownPage() const { return current == &first ? 1 : 0; }
  char32_t shownGlyph() const { return current == &first ? first.glyph : second.glyph; }
};

// One cell of a group's body: a column (a row in kind-1 groups) of
// controls. An advanced cell and the controls in it are the group's
// advanced members. A cell with no shown control counts as suppressed.
class GroupCell : public BoxLayout {
 public:
  GroupCell(WidgetContext* context, GroupPanel& panel, bool advanced, uint8_t axis);
  ~GroupCell() override;

  bool isSuppressed() const override { return suppressed || allChildrenSuppressed; }
  bool suppressionChanged(bool previous) override;
  // A widget added plainly is a control with no parameter and weight 0.
  void addChild(Widget* child) override { addControl(child, false, nullptr, 0.0f); }
  int removeChild(Widget* child, bool clearParent) override;
  void forgetChild(Widget* child) override;

  virtual void addControl(Widget* control, bool advancedControl, Parameter* parameter,
                          float weight);  // 85

  GroupPanel& panel;
  uint8_t advanced;
  uint8_t allChildrenSuppressed = 1;
  uint8_t captionBound = 0;

 protected:
  // Leaves the group's advanced set and its column lists.
  void leaveGroup(Widget* child);
};

// A cell with a caption above its controls (beside them in kind-1
// groups), usually naming the parameter of its first control.
class CaptionedCell : public GroupCell {
 public:
  CaptionedCell(WidgetContext* context, GroupPanel& panel, bool advanced, uint8_t axis);
  ~CaptionedCell() override;

  void addControl(Widget* control, bool advancedControl, Parameter* parameter,
                  float weight) override;
  void addControl(Widget* control) { addControl(control, false, nullptr, 0.0f); }
  // One caption line: the caption keeps its natural size, centred.
  void compactCaption();
  // The caption shows the parameter's name from now on.
  void bindCaption(Parameter* parameter);

  std::unique_ptr<TextWidget> caption;
  std::vector<std::unique_ptr<ParamListener>> listeners;
};

// A captioned group of controls: a header with the caption (and, once there
// are advanced members, the disclosure toggle) above a body of cells side
// by side. Advanced cells and controls stay hidden until the toggle is
// pressed. A caption may link to another page. Panels sharing a column
// aligner line up their controls (the panel is one line of the aligner).
class GroupPanel : public BoxLayout, public WeightedLine {
 public:
  // kind: 0..4 (1: compact, caption beside, ellipsis toggle; 2: no
  // caption; 3: shown even when all its cells are hidden).
  GroupPanel(WidgetContext* context, PageLinkHost* owner, std::u32string_view captionText,
             int32_t value, std::string link, bool cellsShowCaptions, int32_t kind,
             WeightedLayout* aligner);
  ~GroupPanel() override;

  bool canTakeFocus() const override;
  bool isSuppressed() const override;
  void setFocusable(std::string_view query, bool match) override;
  void updateFocusability() override;
  void setStateFlags(uint64_t mask, bool on) override;
  bool isFocusable() const override { return caption && focusable; }
  bool suppressionChanged(bool previous) override;
  bool allChildrenHidden() const override;
  // Controls enter through the cells.
  void addChild(Widget* /*child*/) override {}
  int32_t focusablesBefore(const Widget* widget) const override;

  // The aligner's view of the panel: its column indent (-1 without an
  // aligner) and whether its controls take part in the columns.
  int32_t lineWidth() const override;
  bool isShown() const override;

  CaptionedCell* addCell(bool advanced, bool bindCaption, Parameter* parameter);
  void updateAdvancedToggle();
  void setAdvancedShown(bool shown);
  void finishCells();
  // Lets the aligner flow its columns again for the panel's inner width.
  void reflowColumns();
  void updateBodyPolicy();

  PageLinkHost* owner;
  int32_t layoutKind;
  uint8_t cellsShowCaptions;
  WeightedLayout* aligner;
  int32_t value;
  std::string link;
  uint8_t notKind1;
  uint8_t flagA = 0;
  uint8_t flagB = 0;
  std::unique_ptr<DisclosureToggle> toggle;
  std::unique_ptr<TextWidget> caption;
  BoxLayout header;
  std::unique_ptr<Widget> spacer;
  BoxLayout body;
  std::vector<std::unique_ptr<GroupCell>> groupCells;
  std::set<Widget*> advancedMembers;
  uint8_t hasAdvanced = 0;
  uint8_t advancedMatch = 0;
  uint8_t advancedShown = 0;
  uint8_t allCellsHidden = 1;

 private:
  void buildToggle();
  void applyCaptionRule();
  void openLink();
  void flip() { setAdvancedShown(!advancedShown); }
  static int onLinkPress(void* panel, void** slot);
  static int onLinkKey(void* panel, void** slot);
  static int onLinkMotion(void* panel, void** slot);
  static int onTogglePress(void* panel, void** slot);
  static int onToggleKey(void* panel, void** slot);
  static int onToggleMotion(void* panel, void** slot);
  // The widget that carries the toggle's handlers: the header, or the
  // toggle itself in kind-1 groups.
  Widget& toggleHandle();
};

}  // namespace quillon
