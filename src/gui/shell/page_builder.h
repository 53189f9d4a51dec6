#pragma once

// Turns the interface structure into the window's pages: one page object
// per structure page, its meter bar, title, sub-pages and sections; in the
// sections the menus, control groups and list groups; in those the columns
// and their cells. References that do not resolve, ids of -1 and groups
// with the wrong number of entries are skipped; nothing is reported.

#include <cstdint>

#include "gui/shell/interface_structure.h"
#include "gui/shell/widget_factory.h"

namespace quillon {

class CompositeWidget;
class GroupCell;
class GroupPanel;
class InstanceSession;
class PageController;
class Parameter;
class StructurePage;

struct PageBuildContext {
  InstanceSession* mainInstance;   // answers selector 0
  InstanceSession* shownInstance;  // answers every other selector
  PageController* controller;
};

// The parameter a reference names, or null (id -1, not registered).
Parameter* resolveRef(const PageBuildContext& context, const ParamRef& ref);

// The page's widget, or null when the page is not built.
StructurePage* buildPage(PageBuildContext& context, const PageRecord& page, StructurePage* parent);
void buildMeterBarMenu(PageBuildContext& context, const MenuRecord& menu, CompositeWidget& bar,
                       StructurePage& page);
void buildSection(PageBuildContext& context, const SectionRecord& section, StructurePage& page,
                  CompositeWidget& into);
void buildMenuColumn(PageBuildContext& context, const MenuColumnRecord& column, GroupPanel& panel,
                     const CellOptions& options);
void buildMenuEntry(PageBuildContext& context, const MenuEntryRecord& entry, GroupCell& container,
                    CellOptions options);
// One widget entry: a spacer for id -1, else the parameter's cell; returns
// the resolved parameter even when no cell was made.
Parameter* buildMenuWidget(PageBuildContext& context, const WidgetRef& widget, GroupCell& container,
                           CellOptions& options);
// The role cells of a title (on, location, difference, listen), in order.
void buildTitleRow(PageBuildContext& context, const TitleContents& title,
                   CompositeWidget& captionRow, int32_t pageValue);

// The whole window: the meter page and its bars, every page in document
// order, then the top bar.
void buildAllPages(PageBuildContext& context, const InterfaceStructure& structure);

}  // namespace quillon
