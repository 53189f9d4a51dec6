/*
 * Walks the interface records from the top down and makes the matching widgets, each step handing
 * its new container to the next: page, section, panel, column cell, entry. The PageBuildContext
 * travels through every step to say which session answers a reference and which PageController
 * owns what is made. Containers go into the controller's panel list and cells into its registry,
 * while parents hold plain pointers to them. Sections and entries call each other, since a toggle
 * page inside a cell holds whole sections again. buildAllPages is the entry point, and it builds
 * the top bar last because that step looks through the finished pages and cells.
 */
#include "gui/shell/page_builder.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "gui/shell/page_controller.h"
#include "gui/text/icon_names.h"
#include "gui/toolkit/box_layout.h"
#include "gui/toolkit/group_panel.h"
#include "gui/toolkit/page_index.h"
#include "gui/widgets/bool_item.h"
#include "gui/widgets/caption_panel.h"
#include "gui/widgets/control_group_panel.h"
#include "gui/widgets/list_group_panel.h"
#include "gui/widgets/meter_bar_panel.h"
#include "gui/widgets/param_menu_panel.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/texts/utf.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

// The page with this id is passed over by buildPage, and its sub-pages with it, since the check
// comes before the recursion.
constexpr int32_t kInstancesPageId = 22327;
// The role glyphs of a title row: on, location, difference, listen.
constexpr char32_t kRoleGlyphs[4] = {0xF011, 0xF3C5, 0xF53E, 0xF025};

// Ownership goes to the controller before the pointer is linked into its container. The controller
// destroys its panels newest first, so a container must be placed before anything is placed inside
// it; otherwise it would go before its children.
template <class W>
W& place(PageController& controller, CompositeWidget& into, std::unique_ptr<W> widget) {
  W* raw = controller.ownPanel(std::move(widget));
  into.addChild(raw);
  raw->updateVisibility();
  return *raw;
}

// Axis 0 lays the children out in a row, 1 in a column.
BoxLayout& addBox(PageController& controller, CompositeWidget& into, uint8_t axis) {
  auto box = std::make_unique<BoxLayout>(controller.context, axis);
  box->setDistribution(kFromStart);
  return place(controller, into, std::move(box));
}

// A menu or control group: a group panel headed by its parameter, which
// greys and hides with it; its columns are its cells.
GroupPanel& addGroupPanel(PageController& controller, CompositeWidget& into, StructurePage& page,
                          Parameter* parameter, const std::string& url) {
  auto panel = std::make_unique<ParamMenuPanel>(nullptr, controller.context, parameter, 0, url,
                                                false, 0, &page);
  return place(controller, into, std::move(panel));
}

void buildColumns(PageBuildContext& context, const MenuRecord& menu, GroupPanel& panel,
                  const CellOptions& options) {
  for (const auto& column : menu.columns) buildMenuColumn(context, *column, panel, options);
  // Runs after the loop, so that all the columns' cells are already in the panel.
  if (menu.fullHeight) panel.finishCells();
}

bool isWidgetEntry(const MenuEntryRecord& entry) { return entry.widget != nullptr; }

// The page's title in the shell's text colour.
CaptionPanel& addTitlePanel(PageController& controller, StructurePage& page, Parameter* parameter) {
  CaptionPanel& title = *createPageTitlePanel(page, parameter);
  title.caption.setStyle(&controller.textStyle);
  return title;
}

// A page that only groups others: its title and a link to each of them, so
// that opening it shows where to go on. The title stands in the index, the
// page's own title panel stays unmade: the index is no content of the page
// (its availability still follows its pages').
void addSubPageIndex(PageController& controller, StructurePage& page, Parameter* parameter,
                     const std::vector<StructurePage*>& subs) {
  auto& index = place(controller, page, std::make_unique<PageIndex>(controller.context));
  auto& title = place(controller, static_cast<CompositeWidget&>(index),
                      std::make_unique<CaptionPanel>(controller.context, &page, parameter, 1));
  title.caption.setStyle(&controller.textStyle);
  // The list holds only sub-pages that were really built: of three records with one unresolved,
  // the index gets two links, in document order.
  for (StructurePage* sub : subs) index.addLink(*sub);
  page.subPageIndex = &index;
  page.updateEmptyFlags();
}

}  // namespace

// An id of -1, a session that is null, a session without a model and an id the model does not know
// all end in null. Callers therefore need one test, and those that must tell "left out on purpose"
// from "not found" look at the id themselves, as buildSection does.
Parameter* resolveRef(const PageBuildContext& context, const ParamRef& ref) {
  if (ref.id == -1) return nullptr;
  InstanceSession* session =
      ref.instanceSelector != 0 ? context.shownInstance : context.mainInstance;
  Model* model = session != nullptr ? session->getModel() : nullptr;
  return model != nullptr ? model->getParam(ref.id) : nullptr;
}

// A page that is not built takes its whole subtree with it. The page is registered with the
// navigator before its sub-pages are visited, because addNavigatorPage reads the parent's url, top
// page and bar location when it adds a child.
StructurePage* buildPage(PageBuildContext& context, const PageRecord& page, StructurePage* parent) {
  if (page.page.id == -1 || page.page.id == kInstancesPageId) return nullptr;
  Parameter* parameter = resolveRef(context, page.page);
  if (parameter == nullptr) return nullptr;
  PageController& controller = *context.controller;
  StructurePage* shell = controller.addNavigatorPage(parameter, parent, page.url, page.navigation);

  if (page.hasOnLoadTrigger) {
    Parameter* trigger = resolveRef(context, page.onLoadTrigger);
    // Only a button can be a trigger. One of another kind, or one that does not resolve, is
    // dropped and the page is built without it; a button already in the list is not entered twice.
    if (trigger != nullptr && trigger->kind == TYPE_BUTTON &&
        std::find(shell->onLoadTriggers.begin(), shell->onLoadTriggers.end(), trigger) ==
            shell->onLoadTriggers.end())
      shell->onLoadTriggers.push_back(trigger);
  }
  // Children are added in the order they are built, so the meter bar comes before the title and
  // the title before the sections.
  if (!page.meterBarMenus.empty()) {
    auto& bar =
        place(controller, *shell, std::make_unique<MeterBarPanel>(controller.context, false));
    shell->meterBar = &bar;
    for (const auto& menu : page.meterBarMenus) buildMeterBarMenu(context, *menu, bar, *shell);
    shell->installMeterBarDrag();
  }
  if (page.title != nullptr) {
    CaptionPanel& title = addTitlePanel(controller, *shell, parameter);
    buildTitleRow(context, *page.title, title.row, 0);
  }
  // Sub-pages come before the page's own sections because the choice of an index depends on how
  // many of them were built. They are pages of the navigator, not children of this one, so this
  // does not affect the order of the page's content.
  std::vector<StructurePage*> subs;
  for (const auto& sub : page.subPages)
    if (StructurePage* built = buildPage(context, *sub, shell)) subs.push_back(built);
  if (page.sections.empty() && page.title == nullptr && page.meterBarMenus.empty() && !subs.empty())
    addSubPageIndex(controller, *shell, parameter, subs);
  // A first section with a caption of its own already names the page.
  if (!page.sections.empty()) shell->firstHasTitle = page.sections.front()->section.id != -1;
  // The page is passed twice: once as the owner the panels refer to, once as the container the
  // section's box goes into. A toggle page passes two different widgets here.
  for (const auto& section : page.sections) buildSection(context, *section, *shell, *shell);
  shell->updateTitleState();
  shell->applyTopBarLayout();
  return shell;
}

void buildMeterBarMenu(PageBuildContext& context, const MenuRecord& menu, CompositeWidget& bar,
                       StructurePage& page) {
  Parameter* parameter = resolveRef(context, menu.menu);
  if (parameter == nullptr) return;
  // A meter bar owns its menus and shows its message when none is shown.
  auto* meterBar = dynamic_cast<MeterBarPanel*>(&bar);
  GroupPanel& panel =
      meterBar != nullptr
          ? *meterBar->addMenu(std::make_unique<ParamMenuPanel>(
                nullptr, context.controller->context, parameter, 0, menu.url, false, 0, &page))
          : addGroupPanel(*context.controller, bar, page, parameter, menu.url);
  // The compact flag follows the page, so buildAllPages has to mark the meter page before it
  // builds that page's bars.
  CellOptions options;
  options.variant = 1;
  options.compact = page.meterPage;
  buildColumns(context, menu, panel, options);
}

void buildSection(PageBuildContext& context, const SectionRecord& section, StructurePage& page,
                  CompositeWidget& into) {
  PageController& controller = *context.controller;
  Parameter* parameter = resolveRef(context, section.section);
  // Two cases leave the parameter null. With id -1 the section is meant to have no caption and its
  // items are still built; with any other id the reference did not resolve, and the section is
  // left out before its box is added.
  if (section.section.id != -1 && parameter == nullptr) return;
  BoxLayout& container = addBox(controller, into, 1);
  if (parameter != nullptr) {
    BoxLayout& captionRow = addBox(controller, container, 0);
    controller.createCaptionPanel(captionRow, parameter);
    // The role cells sit in the caption's row, so a section without a caption gets none, even if
    // its record has a title.
    if (section.title != nullptr) buildTitleRow(context, *section.title, captionRow, 0);
  }
  const CellOptions options;
  for (const auto& item : section.items) {
    if (item->menu != nullptr) {
      Parameter* menu = resolveRef(context, item->menu->menu);
      if (menu == nullptr) continue;
      GroupPanel& panel = addGroupPanel(controller, container, page, menu, item->menu->url);
      buildColumns(context, *item->menu, panel, options);
    } else if (item->controlGroup != nullptr) {
      const ControlGroupRecord& group = *item->controlGroup;
      Parameter* head = resolveRef(context, group.controlGroup);
      if (head == nullptr) continue;
      // One tab per menu over the tab's own menu panel; the complement's
      // column is always shown below them.
      auto& panel = place(controller, container,
                          std::make_unique<ControlGroupPanel>(controller.context, head));
      if (group.hasLabels)
        for (const ParamRef& label : group.labels) panel.addLabel(resolveRef(context, label));
      for (const auto& tab : group.menus) {
        Parameter* menu = resolveRef(context, tab->menu);
        if (menu == nullptr) continue;
        buildColumns(context, *tab, panel.addTab(menu, tab->url, tab->advanced).menu, options);
      }
      if (group.complement != nullptr)
        buildMenuColumn(context, *group.complement, panel.setComplement(nullptr), options);
    } else if (item->listGroup != nullptr) {
      const ListGroupRecord& list = *item->listGroup;
      // Null for anything but a list manager.
      std::unique_ptr<ListGroupPanel> made =
          ListGroupPanel::create(nullptr, controller.context, resolveRef(context, list.menu),
                                 list.rowCount, list.advanced, &page);
      // Tested before placing, since place would hand the null to the controller and then use it.
      if (made == nullptr) continue;
      GroupPanel& panel = place(controller, container, std::move(made));
      buildColumns(context, list, panel, options);
    }
  }
}

void buildMenuColumn(PageBuildContext& context, const MenuColumnRecord& column, GroupPanel& panel,
                     const CellOptions& options) {
  // A header that does not resolve costs the column only its heading: the cell is still added and
  // filled, unlike a section or menu, which is dropped whole.
  Parameter* header = column.hasHeader ? resolveRef(context, column.header) : nullptr;
  GroupCell* cell = panel.addCell(column.advanced, header != nullptr, header);
  cell->updateVisibility();
  for (const auto& entry : column.entries) buildMenuEntry(context, *entry, *cell, options);
}

// The options come by value, so a companion or compact flag set here reaches this entry and those
// nested in it, but not the next entry of the column.
void buildMenuEntry(PageBuildContext& context, const MenuEntryRecord& entry, GroupCell& container,
                    CellOptions options) {
  PageController& controller = *context.controller;
  if (entry.widget != nullptr) {
    buildMenuWidget(context, *entry.widget, container, options);
    return;
  }
  if (entry.group != nullptr) {
    const GroupRecord& group = *entry.group;
    const auto& entries = group.entries;
    if (group.style == "scaled") {
      // The first widget scaled by the second, which gets no cell.
      if (entries.size() != 2 || !isWidgetEntry(*entries[0]) || !isWidgetEntry(*entries[1]) ||
          entries[1]->widget->ref.id == -1)
        return;
      // With entries A and B, only A gets a cell and B's parameter becomes its companion. If B
      // does not resolve, A is still built, with a null companion.
      options.companion = resolveRef(context, entries[1]->widget->ref);
      buildMenuWidget(context, *entries[0]->widget, container, options);
      return;
    }
    // A "simple" group may have any number of entries, every other style needs exactly two. The
    // checkbox branch below relies on this when it indexes entries 0 and 1.
    if (group.style != "simple" && entries.size() != 2) return;
    auto owned = std::make_unique<GroupCell>(controller.context, container.panel, group.advanced,
                                             group.style == "headphone" ? 1 : 0);
    // The cell is handed over before it is filled, so panels nested in it are newer and are
    // destroyed first.
    GroupCell* items = controller.ownPanel(std::move(owned));
    items->setDistribution(kFromStart);
    container.addControl(items, group.advanced, nullptr, 1.0f);
    items->updateVisibility();
    // The first entry's parameter becomes the companion of the second. If the second is itself a
    // simple group, the companion passes on to each of its entries. A first entry that is not a
    // widget is not built, and the companion is then null.
    if (group.style == "checkbox") {
      Parameter* first = nullptr;
      const uint8_t compact = options.compact;
      if (isWidgetEntry(*entries[0])) {
        options.compact = 1;
        first = buildMenuWidget(context, *entries[0]->widget, *items, options);
      }
      // A status light governs nothing.
      if (first != nullptr && bool_item::asBool(first) != nullptr && bool_item::style(first) == 2)
        first = nullptr;
      // Only the first cell is forced compact; the second gets back the value the caller passed
      // in.
      options.compact = compact;
      options.companion = first;
      buildMenuEntry(context, *entries[1], *items, options);
      return;
    }
    for (const auto& inner : entries) buildMenuEntry(context, *inner, *items, options);
    return;
  }
  if (entry.togglePage != nullptr) {
    const TogglePageRecord& toggle = *entry.togglePage;
    Parameter* parameter = resolveRef(context, toggle.ref);
    if (parameter == nullptr || toggle.title.id == -1) return;
    Parameter* title = resolveRef(context, toggle.title);
    // The toggle page's sections in a column of the cell, under its title.
    auto owned =
        std::make_unique<GroupCell>(controller.context, container.panel, toggle.advanced, 1);
    GroupCell* column = controller.ownPanel(std::move(owned));
    column->setDistribution(kFromStart);
    container.addControl(column, toggle.advanced, parameter, 1.0f);
    column->updateVisibility();
    // A title of id -1 has already ended the entry above; a title that has an id but does not
    // resolve falls back to the toggle's own parameter as the caption.
    controller.createCaptionPanel(*column, title != nullptr ? title : parameter);
    auto* host = static_cast<StructurePage*>(
        container.panel.owner == nullptr ? nullptr
                                         : dynamic_cast<StructurePage*>(container.panel.owner));
    // Sections need a structure page for their panels to refer to, and it is reached through the
    // owner of the surrounding panel. Without one the column keeps its caption and gets no
    // sections.
    if (host == nullptr) return;
    for (const auto& section : toggle.sections) buildSection(context, *section, *host, *column);
  }
}

namespace {

// An entry whose text the encoder does not send as typed says what goes on
// air, so nobody types a paragraph expecting it whole on the receivers.
const char* onAirNote(const Parameter& parameter) {
  if (parameter.id == NOSAVEPARAM_RdsRadioText)
    return "On air, each line is sent as its own RadioText, 64 characters at a time (a longer "
           "line is split), each for about 10 seconds.";
  return nullptr;
}

}  // namespace

// The parameter is returned even without a cell because a checkbox group uses it as the companion
// of its second entry.
Parameter* buildMenuWidget(PageBuildContext& context, const WidgetRef& widget, GroupCell& container,
                           CellOptions& options) {
  PageController& controller = *context.controller;
  // Tested before resolving, as resolveRef gives null for -1 too: id -1 leaves a gap in the
  // column, while an unknown id leaves nothing.
  if (widget.ref.id == -1) {
    container.addControl(controller.createSpacerCell(), widget.advanced, nullptr, options.weight);
    return nullptr;
  }
  Parameter* parameter = resolveRef(context, widget.ref);
  if (parameter == nullptr) return nullptr;
  WidgetOptions look;
  if (!widget.iconSpec.empty()) {
    IconSpec icon;
    parseIconSpec(icon, widget.iconSpec, options.textStyle);
    look.hasIcon = icon.found;
    // A negative slot means the specification chose no face, and the default one stays.
    if (icon.fontSlot >= 0) look.iconFace = icon.fontSlot;
    look.iconCode = static_cast<char32_t>(icon.codePoint);
  }
  look.sizePolicy = widget.sizePolicy;
  look.mono = widget.mono ? 1 : 0;
  // createWidgetCell writes into the cell options it is given. A weight of -1 comes back as 0, for
  // example, and the control is added with 0, while the caller's options keep -1 for the next
  // entry of a checkbox group.
  CellOptions cell = options;
  Widget* made = controller.createWidgetCell(parameter, cell, look);
  if (made != nullptr) {
    container.addControl(made, widget.advanced, parameter, cell.weight);
    made->updateVisibility();
    if (const char* note = onAirNote(*parameter)) {
      Widget* text = controller.createNoteCell(note);
      // The note is added under the same parameter and advanced flag as the control it explains.
      container.addControl(text, widget.advanced, parameter, cell.weight);
      text->updateVisibility();
    }
  }
  return parameter;
}

void buildTitleRow(PageBuildContext& context, const TitleContents& title,
                   CompositeWidget& captionRow, int32_t /*pageValue*/) {
  // The positions match kRoleGlyphs: index 1, the location widget, takes 0xF3C5. A missing role is
  // skipped without moving the others to another glyph.
  const WidgetRef* roles[4] = {title.onWidget.get(), title.locWidget.get(), title.diffWidget.get(),
                               title.hearWidget.get()};
  for (int i = 0; i < 4; ++i) {
    if (roles[i] == nullptr) continue;
    Parameter* parameter = resolveRef(context, roles[i]->ref);
    if (parameter == nullptr) continue;
    // Both option sets are made anew for each role, since createWidgetCell may change either of
    // them.
    CellOptions cell;
    WidgetOptions look;
    look.hasIcon = 1;
    look.iconCode = kRoleGlyphs[i];
    Widget* made = context.controller->createWidgetCell(parameter, cell, look);
    if (made == nullptr) continue;
    captionRow.addChild(made);
    made->updateVisibility();
  }
}

void buildAllPages(PageBuildContext& context, const InterfaceStructure& structure) {
  PageController& controller = *context.controller;
  if (const MeterPageRecord* meter = structure.meterPage.get()) {
    Parameter* parameter = meter->page.id != -1 ? resolveRef(context, meter->page) : nullptr;
    // If the meter page does not resolve, only that page is left out; the others and the top bar
    // are still built.
    if (parameter != nullptr) {
      StructurePage* shell =
          controller.addNavigatorPage(parameter, nullptr, meter->url, meter->navigation);
      shell->meterPage = 1;
      if (meter->showPageTitle) addTitlePanel(controller, *shell, parameter);
      for (const auto& bar : meter->meterBars) {
        // A bar that announces a title but gives it id -1 is skipped, while a bar that announces
        // none is built.
        if (bar->hasTitle && bar->title.id == -1) continue;
        auto& box =
            place(controller, *shell, std::make_unique<MeterBarPanel>(controller.context, true));
        for (const auto& menu : bar->menus) buildMeterBarMenu(context, *menu, box, *shell);
      }
      if (!meter->meterBars.empty()) shell->firstHasTitle = meter->meterBars.front()->hasTitle;
      shell->updateTitleState();
    }
  }
  // Navigation items are added as each page is built, so document order is also the order within
  // each bar, with the meter page ahead.
  for (const auto& page : structure.pages) buildPage(context, *page, nullptr);
  // Must stay last: it picks the start page from the pages built so far, and gives a place over
  // the pages to questions and warnings that have no cell yet.
  controller.buildTopBar(0, 0);
}

}  // namespace quillon
