/*
 * Turns the JSON text of an interface structure, taken from a file or from a supplied built-in
 * text, into a tree of records. Both entry points check the size and hand the text to
 * parseAndRead, which bounds the nesting while parsing and then walks the document with one reader
 * per kind of element. The readers call each other recursively and fill records their callers
 * created; malformed input makes them throw. parseAndRead catches what they throw, reports it on
 * standard error and returns an empty structure, so a caller gets either the whole tree or an
 * empty one.
 */
#include "gui/shell/interface_structure.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quillon {

// Defined here because the header only declares GroupRecord and TogglePageRecord ahead of this
// struct, and destroying its unique_ptrs needs the complete types.
MenuEntryRecord::MenuEntryRecord() = default;
MenuEntryRecord::~MenuEntryRecord() = default;

namespace {

using json = nlohmann::json;

// Malformed documents the JSON library itself does not object to: a missing
// required key, an element of the wrong kind, a document too deep or too
// large (reported as type errors), a reference too short or out of range.
struct StructureTypeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Kept apart from StructureTypeError so that parseAndRead can report it under the same heading as
// the library's own out_of_range.
struct StructureRangeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Returns the element itself, so that the check can stand inside a larger expression, as it does
// for the rows of a list group. `what` only goes into the message.
const json& requireObject(const json& element, const char* what) {
  if (!element.is_object()) {
    throw StructureTypeError(std::string(what) + " must be an object, but is " +
                             element.type_name());
  }
  return element;
}

// The result refers into the document, which must outlive it. A key whose value is null counts as
// present; what follows depends on the caller: a null list iterates as empty, while a null string
// makes get throw.
const json& required(const json& object, const char* key) {
  if (!object.is_object()) {
    throw StructureTypeError(std::string("an element holding \"") + key +
                             "\" must be an object, but is " + object.type_name());
  }
  const auto it = object.find(key);
  if (it == object.end()) throw StructureTypeError(std::string("missing key \"") + key + "\"");
  return *it;
}

// find gives end() for an element that is not an object, so such an element reads as having no
// optional keys instead of throwing.
const json* optional(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Cuts a JSON number down to a whole number in [low, high] or throws: 2.9 gives 2 and -3.7 gives
// -3. The bounds are compared as doubles, which hold the 32-bit and 16-bit limits passed by
// readRef exactly.
int64_t truncatedNumber(const json& value, int64_t low, int64_t high) {
  double number = 0.0;
  if (value.is_number_integer()) {
    // The parser stores integers without a minus sign as unsigned. Comparing before the cast keeps
    // huge values from turning negative: 18446744073709551615 is refused here instead of becoming
    // -1. Checking only `high` is enough because readRef passes lows below zero.
    if (value.is_number_unsigned()) {
      const auto u = value.get<uint64_t>();
      if (u > static_cast<uint64_t>(high)) throw StructureRangeError("reference out of range");
      return static_cast<int64_t>(u);
    }
    number = static_cast<double>(value.get<int64_t>());
  } else {
    number = std::trunc(value.get<double>());
  }
  // Written as a negation so that a NaN, for which both comparisons are false, would be refused
  // too; the cast below is defined only for numbers that fit. With the 16-bit limits, -32768.9 has
  // already become -32768 and passes, while -32769 throws.
  if (!(number >= static_cast<double>(low) && number <= static_cast<double>(high))) {
    throw StructureRangeError("reference out of range");
  }
  return static_cast<int64_t>(number);
}

// Reads [id, instance] and ignores further elements. The instance may also be a boolean: [120,
// true] gives selector 1, [120, false] gives 0, and [120, 2.5] gives 2. The id has no such form,
// so [true, 0] is a type error.
ParamRef readRef(const json& value) {
  if (!value.is_array()) {
    throw StructureTypeError(std::string("a reference must be an array, but is ") +
                             value.type_name());
  }
  // Must come before the indexing below: operator[] on a const array does not check its bounds.
  if (value.size() < 2) throw StructureRangeError("a reference needs an id and an instance");
  const json& id = value[0];
  const json& instance = value[1];
  if (!id.is_number()) {
    throw StructureTypeError(std::string("a reference's id must be a number, but is ") +
                             id.type_name());
  }
  ParamRef ref;
  ref.id = static_cast<int32_t>(truncatedNumber(id, std::numeric_limits<int32_t>::min(),
                                                std::numeric_limits<int32_t>::max()));
  if (instance.is_boolean()) {
    ref.instanceSelector = instance.get<bool>() ? 1 : 0;
  } else if (instance.is_number()) {
    ref.instanceSelector = static_cast<int16_t>(truncatedNumber(
        instance, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
  } else {
    throw StructureTypeError(std::string("a reference's instance must be a number, but is ") +
                             instance.type_name());
  }
  return ref;
}

// Only a missing key gives the fallback. A value of another kind, null included, makes get<bool>
// throw the library's type_error, and the whole document is refused.
bool readBool(const json& object, const char* key, bool fallback) {
  const json* value = optional(object, key);
  return value != nullptr ? value->get<bool>() : fallback;
}

// Null when the key is missing. Otherwise only `ref` is filled, and the other WidgetRef fields
// keep their defaults.
std::unique_ptr<WidgetRef> roleRef(const json& object, const char* key) {
  const json* value = optional(object, key);
  if (value == nullptr) return nullptr;
  auto role = std::make_unique<WidgetRef>();
  role->ref = readRef(*value);
  return role;
}

// An option object contributes just the first known key in the order tested here, so {"mono":
// true, "sizePolicy": "fixed"} sets the size policy and not `mono`. Several options therefore
// belong in several objects; their effects add up, and a later object overwrites the same field.
void readWidgetOptions(WidgetRef& widget, const json& list) {
  for (const json& option : list) {
    if (!option.is_object()) continue;
    if (const json* icon = optional(option, "renderAsIcon")) {
      widget.iconSpec = icon->get<std::string>();
    } else if (const json* policy = optional(option, "sizePolicy")) {
      widget.sizePolicy = policy->get<std::string>() == "fixed" ? 1 : 2;
    } else if (const json* mono = optional(option, "mono")) {
      widget.mono = mono->get<bool>();
    }
  }
}

// "controlGroupLabels" and "listGroupLabels": a header and a list of
// labelled widgets.
void readLabels(const json& labels, ParamRef& header, std::vector<ParamRef>& refs) {
  requireObject(labels, "a label list");
  header = readRef(required(labels, "header"));
  for (const json& label : required(labels, "labels")) {
    requireObject(label, "a label");
    refs.push_back(readRef(required(label, "widget")));
  }
}

// Elements without a "section" key are skipped. This function closes a cycle: a section holds
// menus, their entries hold toggle pages, and those hold sections again, so the recursion follows
// the document as deep as the limit set during parsing allows.
void readSections(std::vector<std::unique_ptr<SectionRecord>>& sections, const json& list) {
  for (const json& element : list) {
    if (!element.is_object() || !element.contains("section")) continue;
    auto section = std::make_unique<SectionRecord>();
    readSection(*section, element);
    sections.push_back(std::move(section));
  }
}

void readControlGroup(ControlGroupRecord& record, const json& element) {
  record.controlGroup = readRef(required(element, "controlGroup"));
  if (const json* labels = optional(element, "controlGroupLabels")) {
    record.hasLabels = true;
    readLabels(*labels, record.labelsHeader, record.labels);
  }
  for (const json& menuElement : required(element, "controlGroupContents")) {
    auto menu = std::make_unique<MenuRecord>();
    // Mode 1 makes "advanced" on a tab with its own "menuWidgets" mark the menu alone. The other
    // callers here pass 0, which marks the single column as well.
    readMenu(*menu, menuElement, 1);
    record.menus.push_back(std::move(menu));
  }
  if (const json* complement = optional(element, "controlGroupComplement")) {
    record.complement = std::make_unique<MenuColumnRecord>();
    readMenuColumn(*record.complement, *complement, 0);
  }
}

// Adds empty columns up to `index`: index 2 on an empty record creates columns 0, 1 and 2. Headers
// and cells can thus differ in number. The returned reference stays valid while more columns are
// added, because the vector holds pointers to them.
MenuColumnRecord& columnAt(ListGroupRecord& record, size_t index) {
  while (record.columns.size() <= index) {
    record.columns.push_back(std::make_unique<MenuColumnRecord>());
  }
  return *record.columns[index];
}

void readMeterPage(MeterPageRecord& record, const json& element) {
  requireObject(element, "the meter page");
  record.page = readRef(required(element, "page"));
  record.url = required(element, "url").get<std::string>();
  readNavigationOptions(record.navigation, element);
  // Set after the navigation options were read, so this value stands whatever the document says.
  record.navigation.home = 1;
  record.showPageTitle = readBool(element, "showPageTitle", false);
  for (const json& barElement : required(element, "meterBars")) {
    requireObject(barElement, "a meter bar");
    auto bar = std::make_unique<MeterBarRecord>();
    if (const json* title = optional(barElement, "title")) {
      bar->hasTitle = true;
      bar->title = readRef(*title);
    }
    for (const json& menuElement : required(barElement, "meterBarMenus")) {
      auto menu = std::make_unique<MenuRecord>();
      readMenu(*menu, menuElement, 0);
      bar->menus.push_back(std::move(menu));
    }
    record.meterBars.push_back(std::move(bar));
  }
}

void report(const char* heading, const char* description) {
  std::fprintf(stderr, "%s%s\n", heading, description);
  std::fflush(stderr);
}

// Parses and reads one document; every failure is reported here and gives
// the empty structure, so nothing of a partly read document escapes.
// `loadedFrom` names the file a parsed document came from.
std::unique_ptr<InterfaceStructure> parseAndRead(const std::string& text, const char* loadedFrom) {
  auto result = std::make_unique<InterfaceStructure>();
  try {
    // Refused while parsing, before any reader recurses into it.
    const json::parser_callback_t bound = [](int depth, json::parse_event_t, json&) {
      // This is no parse_error, so it passes the inner catch and is reported as a type error by
      // the outer handlers.
      if (depth > kStructureMaxDepth) throw StructureTypeError("the document is nested too deeply");
      return true;
    };
    json document;
    // Only syntax errors end here. A number too large for a double raises the library's
    // out_of_range instead and goes on to the outer handlers.
    try {
      document = json::parse(text, bound);
    } catch (const json::parse_error& e) {
      report("Error parsing structure file:\n", e.what());
      return std::make_unique<InterfaceStructure>();
    }
    // Printed once the syntax is known to be right but before the records are read, so a type or
    // range error may still follow this message.
    if (loadedFrom != nullptr) {
      std::fprintf(stderr, "Interface structure was loaded from %s\n", loadedFrom);
      std::fflush(stderr);
    }
    requireObject(document, "the document");
    auto structure = std::make_unique<InterfaceStructure>();
    if (const json* meter = optional(document, "meterPage")) {
      structure->meterPage = std::make_unique<MeterPageRecord>();
      readMeterPage(*structure->meterPage, *meter);
    }
    // "pages" is required even when a meter page is given. An empty list is accepted and gives a
    // structure without pages.
    for (const json& element : required(document, "pages")) {
      auto page = std::make_unique<PageRecord>();
      readPage(*page, element);
      structure->pages.push_back(std::move(page));
    }
    // Reached only when every reader returned. After a throw, `structure` is destroyed with all it
    // holds, and `result` is still the empty one made at the top.
    result = std::move(structure);
  } catch (const json::type_error& e) {
    report("Type error in structure file\n", e.what());
  } catch (const StructureTypeError& e) {
    report("Type error in structure file\n", e.what());
  } catch (const json::out_of_range& e) {
    report("Range error in structure file\n", e.what());
  } catch (const StructureRangeError& e) {
    report("Range error in structure file\n", e.what());
  } catch (const std::exception& e) {
    // This handler must stay last: the exceptions named above also derive from std::exception and
    // would otherwise be reported under this heading.
    report("Other error in structure file\n", e.what());
  }
  return result;
}

}  // namespace

// An element that is not an object leaves all four roles null. Sections, pages and toggle pages
// create the record before calling this, so a title of the wrong kind gives an empty record, while
// a missing title gives a null pointer.
void readTitleContents(TitleContents& record, const json& element) {
  if (!element.is_object()) return;
  record.onWidget = roleRef(element, "onWidget");
  record.locWidget = roleRef(element, "locWidget");
  record.diffWidget = roleRef(element, "diffWidget");
  record.hearWidget = roleRef(element, "hearWidget");
}

// The first key found decides the kind: "widget" before "group" before "togglePage". An object
// with none of them leaves the entry empty, just as a non-object does. A group reads its own
// entries through this function, so groups can be nested.
void readMenuEntry(MenuEntryRecord& record, const json& element) {
  if (!element.is_object()) return;
  if (const json* ref = optional(element, "widget")) {
    auto widget = std::make_unique<WidgetRef>();
    widget->ref = readRef(*ref);
    widget->advanced = readBool(element, "advanced", false);
    if (const json* options = optional(element, "widgetOptions"))
      readWidgetOptions(*widget, *options);
    record.widget = std::move(widget);
  } else if (const json* style = optional(element, "group")) {
    auto group = std::make_unique<GroupRecord>();
    group->style = style->get<std::string>();
    group->advanced = readBool(element, "advanced", false);
    for (const json& entryElement : required(element, "widgets")) {
      auto entry = std::make_unique<MenuEntryRecord>();
      readMenuEntry(*entry, entryElement);
      group->entries.push_back(std::move(entry));
    }
    record.group = std::move(group);
  } else if (const json* ref = optional(element, "togglePage")) {
    auto toggle = std::make_unique<TogglePageRecord>();
    toggle->ref = readRef(*ref);
    // The default title. It is replaced below only when "togglePageTitle" is given, which must
    // then hold a "title" reference.
    toggle->title = toggle->ref;
    toggle->advanced = readBool(element, "advanced", false);
    if (const json* title = optional(element, "togglePageTitle")) {
      requireObject(*title, "a toggle page title");
      toggle->title = readRef(required(*title, "title"));
      if (const json* contents = optional(*title, "titleContents")) {
        toggle->titleContents = std::make_unique<TitleContents>();
        readTitleContents(*toggle->titleContents, *contents);
      }
    }
    readSections(toggle->sections, required(element, "togglePageContents"));
    record.togglePage = std::move(toggle);
  }
}

// A columnMode other than 0 leaves `advanced` untouched, for elements whose flag belongs to the
// menu alone. "menuWidgets" is required, so each element of "menuColumns" needs one, even if it is
// empty.
void readMenuColumn(MenuColumnRecord& record, const json& element, int columnMode) {
  requireObject(element, "a menu column");
  if (columnMode == 0) record.advanced = readBool(element, "advanced", false);
  if (const json* header = optional(element, "columnHeader")) {
    record.hasHeader = true;
    record.header = readRef(*header);
  }
  for (const json& entryElement : required(element, "menuWidgets")) {
    auto entry = std::make_unique<MenuEntryRecord>();
    readMenuEntry(*entry, entryElement);
    record.entries.push_back(std::move(entry));
  }
}

void readMenu(MenuRecord& record, const json& element, int columnMode) {
  requireObject(element, "a menu");
  record.menu = readRef(required(element, "menu"));
  if (const json* url = optional(element, "url")) record.url = url->get<std::string>();
  record.advanced = readBool(element, "advanced", false);
  record.fullHeight = readBool(element, "fullHeight", false);
  // "menuWidgets" wins when "menuColumns" is given too. With neither, the menu is kept without any
  // column.
  if (element.contains("menuWidgets")) {
    // The menu is its own single column (with its "advanced" and header).
    auto column = std::make_unique<MenuColumnRecord>();
    readMenuColumn(*column, element, columnMode);
    record.columns.push_back(std::move(column));
  } else if (const json* columns = optional(element, "menuColumns")) {
    for (const json& columnElement : *columns) {
      auto column = std::make_unique<MenuColumnRecord>();
      readMenuColumn(*column, columnElement, 0);
      record.columns.push_back(std::move(column));
    }
  }
}

// Turns the document's rows into columns: cell i of a row is appended to column i. Rows of 3 and 2
// widgets give rowCount 2 and columns with 2, 2 and 1 entries, so a column may hold fewer entries
// than rowCount. Headers create columns as well; a fourth header over these rows leaves a column
// with a header and no entries.
void readListGroup(ListGroupRecord& record, const json& element) {
  requireObject(element, "a list group");
  record.menu = readRef(required(element, "listGroup"));
  record.advanced = readBool(element, "advanced", false);
  if (const json* labels = optional(element, "listGroupLabels")) {
    record.hasLabels = true;
    readLabels(*labels, record.labelsHeader, record.labels);
  }
  if (const json* headers = optional(element, "listGroupHeaders")) {
    if (!headers->is_array()) {
      throw StructureTypeError(std::string("\"listGroupHeaders\" must be an array, but is ") +
                               headers->type_name());
    }
    for (size_t i = 0; i < headers->size(); ++i) {
      const json& header = requireObject((*headers)[i], "a list group header");
      MenuColumnRecord& column = columnAt(record, i);
      column.hasHeader = true;
      column.header = readRef(required(header, "widget"));
      column.advanced = readBool(header, "advanced", false);
    }
  }
  const json& rows = required(element, "listGroupWidgets");
  record.rowCount = static_cast<int32_t>(rows.size());
  for (const json& row : rows) {
    const json& widgets = required(requireObject(row, "a list group row"), "widgets");
    if (!widgets.is_array()) {
      throw StructureTypeError(std::string("a row's \"widgets\" must be an array, but is ") +
                               widgets.type_name());
    }
    for (size_t i = 0; i < widgets.size(); ++i) {
      const json& widgetElement = widgets[i];
      MenuColumnRecord& column = columnAt(record, i);
      column.advanced = widgetElement.is_object() && readBool(widgetElement, "advanced", false);
      // A cell that is not an object still adds an empty entry, which keeps the following rows of
      // this column in step.
      auto entry = std::make_unique<MenuEntryRecord>();
      readMenuEntry(*entry, widgetElement);
      column.entries.push_back(std::move(entry));
    }
  }
}

void readSection(SectionRecord& record, const json& element) {
  requireObject(element, "a section");
  record.section = readRef(required(element, "section"));
  if (const json* title = optional(element, "sectionTitle")) {
    record.title = std::make_unique<TitleContents>();
    readTitleContents(*record.title, *title);
  }
  // An item is appended for each element, even for one that is no object or has no known key. All
  // three pointers are then null, and code that walks the items must allow for that.
  for (const json& itemElement : required(element, "sectionContents")) {
    auto item = std::make_unique<SectionItem>();
    if (itemElement.is_object()) {
      if (itemElement.contains("menu")) {
        item->menu = std::make_unique<MenuRecord>();
        readMenu(*item->menu, itemElement, 0);
      } else if (itemElement.contains("controlGroup")) {
        item->controlGroup = std::make_unique<ControlGroupRecord>();
        readControlGroup(*item->controlGroup, itemElement);
      } else if (itemElement.contains("listGroup")) {
        item->listGroup = std::make_unique<ListGroupRecord>();
        readListGroup(*item->listGroup, itemElement);
      }
    }
    record.items.push_back(std::move(item));
  }
}

// Sub-pages are read by this same function and can nest. Sections and sub-pages go into separate
// lists, each in document order, so the order between a section and a neighbouring page is not
// kept. Children of neither kind are skipped.
void readPage(PageRecord& record, const json& element) {
  requireObject(element, "a page");
  record.page = readRef(required(element, "page"));
  record.url = required(element, "url").get<std::string>();
  readNavigationOptions(record.navigation, element);
  if (const json* trigger = optional(element, "onLoadTrigger")) {
    record.hasOnLoadTrigger = true;
    record.onLoadTrigger = readRef(*trigger);
  }
  if (const json* bar = optional(element, "meterBar")) {
    requireObject(*bar, "a page's meter bar");
    for (const json& menuElement : required(*bar, "meterBarMenus")) {
      auto menu = std::make_unique<MenuRecord>();
      readMenu(*menu, menuElement, 0);
      record.meterBarMenus.push_back(std::move(menu));
    }
  }
  if (const json* title = optional(element, "pageTitle")) {
    record.title = std::make_unique<TitleContents>();
    readTitleContents(*record.title, *title);
  }
  if (const json* contents = optional(element, "pageContents")) {
    for (const json& child : *contents) {
      if (!child.is_object()) continue;
      if (child.contains("section")) {
        auto section = std::make_unique<SectionRecord>();
        readSection(*section, child);
        record.sections.push_back(std::move(section));
      } else if (child.contains("page")) {
        auto page = std::make_unique<PageRecord>();
        readPage(*page, child);
        record.subPages.push_back(std::move(page));
      }
    }
  }
}

// The size is checked before parsing, because the parsed document takes memory on top of the text.
// Exactly 16777216 bytes still pass.
std::unique_ptr<InterfaceStructure> readInterfaceStructure(const std::string& text) {
  if (static_cast<int64_t>(text.size()) > kStructureMaxBytes) {
    report("Type error in structure file\n", "the document is larger than 16 MB");
    return std::make_unique<InterfaceStructure>();
  }
  return parseAndRead(text, nullptr);
}

// Once stat finds the name, the file alone decides: when it is too large, unreadable or malformed,
// the result is empty and the built-in text is not tried.
std::unique_ptr<InterfaceStructure> loadInterfaceStructure(const std::string& name,
                                                           const BuiltinStructureText& builtin) {
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0) {
    if (info.st_size > kStructureMaxBytes) {
      report("Type error in structure file\n", "the document is larger than 16 MB");
      return std::make_unique<InterfaceStructure>();
    }
    // A file that cannot be opened or read parses as empty input: a parse
    // error.
    std::string text;
    if (FILE* file = std::fopen(name.c_str(), "rb")) {
      char chunk[65536];
      size_t got = 0;
      while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, got);
        // Checked again while reading, since a file can grow after stat, and a pipe delivers data
        // without announcing its size. The break leaves `text` over the limit by at most one chunk
        // of 65536 bytes, and the check after the loop then refuses it.
        if (static_cast<int64_t>(text.size()) > kStructureMaxBytes) break;
      }
      // Drops what was read before the error, so that a cut-off document is not parsed as if it
      // were complete.
      if (std::ferror(file)) text.clear();
      std::fclose(file);
    }
    if (static_cast<int64_t>(text.size()) > kStructureMaxBytes) {
      report("Type error in structure file\n", "the document is larger than 16 MB");
      return std::make_unique<InterfaceStructure>();
    }
    return parseAndRead(text, name.c_str());
  }
  if (builtin) {
    const std::string text = builtin(name);
    // Goes through readInterfaceStructure so that the size limit holds for built-in texts too.
    if (!text.empty()) return readInterfaceStructure(text);
  }
  return std::make_unique<InterfaceStructure>();
}

}  // namespace quillon
