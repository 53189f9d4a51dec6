#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "params/displays/meters.h"
#include "params/instance_model.h"
#include "params/lists/pages.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/parameter.h"
#include "params/services/structure_document.h"
#include "params/tree/param_ids.h"

namespace quillon {
namespace {

using nlohmann::json;

// A small JSON Schema checker: type, enum, required, properties, items,
// prefixItems, minItems, anyOf and local "$ref"s, which is all the schema
// of the structure uses. Failures are collected with their JSON pointer.
class SchemaCheck {
 public:
  explicit SchemaCheck(const json& root) : root_(root) {}

  bool valid(const json& value, const json& schema, const std::string& at,
             std::vector<std::string>* errors) const {
    if (schema.contains("$ref")) {
      const std::string target = schema["$ref"].get<std::string>();
      return valid(value, root_.at(json::json_pointer(target.substr(1))), at, errors);
    }
    bool ok = true;
    auto fail = [&](const std::string& why) {
      ok = false;
      if (errors != nullptr) errors->push_back(at + ": " + why);
    };
    if (schema.contains("type")) {
      const json& t = schema["type"];
      bool any = false;
      for (const auto& name : t.is_array() ? t : json::array({t})) any = any || isType(value, name);
      if (!any) {
        fail("is not " + t.dump());
        return false;
      }
    }
    if (schema.contains("enum")) {
      bool found = false;
      for (const auto& e : schema["enum"]) found = found || e == value;
      if (!found) fail(value.dump() + " is not one of " + schema["enum"].dump());
    }
    if (schema.contains("anyOf")) {
      bool one = false;
      for (const auto& option : schema["anyOf"]) one = one || valid(value, option, at, nullptr);
      if (!one) fail("matches none of its forms");
    }
    if (value.is_object()) {
      for (const auto& key : schema.value("required", json::array()))
        if (!value.contains(key.get<std::string>())) fail("lacks " + key.get<std::string>());
      if (schema.contains("properties"))
        for (const auto& [key, sub] : schema["properties"].items())
          if (value.contains(key)) ok = valid(value[key], sub, at + "/" + key, errors) && ok;
    }
    if (value.is_array()) {
      if (schema.contains("minItems") && value.size() < schema["minItems"].get<size_t>())
        fail("has too few members");
      const json prefix = schema.value("prefixItems", json::array());
      for (size_t i = 0; i < value.size(); ++i) {
        const std::string here = at + "/" + std::to_string(i);
        if (i < prefix.size()) {
          ok = valid(value[i], prefix[i], here, errors) && ok;
        } else if (schema.contains("items")) {
          ok = valid(value[i], schema["items"], here, errors) && ok;
        }
      }
    }
    return ok;
  }

 private:
  static bool isType(const json& v, const std::string& name) {
    if (name == "object") return v.is_object();
    if (name == "array") return v.is_array();
    if (name == "string") return v.is_string();
    if (name == "boolean") return v.is_boolean();
    if (name == "integer") return v.is_number_integer();
    if (name == "number") return v.is_number();
    if (name == "null") return v.is_null();
    return false;
  }
  const json& root_;
};

json loadSchema() {
  std::ifstream in(QL_TEST_DATA_DIR "/interface_structure.schema.json");
  return json::parse(in);
}

// Every reference of the document with the key that holds it.
void collectRefs(const json& v, const std::string& key,
                 std::vector<std::pair<std::string, json>>* out) {
  static const std::set<std::string> kRefKeys = {
      "top",   "page",         "menu",       "widget",       "section", "listGroup",
      "title", "controlGroup", "togglePage", "columnHeader", "header"};
  if (v.is_array() && kRefKeys.count(key) != 0) {
    out->emplace_back(key, v);
    return;
  }
  if (v.is_object()) {
    for (const auto& [k, sub] : v.items())
      if (k != "passwords") collectRefs(sub, k, out);
  } else if (v.is_array()) {
    for (const auto& sub : v) collectRefs(sub, key + "[]", out);
  }
}

// Remote input k's items: its connection light first, then enable, mode,
// transport, port, text protection and packet count.
std::vector<int32_t> remoteInputItems(int32_t k) {
  if (k == 0)
    return {NOSAVEPARAM_UECP_CONNECTED, PARAM_UECP_Enable, PARAM_UECP_Mode,
            PARAM_UECP_TCPUDP,          PARAM_UECP_Port,   PARAM_UECP_HackProtection_0,
            NOSAVEPARAM_UECP_COUNT};
  return {NOSAVEPARAM_UECP_CONNECTED_1 + k - 1,
          PARAM_UECP_Enable_1 + k - 1,
          PARAM_UECP_Mode_1 + k - 1,
          PARAM_UECP_TCPUDP_1 + k - 1,
          PARAM_UECP_Port_1 + k - 1,
          PARAM_UECP_HackProtection_0 + k,
          NOSAVEPARAM_UECP_COUNT_1 + k - 1};
}

constexpr int32_t kRemoteInputHeaders[] = {ID_OPEN_UECP_MORE_PORTS, ID_OPEN_UECP_MORE_PORTS_1,
                                           ID_OPEN_UECP_MORE_PORTS_2, ID_OPEN_UECP_MORE_PORTS_3};
constexpr int32_t kDeclipperScopes[] = {PARAM_DCWAVE_IN,   PARAM_DCWAVE_VEIL,   PARAM_DCWAVE_OUT,
                                        PARAM_DCWAVE_IN_R, PARAM_DCWAVE_VEIL_R, PARAM_DCWAVE_OUT_R};

class StructureDocument : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    instance = new InstanceModel(createInstanceModel(nullptr, 0));
    document = new json(makeStructureDocument(*instance->model));
  }
  static void TearDownTestSuite() {
    delete document;
    destroyInstanceModel(*instance);
    delete instance;
  }
  static InstanceModel* instance;
  static json* document;
};
InstanceModel* StructureDocument::instance = nullptr;
json* StructureDocument::document = nullptr;

TEST_F(StructureDocument, ValidatesAgainstTheSchemaOfTheReader) {
  const json schema = loadSchema();
  SchemaCheck check(schema);
  std::vector<std::string> errors;
  EXPECT_TRUE(check.valid(*document, schema, "", &errors));
  for (size_t i = 0; i < errors.size() && i < 20; ++i) ADD_FAILURE() << errors[i];
  ASSERT_FALSE((*document)["pages"].empty());
}

// The checker itself must refuse what the reader refuses, or the check
// above proves nothing.
TEST_F(StructureDocument, SchemaRefusesDocumentsTheReaderRefuses) {
  const json schema = loadSchema();
  SchemaCheck check(schema);
  const char* bad[] = {
      R"([])",
      R"({"meterPage": 1, "pages": []})",
      R"({"pages": [{"page": [1, -1]}]})",
      R"({"pages": [{"page": [1], "url": "/a"}]})",
      R"({"pages": [{"page": ["x", -1], "url": "/a"}]})",
      R"({"pages": [{"page": [1, -1], "url": 5}]})",
      R"({"pages": [{"page": [1, -1], "url": "/a", "pageContents": [{"section": [1, -1]}]}]})",
      R"({"pages": [{"page": [1, -1], "url": "/a", "pageContents": [
           {"section": [1, -1], "sectionContents": [{"menu": [2, -1], "advanced": 1}]}]}]})",
      R"({"pages": [{"page": [1, -1], "url": "/a", "pageContents": [
           {"section": [1, -1], "sectionContents": [{"listGroup": [2, -1]}]}]}]})",
      R"({"pages": [{"page": [1, -1], "url": "/a",
           "navigationOptions": [{"topBarLocation": "top"}]}]})",
  };
  for (const char* text : bad)
    EXPECT_FALSE(check.valid(json::parse(text), schema, "", nullptr)) << text;
  EXPECT_TRUE(check.valid(json::parse(R"({"pages": [{"page": [1, true], "url": "/a", "x": 1}]})"),
                          schema, "", nullptr));
}

// The spacers of the list rows: widgets of id -1.
size_t countSpacers(const json& v, bool inRows) {
  size_t n = 0;
  if (v.is_object()) {
    if (inRows && v.contains("widget") && v["widget"] == json::parse("[-1, -1]")) ++n;
    for (const auto& [k, sub] : v.items())
      n += countSpacers(sub, inRows || k == "listGroupWidgets");
  } else if (v.is_array()) {
    for (const auto& sub : v) n += countSpacers(sub, inRows);
  }
  return n;
}

TEST_F(StructureDocument, EveryReferenceResolvesInTheModel) {
  std::vector<std::pair<std::string, json>> refs;
  collectRefs(*document, "", &refs);
  ASSERT_GT(refs.size(), 1000u);
  // A list row that lacks one of its list's columns holds the column open
  // with a spacer, [-1, -1], which the window builds as an empty cell; no
  // other reference is written without an id of its own.
  const size_t spacers = countSpacers(*document, false);
  EXPECT_GT(spacers, 0u);
  size_t unnamed = 0;
  for (const auto& [key, r] : refs) {
    const int32_t id = r[0].get<int32_t>();
    if (key == "widget" && r == json::parse("[-1, -1]")) {
      ++unnamed;
      continue;
    }
    EXPECT_GE(id, 0) << key << " " << r.dump();
    EXPECT_NE(instance->model->getParam(id), nullptr) << key << " " << r.dump();
    EXPECT_TRUE(r[1] == -1 || r[1] == 0) << key << " " << r.dump();
  }
  EXPECT_EQ(unnamed, spacers);
}

// The start page holds what the registration files under quick adjust: the
// groups registered after its own header in the same rights category, with
// their items, in order; so a log-in granted only that category finds the
// controls there (the processing page that registers them is not its to
// see).
TEST_F(StructureDocument, TheStartPageHoldsTheQuickAdjustCategory) {
  Model& model = *instance->model;
  const Parameter* head = model.getParam(ID_SUBLEVEL_QUICKADJUST);
  ASSERT_NE(head, nullptr);
  std::vector<std::pair<int32_t, std::vector<int32_t>>> groups;
  for (int32_t i = model.indexOf(ID_SUBLEVEL_QUICKADJUST) + 1; i < model.count(); ++i) {
    Parameter* p = model.at(i);
    if (p->kind == TYPE_BEGIN) continue;
    if (p->visibilityMask != head->visibilityMask || p->editMask != head->editMask) break;
    if (p->kind == TYPE_HR) {
      groups.push_back({p->id, {}});
    } else {
      ASSERT_FALSE(groups.empty());
      groups.back().second.push_back(p->id);
    }
  }
  std::vector<std::pair<int32_t, std::vector<int32_t>>> expected;
  for (const auto& g : groups)
    if (!g.second.empty()) expected.push_back(g);
  ASSERT_GE(expected.size(), 3u);  // loudness, texture, audio spectrum at least

  auto menusOf = [](const json& page) {
    std::vector<std::pair<int32_t, std::vector<int32_t>>> menus;
    for (const auto& element : page.value("pageContents", json::array())) {
      if (!element.contains("section")) continue;
      for (const auto& item : element["sectionContents"]) {
        if (!item.contains("menu")) continue;
        std::vector<int32_t> ids;
        for (const auto& w : item["menuWidgets"]) ids.push_back(w["widget"][0].get<int32_t>());
        menus.push_back({item["menu"][0].get<int32_t>(), ids});
      }
    }
    return menus;
  };
  const json& start = (*document)["pages"][0];
  ASSERT_EQ(start["page"][0], ID_SUBLEVEL_QUICKADJUST);
  EXPECT_EQ(menusOf(start), expected);
  // Their addresses lie under the start page's "/", one segment each, as a
  // page's groups lie under its own address.
  for (const auto& item : start["pageContents"][0]["sectionContents"]) {
    const std::string url = item.value("url", "");
    EXPECT_TRUE(url.size() > 1 && url[0] == '/' && url.find('/', 1) == std::string::npos) << url;
  }
  const json& system = (*document)["pages"][1];
  ASSERT_TRUE(system.contains("pageContents"));
  for (const auto& element : system["pageContents"]) {
    if (!element.contains("section")) continue;
    for (const auto& item : element["sectionContents"])
      if (item.contains("url")) {
        EXPECT_EQ(item["url"].get<std::string>().rfind(system["url"].get<std::string>() + "/", 0),
                  0u)
            << item["url"];
      }
  }

  const json view = structureForView(*document, model, head->visibilityMask);
  ASSERT_FALSE(view["pages"].empty());
  ASSERT_EQ(view["pages"][0]["page"][0], ID_SUBLEVEL_QUICKADJUST);
  EXPECT_EQ(menusOf(view["pages"][0]), expected);
}

// Counted from the registration, independently of the generator: every
// page (but the meter page) and every group inside a page followed by at
// least one item before a list manager appear exactly once; quick adjust
// is a page of its own; the menu page is not in the navigator's pages but
// in the browser's menu pages. The items registered apart from where they
// show (the remote inputs' and the declipper's scopes, placed as the tests
// above say) count in their own groups, not in the group they follow.
TEST_F(StructureDocument, EveryPageAndNonEmptyGroupAppearsOnce) {
  Model& model = *instance->model;
  std::set<int32_t> pagesExpected;
  std::set<int32_t> groupsExpected = {ID_OPEN_UECP_MORE_PORTS_1, ID_OPEN_UECP_MORE_PORTS_2,
                                      ID_OPEN_UECP_MORE_PORTS_3, ID_OPEN_DECLIPDETECT_SCOPES_LEFT,
                                      ID_OPEN_DECLIPDETECT_SCOPES_RIGHT};
  std::set<int32_t> placedApart(std::begin(kRemoteInputHeaders), std::end(kRemoteInputHeaders));
  placedApart.insert(std::begin(kDeclipperScopes), std::end(kDeclipperScopes));
  for (int32_t k = 0; k < 4; ++k) {
    const std::vector<int32_t> items = remoteInputItems(k);
    placedApart.insert(items.begin(), items.begin() + (k == 0 ? 1 : items.size()));
  }
  int32_t pendingGroup = -1;
  bool inPage = false;
  pagesExpected.insert(ID_SUBLEVEL_QUICKADJUST);
  for (int32_t i = 0; i < model.count(); ++i) {
    Parameter* p = model.at(i);
    if (p->id < 0 || p->kind == TYPE_BEGIN || p->id == ID_GLOBAL_OVERVIEW) continue;
    if (placedApart.count(p->id) != 0) continue;
    if (dynamic_cast<PSubLevel*>(p) != nullptr) {
      pendingGroup = -1;
      inPage = true;
      pagesExpected.insert(p->id);
      continue;
    }
    if (!inPage) continue;
    if (p->kind == TYPE_HR) {
      pendingGroup = p->id == ID_SUBLEVEL_QUICKADJUST ? -1 : p->id;
    } else if (p->kind == TYPE_LISTMANAGER) {
      pendingGroup = -1;
    } else if (pendingGroup >= 0) {
      groupsExpected.insert(pendingGroup);
    }
  }
  std::map<int32_t, int> pagesSeen;
  std::map<int32_t, int> groupsSeen;
  std::function<void(const json&)> walk = [&](const json& page) {
    ++pagesSeen[page["page"][0].get<int32_t>()];
    for (const auto& element : page.value("pageContents", json::array())) {
      if (element.contains("page")) {
        walk(element);
        continue;
      }
      for (const auto& item : element["sectionContents"])
        if (item.contains("menu") && item["menu"][0] != element["section"][0])
          ++groupsSeen[item["menu"][0].get<int32_t>()];
    }
  };
  for (const auto& page : (*document)["pages"]) walk(page);
  EXPECT_EQ(pagesSeen.count(ID_SUBLEVEL_BUTTONS), 0u);
  ASSERT_EQ((*document)["menuPages"].size(), 1u);
  EXPECT_EQ((*document)["menuPages"][0]["page"][0], ID_SUBLEVEL_BUTTONS);
  for (const auto& page : (*document)["menuPages"]) walk(page);
  for (int32_t id : pagesExpected) EXPECT_EQ(pagesSeen[id], 1) << "page " << id;
  for (int32_t id : groupsExpected) EXPECT_EQ(groupsSeen[id], 1) << "group " << id;
  EXPECT_EQ(pagesSeen.size(), pagesExpected.size());
  for (const auto& [id, n] : groupsSeen) EXPECT_EQ(groupsExpected.count(id), 1u) << "group " << id;
}

// The meter bar: every level meter and readout of the menu page, in
// registration order, each in the menu of the group registered before it;
// the top bar's level meters, registered ahead of the first meter-bar
// group, lead its first menu. No menu but the first is empty. A readout of
// no span (the filler after the final clipper's readout) is left out: it
// draws nothing, and in the "Clip" row it kept the row's caption standing
// over an empty row while the clipper's readout and bar were hidden.
TEST_F(StructureDocument, MeterBarHoldsTheMenuPagesMeters) {
  Model& model = *instance->model;
  std::vector<int32_t> meters;
  std::map<int32_t, int32_t> groupOf;  // meter -> the group registered before it
  int32_t group = -1;
  for (int32_t i = model.indexOf(ID_SUBLEVEL_BUTTONS) + 1; i < model.count(); ++i) {
    Parameter* p = model.at(i);
    if (dynamic_cast<PSubLevel*>(p) != nullptr) break;
    if (p->kind == TYPE_HR) group = p->id;
    if (p->kind != TYPE_DISPLAYONE && p->kind != TYPE_DISPLAYTWO && p->kind != TYPE_DISPLAYDBS)
      continue;
    if (auto* readout = dynamic_cast<PDisplayDbs*>(p);
        readout != nullptr && readout->scale.range == 0)
      continue;
    meters.push_back(p->id);
    groupOf[p->id] =
        model.indexOf(group) < model.indexOf(ID_OPEN_IO_IN_SC) ? ID_OPEN_IO_IN_SC : group;
  }
  ASSERT_GT(meters.size(), 20u);
  const json& bars = (*document)["meterPage"]["meterBars"];
  ASSERT_EQ(bars.size(), 1u);
  std::vector<int32_t> shown;
  for (const auto& menu : bars[0]["meterBarMenus"]) {
    const int32_t id = menu["menu"][0].get<int32_t>();
    EXPECT_TRUE(id == ID_OPEN_IO_IN_SC || !menu["menuWidgets"].empty()) << id;
    for (const auto& w : menu["menuWidgets"]) {
      // A readout that draws its stage's bars stands in each bar's group.
      const json& readout = w.contains("group") ? w["widgets"][1] : w;
      const int32_t meter = readout["widget"][0].get<int32_t>();
      if (shown.empty() || shown.back() != meter || !w.contains("group")) shown.push_back(meter);
      EXPECT_EQ(groupOf[meter], id) << meter;
    }
  }
  EXPECT_EQ(shown, meters);
  EXPECT_EQ(std::find(shown.begin(), shown.end(), PARAM_FM_Display_DummyFillerShouldBeRemoved),
            shown.end());
  // The "Clip" row: the final clipper's readout and its gain bar on it,
  // nothing else that could keep the row shown while both are hidden.
  for (const auto& menu : bars[0]["meterBarMenus"])
    if (menu["menu"][0] == ID_OPEN_CLIPPER_OUT3)
      EXPECT_EQ(menu["menuWidgets"],
                json::parse("[{\"widget\": [20621, -1]}, {\"group\": \"scaled\", \"widgets\": "
                            "[{\"widget\": [20034, -1]}, {\"widget\": [20621, -1]}]}]"));
  // The MPX power row: its caption, its dBr numbers, then its bar; the
  // output's row ("O", numbered in dB) holds neither.
  int32_t mpxRows = 0;
  for (const auto& menu : bars[0]["meterBarMenus"]) {
    if (menu["menu"][0] == ID_OPEN_IO_OUT_SC)
      for (const auto& w : menu["menuWidgets"])
        EXPECT_TRUE(w["widget"][0] != ID_MpxPowerOut &&
                    w["widget"][0] != PARAM_MpxputLevel_Display_DBS)
            << w.dump();
    if (menu["menu"][0] != ID_OPEN_MPXPOWER_OUT) continue;
    ++mpxRows;
    EXPECT_EQ(menu["name"], "MPX power");
    EXPECT_EQ(menu["menuWidgets"],
              json::parse("[{\"widget\": [20632, -1]}, {\"widget\": [20631, -1]}]"));
  }
  EXPECT_EQ(mpxRows, 1);
  const json& first = bars[0]["meterBarMenus"][0];
  EXPECT_EQ(first["menuWidgets"][0]["widget"][0], OUTPUT_LEVEL_INPUT2);
  EXPECT_NE(std::find(shown.begin(), shown.end(), OUTPUT_LEVEL_INPUT), shown.end());
}

// The stage rows of the meter bar draw their stages' gain bars on the
// row's readout (a "scaled" group of bar and readout): a bare readout has no
// reading, and a row of readouts only never moves. Each bar is a meter of
// the readout's span, so its numbers fit the bar.
TEST_F(StructureDocument, MeterBarRowsDrawTheirStagesBarsOnTheirScales) {
  Model& model = *instance->model;
  std::map<int32_t, std::set<int32_t>> barsOf;  // group -> bars
  for (const auto& menu : (*document)["meterPage"]["meterBars"][0]["meterBarMenus"])
    for (const auto& w : menu["menuWidgets"]) {
      if (!w.contains("group")) continue;
      ASSERT_EQ(w["group"], "scaled");
      ASSERT_EQ(w["widgets"].size(), 2u);
      const int32_t bar = w["widgets"][0]["widget"][0].get<int32_t>();
      const int32_t readout = w["widgets"][1]["widget"][0].get<int32_t>();
      barsOf[menu["menu"][0].get<int32_t>()].insert(bar);
      Parameter* b = model.getParam(bar);
      auto* scale = dynamic_cast<PDisplayDbs*>(model.getParam(readout));
      ASSERT_NE(b, nullptr) << bar;
      ASSERT_NE(scale, nullptr) << readout;
      const MeterScale* own = b->kind == TYPE_DISPLAYTWO   ? &static_cast<PDisplayTwo*>(b)->scale
                              : b->kind == TYPE_DISPLAYONE ? &static_cast<PDisplayOne*>(b)->scale
                                                           : nullptr;
      ASSERT_NE(own, nullptr) << bar;
      EXPECT_EQ(own->range, scale->scale.range) << bar << " on " << readout;
    }
  const struct {
    int32_t group, bar;
  } rows[] = {
      {ID_OPEN_NOISEGATE_OUT3, PARAM_NoiseGate_OutBar_Band1},
      {ID_OPEN_AGC_OUT3_METERBAR, ID_Agc_OutBarX_Pre},
      {ID_OPEN_AGC_OUT3_METERBAR, ID_Agc_OutBarX_1},
      {ID_OPEN_AGC_OUT3_METERBAR, ID_Agc_OutBar_S},
      {ID_OPEN_AGC_OUT3_METERBAR, ID_Singleband1_OutBar},
      {ID_OPEN_MULTIBAND_OUT3, ID_Multiband_OutBar_Band1},
      {ID_OPEN_MULTIBAND3_OUT3, ID_Multiband3_OutBar_band0},
      {ID_OPEN_MULTIBAND3_OUT3, ID_Multiband3_OutBar_band8},
      {ID_OPEN_MULTIBAND5_OUT3, ID_Multiband5_OutBar_band0},
      {ID_OPEN_CLIPPER_BC3, OUTPUT_BASSCLIPPER},
      {ID_OPEN_CLIPPER_BC3_1, OUTPUT_BASSCLIPPER},
      {ID_OPEN_SINGLEBAND_OUT3, ID_Singleband_OutBar2},
      {ID_OPEN_SINGLEBAND2_OUT3, ID_Singleband2_OutBar},
      {ID_OPEN_CLIPPER_OUT3, ID_Loudness_OutBar},
  };
  for (const auto& row : rows)
    EXPECT_EQ(barsOf[row.group].count(row.bar), 1u) << row.group << " " << row.bar;
}

TEST_F(StructureDocument, CarriesTheFixedPlaces) {
  const json& d = *document;
  EXPECT_EQ(d["top"], json::parse("[22112, -1]"));
  EXPECT_EQ(d["url"], "/top");
  const json& meter = d["meterPage"];
  EXPECT_EQ(meter["page"], json::parse("[24499, -1]"));
  EXPECT_EQ(meter["url"], "/overview");
  const json options = json::parse(R"([{"topBarLocation": "left"}, {"forceToTopBar": true},
      {"renderAsIcon": "fas fa-gauge-high"}, {"renderAsText": false}])");
  for (const auto& o : options)
    EXPECT_NE(std::find(meter["navigationOptions"].begin(), meter["navigationOptions"].end(), o),
              meter["navigationOptions"].end())
        << o.dump();
  EXPECT_EQ(meter["meterBars"][0]["title"], json::parse("[22111, -1]"));
  EXPECT_EQ(meter["meterBars"][0]["meterBarMenus"][0]["menu"], json::parse("[22320, -1]"));
  EXPECT_EQ(meter["meterBars"][0]["meterBarMenus"][0]["url"], "/ioconfig/soundcards");

  const json& first = d["pages"][0];
  EXPECT_EQ(first["page"], json::parse("[23044, -1]"));
  EXPECT_EQ(first["url"], "/");
  EXPECT_EQ(first["navigationOptions"], json::parse(R"([{"isHomepage": true}])"));

  // The system page and everything under it show the main instance.
  std::map<std::string, const json*> byUrl;
  std::function<void(const json&)> index = [&](const json& page) {
    byUrl[page["url"].get<std::string>()] = &page;
    if (!page.contains("pageContents")) return;
    for (const auto& e : page["pageContents"])
      if (e.contains("page")) index(e);
  };
  for (const auto& page : d["pages"]) index(page);
  ASSERT_EQ(byUrl.count("/sysconfig"), 1u);
  ASSERT_EQ(byUrl.count("/ioconfig"), 1u);
  EXPECT_EQ((*byUrl["/sysconfig"])["page"], json::parse("[24696, 0]"));
  EXPECT_EQ((*byUrl["/ioconfig"])["page"], json::parse("[21294, -1]"));
  std::vector<std::pair<std::string, json>> refs;
  collectRefs(*byUrl["/sysconfig"], "", &refs);
  ASSERT_GE(refs.size(), 1u);
  for (const auto& [key, r] : refs) EXPECT_EQ(r[1], 0) << key << " " << r.dump();
}

// Where the document shows each item: its page and the group (menu) that
// holds it, and each page's parent page (-1 at the top).
struct Places {
  std::map<int32_t, std::pair<int32_t, int32_t>> itemAt;  // item -> (page, group)
  std::map<int32_t, int32_t> parentOf;
  std::map<int32_t, std::vector<int32_t>> subPages;
  std::map<int32_t, std::string> nameOf;
  std::map<int32_t, std::vector<int32_t>> groupItems;  // in the document's order
};

Places placesOf(const json& document) {
  Places places;
  std::function<void(const json&, int32_t)> walk = [&](const json& page, int32_t parent) {
    const int32_t id = page["page"][0].get<int32_t>();
    places.parentOf[id] = parent;
    places.nameOf[id] = page.value("name", "");
    places.subPages[parent].push_back(id);
    for (const auto& element : page.value("pageContents", json::array())) {
      if (element.contains("page")) {
        walk(element, id);
        continue;
      }
      for (const auto& item : element["sectionContents"]) {
        const json& group = item.contains("menu") ? item["menu"] : item["listGroup"];
        std::function<void(const json&)> add = [&](const json& entries) {
          for (const auto& w : entries) {
            if (w.contains("widget")) {
              const int32_t item = w["widget"][0].get<int32_t>();
              places.itemAt[item] = {id, group[0].get<int32_t>()};
              places.groupItems[group[0].get<int32_t>()].push_back(item);
            } else if (w.contains("widgets")) {
              add(w["widgets"]);
            }
          }
        };
        if (item.contains("menuWidgets")) add(item["menuWidgets"]);
        for (const auto& row : item.value("listGroupWidgets", json::array())) add(row["widgets"]);
      }
    }
  };
  for (const char* list : {"pages", "menuPages"})
    for (const auto& page : document[list]) walk(page, -1);
  return places;
}

// The four remote inputs: each one's connection light stands on the remote
// control page among that input's own settings (enable, mode, transport,
// port, text protection, packet count), never in a group holding another
// input's, so the light says which input is connected; the first input's
// under the page's "Connected?" header. None of them, and none of the
// inputs' headers, is left on the RDS data page the lights are registered
// beside.
TEST_F(StructureDocument, EachRemoteInputsLightStandsWithThatInput) {
  const Places places = placesOf(*document);
  std::map<int32_t, int32_t> inputOf;  // item -> its input
  for (int32_t k = 0; k < 4; ++k)
    for (int32_t id : remoteInputItems(k)) inputOf[id] = k;
  for (int32_t k = 0; k < 4; ++k) {
    const std::vector<int32_t> items = remoteInputItems(k);
    ASSERT_EQ(places.itemAt.count(items[0]), 1u) << "light of input " << k;
    const auto [page, group] = places.itemAt.at(items[0]);
    EXPECT_EQ(page, ID_SUBLEVEL_GLOBAL_UECP) << "light of input " << k;
    // The light shares its group with the input's protection and count.
    for (int32_t id : {items[5], items[6]}) {
      ASSERT_EQ(places.itemAt.count(id), 1u) << id;
      EXPECT_EQ(places.itemAt.at(id).second, group) << "input " << k << " item " << id;
    }
    // No group that holds one of this input's items holds another input's.
    for (int32_t id : items) {
      ASSERT_EQ(places.itemAt.count(id), 1u) << id;
      const int32_t at = places.itemAt.at(id).second;
      for (const auto& [other, place] : places.itemAt)
        if (place.second == at && inputOf.count(other) != 0) {
          EXPECT_EQ(inputOf[other], k) << "group " << at << " holds " << id << " and " << other;
        }
    }
  }
  EXPECT_EQ(places.itemAt.at(NOSAVEPARAM_UECP_CONNECTED).second, ID_OPEN_UECP_CONNECTED);
  for (const auto& [id, place] : places.itemAt) {
    if (place.first != ID_SUBLEVEL_FM_RDS) continue;
    EXPECT_EQ(inputOf.count(id), 0u) << id << " on the RDS data page";
    for (int32_t header : kRemoteInputHeaders)
      EXPECT_NE(place.second, header) << id << " under a remote input's header";
  }
}

// The declipper's waveform scopes, registered apart from its pages (the left
// channel's ahead of the repair page, after the microphone pages; the right
// channel's at the end of the veil page), stand in the detection page's
// channel groups.
TEST_F(StructureDocument, DeclipperScopesStandInTheirChannelGroups) {
  const Places places = placesOf(*document);
  const struct {
    int32_t scope, group;
  } cases[] = {
      {PARAM_DCWAVE_IN, ID_OPEN_DECLIPDETECT_SCOPES_LEFT},
      {PARAM_DCWAVE_VEIL, ID_OPEN_DECLIPDETECT_SCOPES_LEFT},
      {PARAM_DCWAVE_OUT, ID_OPEN_DECLIPDETECT_SCOPES_LEFT},
      {PARAM_DCWAVE_IN_R, ID_OPEN_DECLIPDETECT_SCOPES_RIGHT},
      {PARAM_DCWAVE_VEIL_R, ID_OPEN_DECLIPDETECT_SCOPES_RIGHT},
      {PARAM_DCWAVE_OUT_R, ID_OPEN_DECLIPDETECT_SCOPES_RIGHT},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(places.itemAt.count(c.scope), 1u) << c.scope;
    EXPECT_EQ(places.itemAt.at(c.scope).first, ID_SUBLEVEL_DECLIPPER_DETECTION) << c.scope;
    EXPECT_EQ(places.itemAt.at(c.scope).second, c.group) << c.scope;
  }
  // In the registered order within each group: input, veil, output.
  EXPECT_EQ(places.groupItems.at(ID_OPEN_DECLIPDETECT_SCOPES_LEFT),
            (std::vector<int32_t>{PARAM_DCWAVE_IN, PARAM_DCWAVE_VEIL, PARAM_DCWAVE_OUT}));
  EXPECT_EQ(places.groupItems.at(ID_OPEN_DECLIPDETECT_SCOPES_RIGHT),
            (std::vector<int32_t>{PARAM_DCWAVE_IN_R, PARAM_DCWAVE_VEIL_R, PARAM_DCWAVE_OUT_R}));
}

// A compressor whose type chooses its pages registers a page per type under
// one name ("Levels" of the older type and of the newer ones): under one
// page, two sub-pages of one name are never offered at once, whatever the
// type. The old multiband compressor's "Bands" is that compressor's page's
// own, not a second "Bands" of multiband compressor 1.
TEST_F(StructureDocument, SubPagesOfOneNameAreNeverOfferedTogether) {
  const Places places = placesOf(*document);
  ASSERT_EQ(places.parentOf.count(ID_SUBLEVEL_MULTIBAND_BANDS), 1u);
  EXPECT_EQ(places.parentOf.at(ID_SUBLEVEL_MULTIBAND_BANDS), ID_SUBLEVEL_MULTIBAND);
  Model& model = *instance->model;
  auto settle = [&]() {
    for (int run = 0; run < 3; ++run) {
      model.updateEnableFlags(false);
      model.copyValuesToProcessing();
      model.updateVisibility();
    }
  };
  auto* mbType = dynamic_cast<PEnum*>(model.getParam(PARAM_Multiband34_Type12));
  auto* agcType = dynamic_cast<PEnum*>(model.getParam(PARAM_Agc_Type12));
  ASSERT_NE(mbType, nullptr);
  ASSERT_NE(agcType, nullptr);
  const int32_t mbWas = mbType->getValue(5);
  const int32_t agcWas = agcType->getValue(5);
  const struct {
    int32_t page;
    PEnum* type;
  } compressors[] = {{ID_SUBLEVEL_MULTIBAND3, mbType}, {ID_SUBLEVEL_AGC, agcType}};
  for (const auto& c : compressors) {
    ASSERT_EQ(places.subPages.count(c.page), 1u) << c.page;
    for (int32_t type : {1, 2, 3}) {
      c.type->setValue(type);
      settle();
      std::map<std::string, std::vector<int32_t>> offered;
      for (int32_t sub : places.subPages.at(c.page))
        if (model.getParam(sub)->available) offered[places.nameOf.at(sub)].push_back(sub);
      for (const auto& [name, pages] : offered)
        EXPECT_EQ(pages.size(), 1u) << "page " << c.page << ", type " << type << ": \"" << name
                                    << "\" offered " << pages.size() << " times";
    }
  }
  mbType->setValue(mbWas);
  agcType->setValue(agcWas);
  settle();
}

TEST_F(StructureDocument, AViewGetsOnlyWhatItMaySee) {
  Model& model = *instance->model;
  EXPECT_EQ(structureForView(*document, model, ~0u), *document);
  for (uint32_t rights : {0u, 1u, 2u, 0x10u}) {
    const json view = structureForView(*document, model, rights);
    std::vector<std::pair<std::string, json>> refs;
    collectRefs(view["pages"], "pages", &refs);
    collectRefs(view["menuPages"], "menuPages", &refs);
    collectRefs(view["meterPage"]["meterBars"], "meterBars", &refs);
    for (const auto& [key, r] : refs) {
      if (key != "page" && key != "widget") continue;
      Parameter* p = model.getParam(r[0].get<int32_t>());
      ASSERT_NE(p, nullptr);
      EXPECT_NE(p->visibilityMask & rights, 0u) << rights << " " << key << " " << r.dump();
    }
    EXPECT_EQ(view["passwords"], (*document)["passwords"]);
    // The meter bar keeps the input meter for the views that see it.
    int input = 0;
    for (const auto& menu : view["meterPage"]["meterBars"][0]["meterBarMenus"])
      for (const auto& w : menu["menuWidgets"]) input += w["widget"][0] == OUTPUT_LEVEL_INPUT;
    EXPECT_EQ(input, (model.getParam(OUTPUT_LEVEL_INPUT)->visibilityMask & rights) != 0 ? 1 : 0)
        << rights;
  }
}

}  // namespace
}  // namespace quillon
