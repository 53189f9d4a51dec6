#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/toolkit/group_panel.h"
#include "gui/toolkit/push_button.h"
#include "gui/widgets/bound_label.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/param_menu_panel.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

class ListGroupPanel;
class PListManager;

// The remove button of one list row.
class ListRowRemoveButton : public PushButton {
 public:
  ListRowRemoveButton(WidgetContext* context, ListGroupPanel& group, int32_t row);
  ListGroupPanel& group;
  const int32_t row;

 private:
  static void clicked(void* button, int32_t value);
};

// A list whose length the user changes (accounts, schedule entries, links):
// a group headed by the list manager's name with one remove button per
// row, an add button after the rows and an optional labels column. Only the
// rows the list uses show; adding and removing follow its limits.
class ListGroupPanel : public GroupPanel, public QuietListener {
 public:
  // Nothing is made for a parameter that is not a list manager.
  static std::unique_ptr<ListGroupPanel> create(ExpandTarget* parent, WidgetContext* context,
                                                Parameter* parameter, int32_t listedRows,
                                                bool advanced = false,
                                                PageLinkHost* linkHost = nullptr,
                                                WeightedLayout* aligner = nullptr);
  ListGroupPanel(ExpandTarget* parent, WidgetContext* context, PListManager* list,
                 int32_t listedRows, bool advanced, PageLinkHost* linkHost,
                 WeightedLayout* aligner);
  ~ListGroupPanel() override;

  Parameter* parameter() override;
  void refreshCaption() override;
  void refreshValue() override { refreshRows(); }
  void refreshEditable(bool /*editable*/) override { refreshRows(); }
  void setHidden(bool hidden) override { setSuppressed(hidden); }
  void refreshEnabled() override { refreshState(); }

  void refreshRows();
  void refreshState();
  // Each column holds one control of every row: the rows line up across
  // the columns when each row is as tall as its tallest control (a switch
  // beside two text entries), so a row's remove button stands beside the
  // row's own controls.
  void assignChildSizes() override;
  // Gives the controls of each row their row's height; true when one
  // changed.
  bool lineUpRows();
  // One cell of the labels column: the parameter's name, or a spacer.
  Widget* addLabel(Parameter* parameter);

  bool canAdd() const;
  bool rowShown(int32_t row) const;
  bool rowRemovable(int32_t row) const;
  void onAddClick();
  void onRemoveClick(int32_t row);

  static constexpr char32_t kAddGlyph = 0xF0FE;
  static constexpr char32_t kRemoveGlyph = 0xF2ED;

  PListManager* list;
  BoxLayout addHolder;
  PushButton addButton;
  std::vector<std::unique_ptr<ListRowRemoveButton>> removeButtons;
  CaptionedCell* removeColumn = nullptr;
  CaptionedCell* labelsColumn = nullptr;
  std::vector<std::unique_ptr<Widget>> labels;

 private:
  static void addClicked(void* group, int32_t value);

  // Last: the listener leaves the list manager before the parts go.
  ParamBinding binding;
};

}  // namespace quillon
