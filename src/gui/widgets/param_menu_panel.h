#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/toolkit/group_panel.h"
#include "gui/widgets/param_binding.h"
#include "gui/widgets/quiet_listener.h"

namespace quillon {

// What a container gives the page's expand-all and collapse-all: the
// panels it owns (destroyed with it, last made first) and the groups the
// page's expand-all reaches (not owned).
class ExpandTarget {
 public:
  virtual ~ExpandTarget();
  // Every expandable group shows or hides its advanced members.
  virtual void setAllExpanded(bool expand);

  // Takes the panel; returns it for the builder.
  template <class W>
  W* own(std::unique_ptr<W> panel) {
    W* p = panel.get();
    ownedPanels.push_back(std::move(panel));
    return p;
  }
  void addExpandable(GroupPanel* group) { expandableGroups.push_back(group); }
  // Destroys the owned panels now, last made first.
  void releasePanels();

  std::vector<std::unique_ptr<Widget>> ownedPanels;
  std::vector<GroupPanel*> expandableGroups;
};

// One menu of the interface structure: a group panel headed by its
// parameter's name. The header greys with the parameter; the expand
// indicator greys with the owner parameter (the parameter without one).
class ParamMenuPanel : public GroupPanel, public QuietListener {
 public:
  ParamMenuPanel(ExpandTarget* parent, WidgetContext* context, Parameter* parameter,
                 int32_t pageValue, std::string name, bool headerFlag, int32_t headerStyle,
                 PageLinkHost* linkHost = nullptr, WeightedLayout* aligner = nullptr,
                 Parameter* owner = nullptr);
  ~ParamMenuPanel() override;

  Parameter* parameter() override { return item_; }
  Parameter* ownerParameter() override { return owner_; }
  void refreshCaption() override;
  // A group of no view category (the meter groups') is seen in no view by
  // itself: it shows while it is available, as its meters do.
  void setHidden(bool hidden) override;
  void refreshEnabled() override { refreshState(); }

  void refreshState();
  // Hidden: not shown; collapsible: while expanded; else shown.
  bool isContentShown() const;
  // Whether the panel shows this parameter (never for kinds above 44).
  bool isBoundTo(const Parameter* parameter) const;

  uint8_t captionDisabled = 0;
  uint8_t indicatorDisabled = 0;

 private:
  Parameter* item_;
  Parameter* owner_;
  // Last: the listener leaves the parameter before the parts go.
  ParamBinding binding;
};

// Greys a group's panel, header and caption, and apart from them its
// expand indicator.
void greyGroupHeader(GroupPanel& group, bool captionGrey, bool indicatorGrey);

}  // namespace quillon
