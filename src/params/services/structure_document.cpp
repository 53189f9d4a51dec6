#include "params/services/structure_document.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "params/displays/meters.h"
#include "params/lists/list_manager.h"
#include "params/lists/pages.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/objects/text_params.h"
#include "params/tree/id_names.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

struct UiRow {
  int32_t id;
  const char* key;
  const char* value;
};

constexpr UiRow kUiRows[] = {
#include "params/tree/ui_table.inc"
};

// Fixed places of the structure the window's top bar and the browser's
// addresses rely on.
constexpr int32_t kTopLevel = 22112;       // ID_SUBLEVEL_QLX
constexpr int32_t kMeterPage = 24499;      // ID_GLOBAL_OVERVIEW
constexpr int32_t kMeterBarTitle = 22111;  // ID_SUBLEVEL_SOUNDCARDS_IO
constexpr int32_t kMeterBarFirst = 22320;  // ID_OPEN_IO_IN_SC
constexpr int32_t kHomePage = 23044;       // ID_SUBLEVEL_QUICKADJUST

const char* annotation(int32_t id, const char* key) {
  for (const UiRow& r : kUiRows)
    if (r.id == id && std::strcmp(r.key, key) == 0) return r.value;
  return nullptr;
}

nlohmann::json ref(int32_t id, int32_t selector) { return nlohmann::json::array({id, selector}); }

// The lower-case identifier text after its kind prefix: ID_SUBLEVEL_IO -> "io".
std::string idSegment(int32_t id) {
  std::string name = paramIdNameNoNone(id);
  for (const char* prefix : {"ID_SUBLEVEL_", "ID_OPEN_", "ID_"}) {
    const size_t n = std::strlen(prefix);
    if (name.compare(0, n, prefix) == 0) {
      name.erase(0, n);
      break;
    }
  }
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string childUrl(const std::string& parent, int32_t id) {
  if (const char* given = annotation(id, "url")) return given;
  return (parent == "/" ? std::string() : parent) + "/" + idSegment(id);
}

nlohmann::json navigationOptions(int32_t id, bool home) {
  nlohmann::json options = nlohmann::json::array();
  if (const char* place = annotation(id, "topbar")) options.push_back({{"topBarLocation", place}});
  if (const char* force = annotation(id, "forceToTopBar"))
    options.push_back({{"forceToTopBar", std::strcmp(force, "true") == 0}});
  if (const char* icon = annotation(id, "icon")) options.push_back({{"renderAsIcon", icon}});
  if (const char* text = annotation(id, "renderAsText"))
    options.push_back({{"renderAsText", std::strcmp(text, "true") == 0}});
  if (home) options.push_back({{"isHomepage", true}});
  return options;
}

bool flag(int32_t id, const char* key) {
  const char* v = annotation(id, key);
  return v != nullptr && std::strcmp(v, "true") == 0;
}

std::string nameOf(Parameter* p) {
  const char* n = p->name();
  return n != nullptr ? n : "";
}

struct OpenPage {
  nlohmann::json page;
  int32_t level;
  int32_t selector;
  bool hidden;  // not a navigator page: kept out of "pages"
};

// The level meters and gain-reduction readouts the meter bar shows. A
// readout of no span (a filler that registers a scale from 0 to 0) has no
// numbers and no bar to draw: in a row it would only keep the row's caption
// shown, over nothing, while the stage's own readout and bars are hidden.
bool isMeter(const Parameter* p) {
  if (const auto* readout = dynamic_cast<const PDisplayDbs*>(p)) return readout->scale.range != 0;
  return p->kind == TYPE_DISPLAYONE || p->kind == TYPE_DISPLAYTWO;
}

// The meter bar's readouts are bare scales: each stage's row draws the
// stage's own gain bars on its readout's scale ("scaled" groups of bar and
// readout), so that the row moves with the stage. A run of `count` bars
// with consecutive ids from `firstBar`; a bar that is not available (its
// stage off, a band the stage does not have) hides as on its own page.
struct ScaledBars {
  int32_t scale;
  int32_t firstBar;
  int32_t count;
};
constexpr ScaledBars kScaledBars[] = {
    {PARAM_NoiseGate_Display_DBS, PARAM_NoiseGate_OutBar_Band1, 7},
    {PARAM_NCME_Display_DBS, ID_NCME_OutBar_band0, 10},
    // The first AGC bar is the legacy AGC's first band, and the pre-AGC's
    // gain under the newer AGC types, whose pre-AGC readout the legacy type
    // hides: it stands with the band bars on the band readout (the same
    // scale), so no bar is ever drawn above numbers that are not shown.
    {PARAM_AGC_Display_DBS2, ID_Agc_OutBarX_Pre, 1},
    {PARAM_AGC_Display_DBS2, ID_Agc_OutBarX_1, 2},  // bars 1 and 2
    {PARAM_AGC_Display_DBS2, ID_Agc_OutBarX_3, 2},  // bars 3 and 4
    {PARAM_AGC_Wideband_Display_DBS, ID_Agc_OutBar_S, 1},
    {PARAM_AGCCOMP_Display_DBS, ID_Singleband1_OutBar, 1},
    {PARAM_AGCCOMP_Display_DBS, ID_Singleband1_OutBar2, 1},
    {PARAM_NCME_BASS_Display_DBS, ID_NCME_BASS_OutBar_band0, 10},
    {PARAM_MBOLD_Display_DBS, ID_Multiband_OutBar_Band1, 10},
    {PARAM_MULTIBAND3_Display_DBS, ID_Multiband3_OutBar_band0, 10},
    // The bass equaliser's bars again, on its readout after multiband 1.
    {PARAM_NCME_BASS_Display_DBS_1, ID_NCME_BASS_OutBar_band0, 10},
    {PARAM_MULTIBAND5_Display_DBS, ID_Multiband5_OutBar_band0, 10},
    {PARAM_CLIP_BC_Display_DBS3_1, OUTPUT_BASSCLIPPER, 1},
    {PARAM_SBOLD_Display_DBS, ID_Singleband_OutBar2, 1},
    {PARAM_SBNEW_Display_DBS, ID_Singleband2_OutBar, 1},
    {PARAM_SBNEW_Display_DBS, ID_Singleband_OutBar3, 1},
    {PARAM_CLIP_BC_Display_DBS3, OUTPUT_BASSCLIPPER, 1},
    {PARAM_CLIP_Display_DBS, ID_Loudness_OutBar, 1},
};

// A readout's entries in the meter bar: the readout (the row's scale
// numbers: the meter page draws its bars compact, without numbers of their
// own), then a scaled group per bar of its stage that the model holds.
nlohmann::json meterBarEntries(Model& model, Parameter* readout, int32_t sel) {
  nlohmann::json entries = nlohmann::json::array({{{"widget", ref(readout->id, sel)}}});
  if (readout->kind == TYPE_DISPLAYDBS)
    for (const ScaledBars& bars : kScaledBars) {
      if (bars.scale != readout->id) continue;
      for (int32_t k = 0; k < bars.count; ++k) {
        Parameter* bar = model.getParam(bars.firstBar + k);
        if (bar == nullptr || (bar->kind != TYPE_DISPLAYONE && bar->kind != TYPE_DISPLAYTWO))
          continue;
        entries.push_back(
            {{"group", "scaled"},
             {"widgets", nlohmann::json::array({{{"widget", ref(bar->id, sel)}},
                                                {{"widget", ref(readout->id, sel)}}})}});
      }
    }
  return entries;
}

nlohmann::json emptyPage(int32_t id, int32_t sel, const std::string& url, const std::string& name,
                         int32_t level) {
  nlohmann::json page = {{"page", ref(id, sel)}, {"url", url}, {"name", name}, {"level", level}};
  const nlohmann::json options = navigationOptions(id, id == kHomePage);
  if (!options.empty()) page["navigationOptions"] = options;
  // The items before the first group: a menu under the page's own reference.
  page["pageContents"] = nlohmann::json::array(
      {{{"section", ref(id, sel)},
        {"sectionContents", nlohmann::json::array({{{"menu", ref(id, sel)},
                                                    {"name", ""},
                                                    {"menuWidgets", nlohmann::json::array()}}})}}});
  return page;
}

// A list row item's settings key without its trailing number.
std::string keyStem(Parameter* p) {
  std::string key = p->key() != nullptr ? p->key() : "";
  while (!key.empty() &&
         (std::isdigit(static_cast<unsigned char>(key.back())) != 0 || key.back() == ' '))
    key.pop_back();
  return key;
}

// A list manager's items come one run per list entry, each item of a
// column registered at the id after its item in the row above. The rows
// start at the first item that has such a successor; items ahead of the
// first row (placeholders) lead it, in their registered order, which the
// browser's page reader keeps too.
nlohmann::json listRows(Model& model, const nlohmann::json& items) {
  std::vector<Parameter*> params;
  std::vector<std::string> stems;
  for (const auto& w : items) {
    params.push_back(model.getParam(w["widget"][0].get<int32_t>()));
    stems.push_back(params.back() != nullptr ? keyStem(params.back()) : "");
  }
  // Item `at` is item `lead` of the row `step` rows further down.
  auto below = [&](size_t lead, size_t at, int64_t step) {
    const Parameter* a = params[lead];
    const Parameter* b = params[at];
    return a != nullptr && b != nullptr && b->id == a->id + step && b->kind == a->kind &&
           stems[at] == stems[lead];
  };
  size_t first = items.size();
  for (size_t i = 0; i < items.size() && first == items.size(); ++i)
    for (size_t j = i + 1; j < items.size(); ++j)
      if (below(i, j, 1)) {
        first = i;
        break;
      }
  if (first == items.size()) return nlohmann::json::array({{{"widgets", items}}});
  std::vector<std::vector<size_t>> rowItems;
  for (size_t i = first; i < items.size(); ++i) {
    if (i == first || below(first, i, static_cast<int64_t>(rowItems.size())))
      rowItems.emplace_back();
    rowItems.back().push_back(i);
  }
  // The reader appends a row's i-th item to column i, so a row that lacks
  // an item of the first row (or the placeholders ahead of it) holds its
  // column open with a spacer; otherwise every later item of the row would
  // stand one column left, under another column's header.
  const std::vector<size_t>& lead = rowItems[0];
  auto sameColumn = [&](size_t a, size_t b) {
    return params[a] != nullptr && params[b] != nullptr && params[a]->kind == params[b]->kind &&
           stems[a] == stems[b];
  };
  nlohmann::json rows = nlohmann::json::array();
  for (size_t r = 0; r < rowItems.size(); ++r) {
    nlohmann::json widgets = nlohmann::json::array();
    for (size_t i = 0; i < first; ++i)
      widgets.push_back(r == 0 ? items[i] : nlohmann::json{{"widget", ref(-1, -1)}});
    size_t column = 0;
    for (size_t i : rowItems[r]) {
      size_t at = column;
      while (at < lead.size() && !sameColumn(lead[at], i)) ++at;
      if (at == lead.size()) at = column;  // no such column: keep the registered order
      for (; column < at; ++column) widgets.push_back({{"widget", ref(-1, -1)}});
      widgets.push_back(items[i]);
      ++column;
    }
    rows.push_back({{"widgets", std::move(widgets)}});
  }
  return rows;
}

// Splits the page's lists into their rows and drops the menus left
// empty (groups whose items live on sub-pages); a page with nothing of its
// own keeps no section.
void finishSection(Model& model, nlohmann::json& page) {
  nlohmann::json& section = page["pageContents"][0]["sectionContents"];
  nlohmann::json kept = nlohmann::json::array();
  for (auto& item : section) {
    if (item.contains("listGroup")) {
      nlohmann::json& rows = item["listGroupWidgets"];
      rows = listRows(model, rows[0]["widgets"]);
      if (rows[0]["widgets"].empty()) continue;
    } else if (item["menuWidgets"].empty()) {
      continue;
    }
    kept.push_back(std::move(item));
  }
  section = std::move(kept);
  if (section.empty()) page["pageContents"].erase(0);
}

// A menu of the page's own items, under the page's reference.
nlohmann::json pageMenu(const OpenPage& page) {
  return {{"menu", page.page["page"]}, {"name", ""}, {"menuWidgets", nlohmann::json::array()}};
}

bool sameCategories(const Parameter* a, const Parameter* b) {
  return a->visibilityMask == b->visibilityMask && a->editMask == b->editMask;
}

}  // namespace

bool isMenuPage(int32_t pageId) { return flag(pageId, "hidden"); }

std::vector<Parameter*> structureOrder(Model& model) {
  std::map<int32_t, std::vector<Parameter*>> placedAfter;
  std::set<int32_t> moved;
  for (const UiRow& r : kUiRows) {
    if (std::strcmp(r.key, "after") != 0) continue;
    Parameter* item = model.getParam(r.id);
    const int32_t anchor = std::atoi(r.value);
    if (item == nullptr || model.getParam(anchor) == nullptr || !moved.insert(r.id).second)
      continue;
    placedAfter[anchor].push_back(item);
  }
  std::vector<Parameter*> order;
  order.reserve(static_cast<size_t>(model.count()));
  std::set<int32_t> emitted;
  std::function<void(Parameter*)> emit = [&](Parameter* p) {
    if (!emitted.insert(p->id).second) return;  // a chain that leads back to itself
    order.push_back(p);
    if (auto it = placedAfter.find(p->id); it != placedAfter.end())
      for (Parameter* next : it->second) emit(next);
  };
  for (int32_t i = 0; i < model.count(); ++i) {
    Parameter* p = model.at(i);
    if (p->id < 0) {
      order.push_back(p);
    } else if (moved.count(p->id) == 0) {
      emit(p);
    }
  }
  // An item placed after itself, or in a loop of placements, is not lost.
  for (int32_t i = 0; i < model.count(); ++i)
    if (Parameter* p = model.at(i); p->id >= 0 && emitted.count(p->id) == 0) emit(p);
  return order;
}

int32_t structureDepth(const PSubLevel& page) {
  const char* given = annotation(page.id, "level");
  return given != nullptr ? std::atoi(given) : page.level;
}

nlohmann::json makeStructureDocument(Model& model) {
  nlohmann::json pages = nlohmann::json::array();
  nlohmann::json menuPages = nlohmann::json::array();  // pages outside the navigator
  std::vector<OpenPage> open;                          // the pages being filled, outermost first
  nlohmann::json* menus = nullptr;                     // the section contents of the innermost page
  nlohmann::json* widgets = nullptr;                   // where the next item goes
  std::list<nlohmann::json> lifted;  // groups shown as top-level pages of their own
  // While a lifted group's run lasts, the groups after it that the
  // registration gives its rights categories are its page's menus too
  // (the quick-adjust controls under "Quick Adjust"): a view granted only
  // that category sees them on that page.
  const Parameter* liftedHead = nullptr;
  // The meter bar: the groups of the page that holds its first menu, from
  // that menu on, with their meters; the meters of that page ahead of it
  // (the top bar's level meters) lead the first menu.
  nlohmann::json meterMenus = nlohmann::json::array();
  nlohmann::json earlyMeters = nlohmann::json::array();
  bool inMeterBar = false;

  // A finished page goes into its parent's contents, or to the top.
  auto close = [&]() {
    OpenPage done = std::move(open.back());
    open.pop_back();
    finishSection(model, done.page);
    if (!open.empty()) {
      open.back().page["pageContents"].push_back(std::move(done.page));
    } else {
      (done.hidden ? menuPages : pages).push_back(std::move(done.page));
    }
  };
  auto selector = [&]() { return open.empty() ? -1 : open.back().selector; };

  for (Parameter* p : structureOrder(model)) {
    if (p->id < 0 || p->kind == TYPE_BEGIN || p->id == kMeterPage) continue;
    if (liftedHead != nullptr && !sameCategories(p, liftedHead)) {
      liftedHead = nullptr;
      menus = open.empty() ? nullptr : &open.back().page["pageContents"][0]["sectionContents"];
      widgets = nullptr;
    }
    if (auto* sub = dynamic_cast<PSubLevel*>(p)) {
      const int32_t level = structureDepth(*sub);
      while (!open.empty() && open.back().level >= level) close();
      earlyMeters = nlohmann::json::array();
      inMeterBar = false;
      const bool hidden = flag(p->id, "hidden") || (!open.empty() && open.back().hidden);
      const char* given = annotation(p->id, "selector");
      const int32_t sel = given != nullptr ? std::atoi(given) : selector();
      const std::string parentUrl = open.empty() ? "" : open.back().page["url"].get<std::string>();
      open.push_back({emptyPage(p->id, sel, childUrl(parentUrl, p->id), nameOf(p), level), level,
                      sel, hidden});
      menus = &open.back().page["pageContents"][0]["sectionContents"];
      widgets = &(*menus)[0]["menuWidgets"];
      continue;
    }
    if (menus == nullptr) continue;
    const int32_t sel = selector();
    if (p->kind == TYPE_HR) {
      if (p->id == kMeterBarFirst) inMeterBar = true;
      if (inMeterBar) {
        nlohmann::json menu = {{"menu", ref(p->id, sel)}, {"name", nameOf(p)}};
        if (const char* url = annotation(p->id, "url")) menu["url"] = url;
        menu["menuWidgets"] =
            p->id == kMeterBarFirst ? std::move(earlyMeters) : nlohmann::json::array();
        meterMenus.push_back(std::move(menu));
      }
    } else if (isMeter(p)) {
      nlohmann::json& into = inMeterBar ? meterMenus.back()["menuWidgets"] : earlyMeters;
      for (auto& entry : meterBarEntries(model, p, sel)) into.push_back(std::move(entry));
    }
    if (p->kind == TYPE_HR && flag(p->id, "page")) {
      // A group of its own in the navigator: its items are the page's menu.
      lifted.push_back(emptyPage(p->id, sel, childUrl("", p->id), nameOf(p), 0));
      menus = &lifted.back()["pageContents"][0]["sectionContents"];
      widgets = &(*menus)[0]["menuWidgets"];
      liftedHead = p;
    } else if (p->kind == TYPE_HR) {
      const nlohmann::json& owner = liftedHead != nullptr ? lifted.back() : open.back().page;
      nlohmann::json menu = {{"menu", ref(p->id, sel)},
                             {"url", childUrl(owner["url"].get<std::string>(), p->id)},
                             {"name", nameOf(p)}};
      if (flag(p->id, "advanced")) menu["advanced"] = true;
      menu["menuWidgets"] = nlohmann::json::array();
      menus->push_back(std::move(menu));
      widgets = &menus->back()["menuWidgets"];
    } else if (p->kind == TYPE_LISTMANAGER) {
      // The rows follow the list manager up to the next group or page.
      menus->push_back(
          {{"listGroup", ref(p->id, sel)},
           {"name", nameOf(p)},
           {"listGroupWidgets", nlohmann::json::array({{{"widgets", nlohmann::json::array()}}})}});
      widgets = &menus->back()["listGroupWidgets"][0]["widgets"];
    } else {
      nlohmann::json widget = {{"widget", ref(p->id, sel)}};
      if (flag(p->id, "advanced")) widget["advanced"] = true;
      if (widgets == nullptr) {
        // The run of a lifted group ended inside a page's group: the rest
        // is the page's own.
        menus->push_back(pageMenu(open.back()));
        widgets = &menus->back()["menuWidgets"];
      }
      widgets->push_back(std::move(widget));
      if (flag(p->id, "listEnd") && menus->back().contains("listGroup")) {
        // The list's entries end here; what follows up to the next group
        // belongs to the page, not to a list row.
        menus->push_back(pageMenu(open.back()));
        widgets = &menus->back()["menuWidgets"];
      }
    }
  }
  while (!open.empty()) close();
  for (auto& page : lifted) finishSection(model, page);
  // Lifted groups lead the navigator, the home page first.
  for (auto it = lifted.rbegin(); it != lifted.rend(); ++it)
    if ((*it)["page"][0] != kHomePage) pages.insert(pages.begin(), std::move(*it));
  for (auto& page : lifted)
    if (!page.is_null() && page["page"][0] == kHomePage)
      pages.insert(pages.begin(), std::move(page));

  // The meter bar keeps its first menu (the top bar links it to the sound
  // card page) and the menus that hold a meter.
  nlohmann::json meterBarMenus = nlohmann::json::array();
  for (auto& menu : meterMenus)
    if (meterBarMenus.empty() || !menu["menuWidgets"].empty())
      meterBarMenus.push_back(std::move(menu));
  nlohmann::json meterPage = {
      {"page", ref(kMeterPage, -1)},
      {"url",
       annotation(kMeterPage, "url") != nullptr ? annotation(kMeterPage, "url") : "/overview"},
      {"navigationOptions", navigationOptions(kMeterPage, false)},
      {"meterBars", nlohmann::json::array({{{"title", ref(kMeterBarTitle, -1)},
                                            {"meterBarMenus", std::move(meterBarMenus)}}})}};

  // Password fields linked to a user name: the browser hashes with it.
  nlohmann::json passwords = nlohmann::json::object();
  for (int32_t i = 0; i < model.count(); ++i) {
    auto* text = dynamic_cast<PString*>(model.at(i));
    if (text != nullptr && text->linked != nullptr)
      passwords[std::to_string(text->id)] = text->linked->id;
  }
  return {{"top", ref(kTopLevel, -1)},
          {"url", "/top"},
          {"notificationWidgets", nlohmann::json::array()},
          {"meterPage", std::move(meterPage)},
          {"pages", std::move(pages)},
          {"menuPages", std::move(menuPages)},
          {"passwords", std::move(passwords)}};
}

namespace {

bool sees(Model& model, const nlohmann::json& r, uint32_t rights) {
  Parameter* p = model.getParam(r[0].get<int32_t>());
  return p != nullptr && (p->visibilityMask & rights) != 0;
}

// A widget entry the view sees; a group when the view sees all its widgets.
bool seesEntry(Model& model, const nlohmann::json& entry, uint32_t rights) {
  if (entry.contains("widget")) return sees(model, entry["widget"], rights);
  if (!entry.contains("widgets")) return false;
  for (const auto& inner : entry["widgets"])
    if (!seesEntry(model, inner, rights)) return false;
  return true;
}

nlohmann::json filterWidgets(Model& model, const nlohmann::json& list, uint32_t rights) {
  nlohmann::json kept = nlohmann::json::array();
  for (const auto& w : list)
    if (seesEntry(model, w, rights)) kept.push_back(w);
  return kept;
}

// Appends the share of `page` to `out`: the page when the view sees it,
// otherwise the visible pages below it in its place (a view may see a
// sub-page, such as the log-in page, of a page it does not see).
void filterPage(Model& model, const nlohmann::json& page, uint32_t rights, nlohmann::json* out) {
  nlohmann::json contents = nlohmann::json::array();
  for (const auto& element : page["pageContents"]) {
    if (element.contains("page")) {
      filterPage(model, element, rights, &contents);
      continue;
    }
    nlohmann::json section = element;
    section["sectionContents"] = nlohmann::json::array();
    for (const auto& item : element["sectionContents"]) {
      nlohmann::json m = item;
      if (item.contains("listGroup")) {
        for (auto& row : m["listGroupWidgets"])
          row["widgets"] = filterWidgets(model, row["widgets"], rights);
      } else {
        m["menuWidgets"] = filterWidgets(model, item["menuWidgets"], rights);
      }
      section["sectionContents"].push_back(std::move(m));
    }
    contents.push_back(std::move(section));
  }
  if (!sees(model, page["page"], rights)) {
    for (auto& element : contents)
      if (element.contains("page")) out->push_back(std::move(element));
    return;
  }
  nlohmann::json kept = page;
  kept["pageContents"] = std::move(contents);
  out->push_back(std::move(kept));
}

}  // namespace

nlohmann::json structureForView(const nlohmann::json& document, Model& model, uint32_t rights) {
  if (rights == ~0u) return document;
  nlohmann::json kept = document;
  for (const char* list : {"pages", "menuPages"}) {
    kept[list] = nlohmann::json::array();
    if (document.contains(list))
      for (const auto& page : document[list]) filterPage(model, page, rights, &kept[list]);
  }
  if (document.contains("meterPage"))
    for (auto& bar : kept["meterPage"]["meterBars"])
      for (auto& menu : bar["meterBarMenus"])
        menu["menuWidgets"] = filterWidgets(model, menu["menuWidgets"], rights);
  return kept;
}

std::string structureText(const nlohmann::json& document) {
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillon
