#pragma once

// The window's page tree as the interface structure document describes it:
// pages, sections, menus, columns, control and list groups, toggle pages
// and meter bars, each leaf a reference to a parameter. The page builder
// walks these records; they never name widget classes (a parameter's kind
// decides its widget).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gui/text/navigation_options.h"

namespace quillon {

// [id, instance selector]: selector 0 is the main instance, any other value
// the instance the window shows; id -1 names no parameter.
struct ParamRef {
  int32_t id = -1;
  int16_t instanceSelector = -1;
};

struct WidgetRef {
  ParamRef ref;
  bool advanced = false;
  std::string iconSpec;    // decoded when the cell is built
  int32_t sizePolicy = 0;  // 0 not given, 1 "fixed", 2 any other text
  bool mono = false;
};

struct TitleContents {
  std::unique_ptr<WidgetRef> onWidget;
  std::unique_ptr<WidgetRef> locWidget;
  std::unique_ptr<WidgetRef> diffWidget;
  std::unique_ptr<WidgetRef> hearWidget;
};

struct GroupRecord;
struct TogglePageRecord;

// At most one of the three is set; an element that is not an object gives
// an entry with none.
struct MenuEntryRecord {
  std::unique_ptr<WidgetRef> widget;
  std::unique_ptr<GroupRecord> group;
  std::unique_ptr<TogglePageRecord> togglePage;
  MenuEntryRecord();
  ~MenuEntryRecord();
};

struct MenuColumnRecord {
  bool advanced = false;
  bool hasHeader = false;
  ParamRef header;
  std::vector<std::unique_ptr<MenuEntryRecord>> entries;
};

struct GroupRecord {
  bool advanced = false;
  std::string style = "simple";
  std::vector<std::unique_ptr<MenuEntryRecord>> entries;
};

struct MenuRecord {
  ParamRef menu;
  std::string url;
  bool advanced = false;
  bool fullHeight = false;
  std::vector<std::unique_ptr<MenuColumnRecord>> columns;
  virtual ~MenuRecord() = default;
};

// A grid: `menu` holds the group's reference, `columns` its columns.
struct ListGroupRecord : MenuRecord {
  int32_t rowCount = 0;
  bool hasLabels = false;
  ParamRef labelsHeader;
  std::vector<ParamRef> labels;
};

struct ControlGroupRecord {
  ParamRef controlGroup;
  bool hasLabels = false;
  ParamRef labelsHeader;
  std::vector<ParamRef> labels;
  std::vector<std::unique_ptr<MenuRecord>> menus;  // one tab each
  std::unique_ptr<MenuColumnRecord> complement;
};

struct SectionItem {
  std::unique_ptr<MenuRecord> menu;
  std::unique_ptr<ControlGroupRecord> controlGroup;
  std::unique_ptr<ListGroupRecord> listGroup;
};

struct SectionRecord {
  ParamRef section;
  std::unique_ptr<TitleContents> title;
  std::vector<std::unique_ptr<SectionItem>> items;
};

struct TogglePageRecord {
  ParamRef ref;
  bool advanced = false;
  ParamRef title;  // the toggle page's own reference unless given
  std::unique_ptr<TitleContents> titleContents;
  std::vector<std::unique_ptr<SectionRecord>> sections;
};

struct PageRecord {
  ParamRef page;
  std::string url;  // the page's path segment under its parent
  NavigationOptions navigation;
  bool hasOnLoadTrigger = false;
  ParamRef onLoadTrigger;
  std::vector<std::unique_ptr<MenuRecord>> meterBarMenus;
  std::unique_ptr<TitleContents> title;
  std::vector<std::unique_ptr<PageRecord>> subPages;
  std::vector<std::unique_ptr<SectionRecord>> sections;
};

struct MeterBarRecord {
  bool hasTitle = false;
  ParamRef title;
  std::vector<std::unique_ptr<MenuRecord>> menus;
};

struct MeterPageRecord {
  ParamRef page;
  std::string url;
  NavigationOptions navigation;
  bool showPageTitle = false;
  std::vector<std::unique_ptr<MeterBarRecord>> meterBars;
};

struct InterfaceStructure {
  std::unique_ptr<MeterPageRecord> meterPage;
  std::vector<std::unique_ptr<PageRecord>> pages;
};

// Nesting and size beyond these are refused as malformed (an empty
// structure) rather than walked: the readers recurse with the document.
constexpr int kStructureMaxDepth = 64;
constexpr int64_t kStructureMaxBytes = 16 * 1024 * 1024;

// Supplies the built-in text of a name, or an empty string for none.
using BuiltinStructureText = std::function<std::string(const std::string& name)>;

// A file of that name (relative to the working folder) wins over the
// built-in text; neither gives an empty structure. Malformed input is
// reported on standard error and gives an empty structure: never throws.
std::unique_ptr<InterfaceStructure> loadInterfaceStructure(
    const std::string& name, const BuiltinStructureText& builtin = {});

// The same from a document already in memory (the built-in path).
std::unique_ptr<InterfaceStructure> readInterfaceStructure(const std::string& text);

// The readers; each throws on malformed input (the loader reports it).
// They recurse with the document, whose depth the loader bounds first.
void readPage(PageRecord& record, const nlohmann::json& element);
void readMenu(MenuRecord& record, const nlohmann::json& element, int columnMode);
void readMenuColumn(MenuColumnRecord& record, const nlohmann::json& element, int columnMode);
void readMenuEntry(MenuEntryRecord& record, const nlohmann::json& element);
void readSection(SectionRecord& record, const nlohmann::json& element);
void readListGroup(ListGroupRecord& record, const nlohmann::json& element);
void readTitleContents(TitleContents& record, const nlohmann::json& element);

}  // namespace quillon
