/*
 * Turns the rows of the settings tree into parameter objects of one model. Adding an item builds
 * the object from its row, with displays and notices split off into a second builder, then
 * completes and registers it; post operations afterwards adjust registered items by id. Row values
 * are looked up by word, each with a fallback for a missing one. Links between items are resolved
 * through the model at the moment they are made, so the item referred to has to be registered
 * first. The option lists are shared by all models of the process.
 */
#include "params/passes/model_sink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "params/displays/analysers.h"
#include "params/displays/bs412.h"
#include "params/displays/meters.h"
#include "params/displays/peq_param.h"
#include "params/displays/scopes.h"
#include "params/displays/status.h"
#include "params/lists/list_manager.h"
#include "params/lists/list_rows.h"
#include "params/lists/pages.h"
#include "params/messages/message_list.h"
#include "params/messages/warnings.h"
#include "params/model/choice_item.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/presets/presets.h"
#include "params/tree/choice_lists.h"
#include "params/tree/interpreter.h"
#include "params/tree/sections.h"
#include "params/tree/tree_rows.h"
#include "processing/display/display_sources.h"

namespace quillon {

namespace {

// The constructor values of a row, by word, with the defaults of a missing one.
struct Words {
  // Keeps a reference, not a copy, so a Words must not outlive its row; here each one is a local.
  explicit Words(const TreeRow& row) : row(row) {}
  // A word stored as text does not count as a number, and `text` likewise passes over numeric
  // words. Asking for the wrong form therefore yields the fallback, as if the word were missing.
  // The first match wins.
  double number(TreeWordName word, double fallback) const {
    for (uint8_t k = 0; k < row.wordCount; ++k) {
      if (row.words[k].word == word && row.words[k].text == nullptr) return row.words[k].number;
    }
    return fallback;
  }
  const char* text(TreeWordName word, const char* fallback) const {
    for (uint8_t k = 0; k < row.wordCount; ++k) {
      if (row.words[k].word == word && row.words[k].text != nullptr) return row.words[k].text;
    }
    return fallback;
  }
  // Truncates toward zero, so 2.9 becomes 2.
  int32_t integer(TreeWordName word, int32_t fallback) const {
    return static_cast<int32_t>(number(word, fallback));
  }
  // Member k of the comma list of a word (one number is member 0); -1
  // when the word is missing or the list is shorter.
  int32_t listed(TreeWordName word, int32_t k) const {
    // For "2,0,5" and k = 1 the scan passes one comma, i becomes 1, and strtol reads 0 and stops
    // at the next comma. For k = 3 the text ends first and the result is -1. A negative plain
    // number is not taken as member 0; it also ends as -1.
    if (number(word, -1) >= 0) return k == 0 ? integer(word, 0) : -1;
    const char* list = text(word, nullptr);
    for (int32_t i = 0; list != nullptr && *list != '\0'; ++list) {
      if (i == k) return static_cast<int32_t>(std::strtol(list, nullptr, 10));
      if (*list == ',') ++i;
    }
    return -1;
  }
  // A flag byte of "flags": set when its member is neither missing nor 0.
  uint8_t flag(int32_t k) const { return listed(TREE_WORD_flags, k) > 0; }
  const TreeRow& row;
};

void sectionPair(int32_t section, TextPair* pair) {
  // A section index outside the table, such as -1, gets a placeholder pair, which keeps the lookup
  // below within kSectionRows.
  if (section < 0 || section >= kSectionRowCount) {
    Parameter::setPair(pair, "FAKE DUMMY", "");
    return;
  }
  Parameter::setPair(pair, kSectionRows[section].first, kSectionRows[section].stored);
}

float asFloat(double v) { return static_cast<float>(v); }

// The static option lists, built once per process from the table and shared
// by every model: a list's options carry their translated labels, which a
// language change rewrites for all instances alike.
class StaticLists {
 public:
  StaticLists() {
    // Reserving the final count keeps the vector from reallocating while it fills. Nothing is
    // added after the constructor, so the addresses handed out by `list` stay valid.
    lists.reserve(TREE_LIST_COUNT);
    for (int32_t l = 0; l < TREE_LIST_COUNT; ++l) {
      const ChoiceListDef& def = kChoiceListDefs[l];
      // Raw storage comes first because each option is then constructed in place with its own
      // value, key and label, which an array new could not pass per element. The list needs them
      // as one contiguous block, since it receives just the first item and the count.
      items.emplace_back(static_cast<ChoiceItem*>(::operator new(sizeof(ChoiceItem) * def.count)));
      ChoiceItem* first = items.back().get();
      for (int32_t k = 0; k < def.count; ++k) {
        new (first + k) ChoiceItem(def.options[k].value, def.options[k].key, def.options[k].label);
      }
      lists.emplace_back(first, def.count);
    }
  }
  // An index outside the table gives null, which is how a row without a list reaches the PEnum
  // constructor.
  OptionList* list(int32_t l) { return l >= 0 && l < TREE_LIST_COUNT ? &lists[l] : nullptr; }

 private:
  // The items live as long as the process; they are never destroyed, so
  // no model can outlive the options it points to.
  struct Release {
    void operator()(ChoiceItem*) const {}
  };
  std::vector<std::unique_ptr<ChoiceItem, Release>> items;
  std::vector<ChoiceList> lists;
};

OptionList* staticList(int32_t l) {
  // Built on the first call; the language guarantees a single initialisation even if several
  // threads arrive together. The object is never deleted, so the lists outlast static destruction
  // at process exit as well.
  static StaticLists* lists = new StaticLists();
  return lists->list(l);
}

const char* initialText(const TreeItem& item) {
  // An empty item text counts as no text: the row's "text" word is used instead, and an empty
  // string if that is missing too. An item therefore cannot blank out a text its row supplies.
  if (item.initialText != nullptr && item.initialText[0] != '\0') return item.initialText;
  Words w(*item.row);
  return w.text(TREE_WORD_text, "");
}

// Buttons are built without their action function; they keep the action's
// name, by which the instance connects it (bindButtonActions).
constexpr ButtonAction kNoAction{nullptr, nullptr};

// The answers of a question, in the order they are added:
// "[*]text[=remembered label]:code[:action]" separated by "|". "*" marks
// the default; a remembered label makes the answer one the linked choice
// can keep. The named actions are connected by whoever offers them.
void addAnswers(PQuestion* question, const char* answers) {
  // Example: "*Yes=Always:1:apply|No:0" gives a default answer "Yes" with remembered label
  // "Always", code 1 and action "apply", then a plain answer "No" with code 0 and no action.
  std::string all = answers;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('|', start);
    // The last answer has no separator after it. Its end becomes the string's end, and start then
    // lands one past that, which finishes the loop.
    if (end == std::string::npos) end = all.size();
    std::string answer = all.substr(start, end - start);
    start = end + 1;
    bool isDefault = !answer.empty() && answer[0] == '*';
    if (isDefault) answer.erase(0, 1);
    size_t colon = answer.find(':');
    // A piece without a colon has no code and is dropped without a message; this also covers the
    // empty piece between two adjacent separators.
    if (colon == std::string::npos) continue;
    std::string text = answer.substr(0, colon);
    // strtol stops at the second colon, so "1:apply" reads as 1 and the action name needs no
    // cutting off first.
    auto code = static_cast<int32_t>(std::strtol(answer.c_str() + colon + 1, nullptr, 10));
    size_t second = answer.find(':', colon + 1);
    std::string action = second == std::string::npos ? std::string() : answer.substr(second + 1);
    // Searched in the label part alone, so an equals sign in the action name does not turn a plain
    // answer into a remembered one.
    size_t equals = text.find('=');
    WarningButton* button = nullptr;
    if (equals != std::string::npos) {
      button =
          question->addAnswerButton(text.substr(0, equals).c_str(), text.substr(equals + 1).c_str(),
                                    nullptr, nullptr, code, isDefault);
    } else {
      button = question->addButton(text.c_str(), false, isDefault, nullptr, nullptr, code);
    }
    button->action = std::move(action);
  }
}

}  // namespace

// Builds the object for one row but does not register it; `addItem` does that. Null comes back
// when neither this switch nor `constructDisplay` knows the class.
Parameter* ModelTreeSink::construct(const TreeItem& item) {
  const TreeRow& row = *item.row;
  Words w(row);
  Model* m = &model;
  // Both pairs live on this stack frame and are passed by address. The value classes and PSubLevel
  // copy the pair they are given; a class added here must do the same or read it only inside its
  // constructor.
  TextPair section{};
  TextPair entry{};
  sectionPair(item.section, &section);
  Parameter::setPair(&entry, item.entry[0], item.entry[1]);
  const char* fmt = w.text(TREE_WORD_fmt, "");
  uint32_t a = row.maskA;
  uint32_t b = row.maskB;
  // Without an initial value the item starts at 0, which for a switch means off and for a choice
  // the option value 0.
  double init = item.hasInitial ? item.initial : 0;
  switch (row.cls) {
    case TREE_CLASS_PHr:
      return new PHr(m, a, b, item.id, item.name);
    case TREE_CLASS_PBegin:
      return new PBegin(m, a, b, item.id, item.name);
    case TREE_CLASS_PSubLevel:
      // The row's own title wins, then the "title" word. With neither, the group name is null and
      // the sublevel reports that it has none, unlike the displays, which fall back to the item's
      // name.
      return new PSubLevel(m, a, b, item.id, static_cast<int32_t>(w.number(TREE_WORD_level, 0)),
                           row.title[0] ? row.title : w.text(TREE_WORD_title, nullptr), &section,
                           item.name);
    case TREE_CLASS_PBool:
      return new PBool(m, a, b, item.id, static_cast<uint8_t>(init != 0),
                       static_cast<int32_t>(w.number(TREE_WORD_style, 0)), item.key, &section,
                       &entry, item.name, static_cast<uint8_t>(w.number(TREE_WORD_inverted, 0)));
    // A row that names no range gets 0 to 1 with a span, curve and factor of 1, so the fallbacks
    // matter as much as the words: changing one alters each row that leaves that word out.
    case TREE_CLASS_PFloat:
      return new PFloat(
          m, a, b, asFloat(w.number(TREE_WORD_min, 0)), asFloat(w.number(TREE_WORD_max, 1)),
          asFloat(w.number(TREE_WORD_span, 1)), asFloat(init),
          asFloat(w.number(TREE_WORD_curve, 1)), asFloat(w.number(TREE_WORD_factor, 1)), item.id,
          static_cast<int32_t>(w.number(TREE_WORD_kind, TYPE_FLOAT)),
          static_cast<int32_t>(w.number(TREE_WORD_prec, 0)), item.key, &section, &entry, item.name,
          fmt, static_cast<uint8_t>(w.number(TREE_WORD_reversed, 0)),
          static_cast<uint8_t>(w.number(TREE_WORD_reciprocal, 0)));
    case TREE_CLASS_PFloatDb:
      return new PFloatDb(m, a, b, asFloat(w.number(TREE_WORD_min, 0)),
                          asFloat(w.number(TREE_WORD_max, 1)), asFloat(w.number(TREE_WORD_span, 1)),
                          asFloat(init), asFloat(w.number(TREE_WORD_curve, 1)),
                          asFloat(w.number(TREE_WORD_ref, 1)),
                          asFloat(w.number(TREE_WORD_factor, 1)), item.id,
                          static_cast<int32_t>(w.number(TREE_WORD_prec, 0)), item.key, &section,
                          &entry, item.name, fmt);
    // Unlike a float row, a missing maximum falls back to 0 here, the same as the minimum, so an
    // integer row has to state its upper bound to have a range.
    case TREE_CLASS_PInt:
      return new PInt(m, a, b, item.id, static_cast<int32_t>(w.number(TREE_WORD_kind, TYPE_INT)),
                      static_cast<int64_t>(w.number(TREE_WORD_min, 0)),
                      static_cast<int64_t>(w.number(TREE_WORD_max, 0)),
                      static_cast<int64_t>(w.number(TREE_WORD_span, 1)), static_cast<int64_t>(init),
                      item.key, &section, &entry, item.name, fmt);
    case TREE_CLASS_PDec:
      return new PDec(m, a, b, item.id, static_cast<int32_t>(w.number(TREE_WORD_digits, 1)),
                      static_cast<int32_t>(init), item.key, &section, &entry, item.name, fmt);
    // The initial value goes through a 64-bit integer because eight hex digits can exceed the
    // signed 32-bit range: FFFFFFFF is 4294967295, which a double still holds exactly.
    case TREE_CLASS_PHex:
      return new PHex(m, a, b, item.id, static_cast<int32_t>(w.number(TREE_WORD_digits, 1)),
                      static_cast<int64_t>(init), item.key, &section, &entry, item.name, fmt,
                      static_cast<int16_t>(w.number(TREE_WORD_style, -1)));
    case TREE_CLASS_PFloatInvDisp:
      return new PFloatInvDisp(
          m, a, b, asFloat(w.number(TREE_WORD_min, 0)), asFloat(w.number(TREE_WORD_max, 1)),
          asFloat(w.number(TREE_WORD_span, 1)), asFloat(init),
          asFloat(w.number(TREE_WORD_curve, 1)), asFloat(w.number(TREE_WORD_invNum, 1)),
          asFloat(w.number(TREE_WORD_factor, 1)), item.id,
          static_cast<int32_t>(w.number(TREE_WORD_prec, 0)), item.key, &section, &entry, item.name,
          fmt);
    case TREE_CLASS_PFloatRev:
      return new PFloatRev(
          m, a, b, asFloat(w.number(TREE_WORD_min, 0)), asFloat(w.number(TREE_WORD_max, 1)),
          asFloat(w.number(TREE_WORD_span, 1)), asFloat(init),
          asFloat(w.number(TREE_WORD_curve, 1)), asFloat(w.number(TREE_WORD_factor, 1)), item.id,
          static_cast<int32_t>(w.number(TREE_WORD_prec, 0)), item.key, &section, &entry, item.name,
          fmt);
    case TREE_CLASS_PEnum:
      return new PEnum(m, a, b, item.id, staticList(row.list),
                       static_cast<uint8_t>(w.number(TREE_WORD_keepUnknown, 0)),
                       static_cast<int32_t>(w.number(TREE_WORD_range, 1)),
                       static_cast<int32_t>(init), item.key, &section, &entry, item.name,
                       static_cast<uint8_t>(w.number(TREE_WORD_reserved, 0)));
    case TREE_CLASS_PString: {
      auto* text = new PString(m, a, b, item.id, static_cast<int32_t>(w.number(TREE_WORD_cap, 64)),
                               initialText(item), item.key, &section, &entry, item.name, fmt);
      // Passwords, digests, keys and tokens are entered masked, and no view,
      // record or "/json" reply carries their text.
      text->is_password = item.row->secret;
      // The secret mark is already set when `addItem` hands the object to the model, so a secret
      // item is not registered unmarked.
      return text;
    }
    case TREE_CLASS_PDisplayText:
      return new PDisplayText(m, a, b, item.id, static_cast<int32_t>(w.number(TREE_WORD_kind, 12)),
                              static_cast<int32_t>(w.number(TREE_WORD_cap, 64)), initialText(item),
                              item.name, fmt);
    // The button carries just the name of its action at this point. A row without an action word
    // gets an empty name.
    case TREE_CLASS_PButton: {
      auto* button =
          new PButton(m, a, b, item.id, static_cast<int32_t>(w.number(TREE_WORD_kind, 6)),
                      &kNoAction, item.name);
      button->actionName = w.text(TREE_WORD_action, "");
      return button;
    }
    case TREE_CLASS_PSelfButton: {
      auto* button = new PSelfButton(m, a, b, item.id, &kNoAction, item.name);
      button->actionName = w.text(TREE_WORD_action, "");
      return button;
    }
    case TREE_CLASS_PLink:
      return new PLink(m, a, b, item.id, w.text(TREE_WORD_url, ""),
                       static_cast<int16_t>(w.number(TREE_WORD_linkType, 0)), item.name);
    case TREE_CLASS_PListManager:
      return new PListManager(m, a, b, item.id, static_cast<int32_t>(w.number(TREE_WORD_cap, 0)),
                              static_cast<int32_t>(w.number(TREE_WORD_min, 0)),
                              static_cast<int32_t>(w.number(TREE_WORD_max, 0)),
                              static_cast<int32_t>(w.number(TREE_WORD_span, 1)),
                              static_cast<int32_t>(init), item.key, &section, &entry, item.name,
                              listRowOperations(model, item.id));
    // Classes not listed above are tried as displays or notices, so a class unknown to both
    // switches ends as null and is counted by `addItem`.
    default:
      return constructDisplay(item);
  }
}

// Without a source object the shared empty one stands in, so the display builder can ask for
// sources without testing a pointer. A source object that is passed in must outlive the displays,
// since some keep callbacks into it.
ModelTreeSink::ModelTreeSink(Model& model, const TreeFlags& flags, DisplaySources* sources)
    : TreeSink(flags), model(model), sources(sources != nullptr ? *sources : noDisplaySources()) {}

// The displays and notices: their numbers come from the row, their sources
// from the processing side by id.
Parameter* ModelTreeSink::constructDisplay(const TreeItem& item) {
  const TreeRow& row = *item.row;
  Words w(row);
  Model* m = &model;
  int32_t id = item.id;
  uint32_t a = row.maskA;
  uint32_t b = row.maskB;
  TextPair section{};
  TextPair entry{};
  sectionPair(item.section, &section);
  Parameter::setPair(&entry, item.entry[0], item.entry[1]);
  const char* fmt = w.text(TREE_WORD_fmt, "");
  // The scale of a meter: kind, then top, bottom, major and minor tick.
  int32_t mode = w.integer(TREE_WORD_mode, 0);
  int32_t top = w.integer(TREE_WORD_max, 0);
  int32_t bottom = w.integer(TREE_WORD_min, 0);
  // Missing tick distances are passed on as -1 rather than 0, so a row that leaves them out
  // differs from one that states 0.
  int32_t major = w.integer(TREE_WORD_major, -1);
  int32_t minor = w.integer(TREE_WORD_minor, -1);
  auto colour = static_cast<int16_t>(w.integer(TREE_WORD_style, 0));
  // The two flag bytes of a meter, by name or as "flags=style,max".
  auto styleFlag = static_cast<uint8_t>(w.integer(TREE_WORD_styleFlag, w.flag(0)));
  // The list member is just the fallback, so a named word beats it: maxMode=2 with "flags=1,1"
  // gives 2. The list alone gives 1, because `flag` reduces its member to 0 or 1.
  auto maxMode = static_cast<uint8_t>(w.integer(TREE_WORD_maxMode, w.flag(1)));
  // Looked up while the display is being built, so the linked item must come earlier in the tree;
  // an item registered later is not found.
  auto linked = [&](void) { return model.getParam(w.integer(TREE_WORD_linked, -1)); };
  // A linked item of another class gives null, the same as no link, so a notice is then built
  // without a choice to remember the answer.
  auto linkedChoice = [&](void) { return dynamic_cast<PEnum*>(linked()); };
  const char* title = row.title[0] ? row.title : w.text(TREE_WORD_title, item.name);
  float init = static_cast<float>(item.hasInitial ? item.initial : 0);
  switch (row.cls) {
    case TREE_CLASS_PDisplayOne:
      return new PDisplayOne(m, a, b, id, mode, top, bottom, major, minor, sources.meter(id),
                             styleFlag, maxMode, colour, w.integer(TREE_WORD_meter, 13), w.flag(2),
                             item.name, fmt);
    case TREE_CLASS_PDisplayTwo: {
      auto* meter = new PDisplayTwo(m, a, b, id, mode, top, bottom, major, minor,
                                    sources.meterSet(id), styleFlag, maxMode, colour, item.name);
      // "channels=mode,colour": the alert the meter shows.
      if (w.listed(TREE_WORD_channels, 0) >= 0) {
        // The colour may be left out: with "channels=4" member 0 is 4 and member 1 is missing, so
        // the colour arrives as -1.
        meter->setAlertMode(w.listed(TREE_WORD_channels, 0),
                            static_cast<int16_t>(w.listed(TREE_WORD_channels, 1)));
      }
      // "displayMode=N": the mode word the clients draw the meter with.
      if (w.integer(TREE_WORD_displayMode, -1) >= 0)
        meter->setMode(w.integer(TREE_WORD_displayMode, -1));
      return meter;
    }
    case TREE_CLASS_PDisplayDbs:
      return new PDisplayDbs(m, a, b, id, top, bottom, major, minor, w.flag(0));
    case TREE_CLASS_PWave:
      return new PWave(m, a, b, asFloat(w.number(TREE_WORD_zoom, 0.0125)), id,
                       w.integer(TREE_WORD_kind, TYPE_WAVE), sources.scopeTap(id, 0),
                       sources.scopeTap(id, 1), dynamic_cast<PWave*>(linked()), w.flag(0),
                       w.flag(1), w.flag(2), item.name, item.key, &section, &entry);
    case TREE_CLASS_PGonio:
      return new PGonio(m, a, b, id, sources.scopeTap(id, 0), sources.scopeTap(id, 1), w.flag(0));
    case TREE_CLASS_PMpx:
      return new PMpx(m, a, b, id, sources.scopeTap(id, 0), model.compositeDisplayRange(),
                      w.flag(0));
    case TREE_CLASS_PDcWave: {
      // Fetched once, so the buffer count, the buffers and the ready flag handed to the display
      // come from the same answer.
      SlowWaveSource wave = sources.slowWave(id);
      return new PDcWave(m, a, b, id, wave.count, wave.buffers, w.flag(0), w.flag(1), w.flag(2),
                         wave.ready);
    }
    case TREE_CLASS_PBs412: {
      auto* graph = new PBs412(m, a, b, asFloat(w.number(TREE_WORD_zoom, 300)), id,
                               dynamic_cast<PBs412*>(linked()), sources.bs412History(id), w.flag(0),
                               item.name, item.key, &section, &entry);
      // The callback holds a reference to the source object and a copy of the id. Naming the
      // member inside the lambda would capture `this` and tie the graph to the life of the sink;
      // the local reference avoids that, and stays valid after this scope because the capture
      // refers to the object itself.
      DisplaySources& from = sources;
      graph->findHistory = [&from, id] { return from.bs412History(id); };
      return graph;
    }
    case TREE_CLASS_PSpectrum: {
      auto* display = new PSpectrum(m, a, b, id, sources.spectrum(id), sources.spectrumChannel(id));
      DisplaySources& from = sources;
      // Called for its effect on the source alone; the returned pointer is dropped, and the
      // display goes on with the one it got at construction.
      display->refreshSource = [&from, id] { from.spectrum(id); };
      return display;
    }
    case TREE_CLASS_PRf:
      return new PRf(m, a, b, id, sources.rf(id));
    case TREE_CLASS_PPhaseRotator:
      return new PPhaseRotator(m, a, b, id, TYPE_PHASEROTATOR, sources.curve(id));
    case TREE_CLASS_PPreclip:
      return new PPreclip(m, a, b, id, TYPE_PRECLIP, sources.curve(id));
    case TREE_CLASS_PMbBands: {
      auto* graph = new PMbBands(m, a, b, id, sources.bands(id), sources.scopeTap(id, 0),
                                 sources.scopeTap(id, 1));
      // Captured through a local reference for the same reason as the BS412 graph: the callback
      // must not depend on the sink.
      DisplaySources& from = sources;
      graph->refreshSource = [&from, id] { from.bands(id); };
      return graph;
    }
    case TREE_CLASS_PRds:
      return new PRds(m, a, b, id, sources.rdsTexts(id), mode);
    case TREE_CLASS_PAzimuth:
      return new PAzimuth(m, a, b, id, sources.stereoAnalysis(id));
    case TREE_CLASS_PBandpassMini:
      return new PBandpassMini(m, a, b, id);
    case TREE_CLASS_PAsioBufferInfo:
      return new PAsioBufferInfo(m, a, b, id);
    case TREE_CLASS_PResample:
      return new PResampleStatus(m, a, b, id, item.name);
    case TREE_CLASS_PFmHiss:
      return new PFmHiss(m, a, b, id, sources.newDataFlag(id));
    case TREE_CLASS_PTilt:
      // "min..max" of a tilt row is its bound and its fraction span.
      return new PTilt(m, a, b, asFloat(w.number(TREE_WORD_min, 5)),
                       asFloat(w.number(TREE_WORD_max, 50)), init, id, w.integer(TREE_WORD_prec, 0),
                       item.key, &section, &entry, item.name, fmt, sources.tilt(id));
    case TREE_CLASS_PPeq: {
      // Static, so the pointer given to the equaliser stays valid after this function returns,
      // whether or not the source side supplies defaults for the id.
      static const FilterDesign flat{};
      const FilterDesign* defaults = sources.peqDefaults(id);
      return new PPeq(m, a, b, id, static_cast<uint8_t>(mode),
                      defaults != nullptr ? defaults : &flat, sources.curveAnalyser(id, 0),
                      sources.curveAnalyser(id, 1), item.key, &section, &entry, item.name);
    }
    case TREE_CLASS_PPresets:
      return new PPresets(m, a, b, id, w.integer(TREE_WORD_cap, 64), initialText(item),
                          sources.presetStore());
    case TREE_CLASS_PCorvaneKoekError:
      return new PCorvaneKoekError(m, a, b, id);
    // Uses the short constructor: a mini warning has no title, text or linked choice, so those
    // words of its row are not read.
    case TREE_CLASS_PMiniWarning:
      return new PWarning(m, a, b, id);
    case TREE_CLASS_PWarning:
    case TREE_CLASS_PClosableWarning: {
      // A warning with a linked choice offers "Warn me" / "Don't warn me again".
      PEnum* choice = linkedChoice();
      // The last argument is true when the warning has a choice to remember the answer or when
      // member 0 of "flags" is set.
      return new PWarning(m, a, b, id, choice, title, w.text(TREE_WORD_text, ""),
                          choice != nullptr || w.flag(0));
    }
    case TREE_CLASS_PQuestion: {
      auto* question =
          new PQuestion(m, a, b, id, linkedChoice(), title, w.text(TREE_WORD_text, ""));
      // The answers go in before the selection below, which picks one of them. A row without a
      // "selected" word, or with a negative one, leaves the selection as the constructor and the
      // added answers made it.
      addAnswers(question, w.text(TREE_WORD_answers, ""));
      if (w.number(TREE_WORD_selected, -1) >= 0)
        question->selectAnswer(w.integer(TREE_WORD_selected, 0));
      return question;
    }
    // Not an error at this level: `addItem` reports the class and carries on with the next item.
    default:
      return nullptr;
  }
}

void ModelTreeSink::addItem(const TreeItem& item) {
  // An unknown class costs that item alone. It is reported and counted, and later operations on
  // its id find nothing in the model and do nothing.
  Parameter* p = construct(item);
  if (p == nullptr) {
    std::fprintf(stderr, "Settings tree: %s of class %d cannot be registered yet\n", item.name,
                 item.row->cls);
    ++skipped;
    return;
  }
  // Runs on the complete object, after the builder has added what the constructors do not take,
  // such as answers, action names and the secret mark, and before the model can hand the item to
  // anyone.
  p->finishConstruction();
  p->guarded = item.row->guarded != 0;
  model.addItem(p, item.index);
}

// The linked display of a float item: the attack and the release item
// packed into `items` (attack + kTreeLinkIdStep x release), the adjustment
// item, the flag (1 divides by the adjustment, 0 multiplies) and the two
// factors as the text "attack,release". A missing float item leaves the
// display unlinked.
void ModelTreeSink::linkDisplay(Parameter* p, double items, double adjust, int32_t flag,
                                const char* factors) {
  auto* f = dynamic_cast<PFloat*>(p);
  // The remainder is the attack id and the quotient the release id. If the step were 1000, 45012
  // would give attack 12 and release 45. Attack ids must stay below the step, or they would spill
  // into the release id.
  auto attackId = static_cast<int64_t>(items);
  auto* attack =
      dynamic_cast<PFloat*>(model.getParam(static_cast<int32_t>(attackId % kTreeLinkIdStep)));
  auto* release =
      dynamic_cast<PFloat*>(model.getParam(static_cast<int32_t>(attackId / kTreeLinkIdStep)));
  auto* adjustment = dynamic_cast<PFloat*>(model.getParam(static_cast<int32_t>(adjust)));
  // Nothing is linked unless all four items are floats and the factor text exists; strtof below
  // must not be given a null pointer.
  if (f == nullptr || attack == nullptr || release == nullptr || adjustment == nullptr ||
      factors == nullptr)
    return;
  char* end = nullptr;
  float attackFactor = std::strtof(factors, &end);
  // strtof leaves `end` at the first character it did not use. For "4,2" that is the comma, so the
  // release factor is read from the 2; for "4" it is the end of the text and the release factor is
  // 0.
  float releaseFactor = *end == ',' ? std::strtof(end + 1, nullptr) : 0.0f;
  f->linkDisplay(attack, release, adjustment, attackFactor, releaseFactor, flag != 0);
}

void ModelTreeSink::applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref,
                              const char* text) {
  // The settings record's design exists before (and without) its item.
  if (op == TREE_POST_filt) {
    // Handled before the item lookup, because the missing-item return below would otherwise drop a
    // value whose design exists without an item.
    FilterDesign* design = settingsDesign ? settingsDesign(id) : nullptr;
    if (design != nullptr) design->setParameter(asFloat(a));
    return;
  }
  Parameter* p = model.getParam(id);
  // An operation on an id that was skipped or not yet added is ignored silently, so operations
  // have to follow their item.
  if (p == nullptr) return;
  // Both casts give null for an item of another class. The cases below test them and ignore an
  // operation the class does not support, while operations common to all items go through the base
  // pointer.
  auto* f = dynamic_cast<PFloat*>(p);
  auto* peq = dynamic_cast<PPeq*>(p);
  switch (op) {
    case TREE_POST_avail:
      p->setAvailable(a != 0);
      break;
    case TREE_POST_cond:
      p->setCondition(a != 0, b != 0);
      break;
    // The switch is read once, when this operation runs, and `value` gives 0 if it is not
    // registered yet. It must therefore be registered and hold its final value before the first
    // legacy item is reached.
    case TREE_POST_dep:
      // A legacy item has an unmet condition unless deprecated settings are shown.
      p->setCondition(value(PARAM_Force_show_deprecated_settings) == 0, a != 0);
      break;
    case TREE_POST_override:
      p->setEnabled(a != 0);
      break;
    case TREE_POST_save:
      p->setSaveMode(a != 0);
      break;
    case TREE_POST_loadAlways:
      p->setLoadedAlways(a != 0);
      break;
    case TREE_POST_loadFull:
      p->setLoadedFromFullSettings(a != 0);
      break;
    case TREE_POST_follow:
      p->followOverride();
      break;
    case TREE_POST_availFollows:
      p->setAvailabilityFollowsEnabled(true);
      break;
    case TREE_POST_edit:
      p->setRemoteEditable(a != 0);
      break;
    case TREE_POST_scope:
      p->setViewScope(static_cast<int32_t>(a));
      break;
    case TREE_POST_viewOnly:
      p->setSingleView(static_cast<int32_t>(a));
      break;
    case TREE_POST_translatable:
      p->setTranslatable(a != 0);
      break;
    // Takes the mark and drops the answer, so a change made while the tree was being set up is not
    // left pending for view 11.
    case TREE_POST_take11:
      p->takeViewChanged(11);
      break;
    case TREE_POST_mark:
      p->markViewChanged(static_cast<int32_t>(a), static_cast<uint8_t>(b));
      break;
    case TREE_POST_style:
      p->setStyle(static_cast<int32_t>(a));
      break;
    case TREE_POST_excl:
      p->setExcluded(a != 0);
      break;
    case TREE_POST_hide:
      p->setSearchable(false);
      break;
    // An integer item gets the factor truncated to a whole number: 2.5 would arrive as 2. The same
    // holds for the offset, minimum and other values cast to 64 bits in this switch.
    case TREE_POST_scale:
      if (f)
        f->setDisplayScale(asFloat(a));
      else if (auto* i = dynamic_cast<PInt*>(p))
        i->setDisplayFactor(static_cast<int64_t>(a));
      break;
    case TREE_POST_offset:
      if (f)
        f->setDisplayOffset(asFloat(a));
      else if (auto* i = dynamic_cast<PInt*>(p))
        i->setDisplayOffset(static_cast<int64_t>(a));
      break;
    case TREE_POST_link:
      linkDisplay(p, a, b, ref, text);
      break;
    case TREE_POST_floor:
      if (peq) peq->setResponseFloor(asFloat(a));
      break;
    case TREE_POST_curve:
      if (peq) peq->updateResponse(static_cast<int32_t>(a), b != 0);
      break;
    case TREE_POST_max:
      if (f) f->setMaximum(asFloat(a));
      break;
    // Floats alone have a special text at the low end; the high end below also serves integers,
    // whose method takes the value before the text.
    case TREE_POST_low:
      if (f) f->setLowSpecial(text, asFloat(a));
      break;
    case TREE_POST_high:
      if (f)
        f->setHighSpecial(text, asFloat(a));
      else if (auto* i = dynamic_cast<PInt*>(p))
        i->setHighSpecial(static_cast<int64_t>(a), text);
      break;
    case TREE_POST_min:
      if (f)
        f->setMinimum(asFloat(a));
      else if (auto* i = dynamic_cast<PInt*>(p))
        i->setMinimum(static_cast<int64_t>(a));
      break;
    // Goes through the plain setter, which in the value classes raises no modification warning and
    // does not mark the session as changed by the user. It reports no change when the item already
    // holds the value or is not settable.
    case TREE_POST_set:
      if (f)
        f->setValue(asFloat(a));
      else if (auto* i = dynamic_cast<PInt*>(p))
        i->setValue(static_cast<int64_t>(a));
      else if (auto* s = dynamic_cast<PBool*>(p))
        s->setValue(static_cast<uint8_t>(a != 0));
      else if (auto* e = dynamic_cast<PEnum*>(p))
        e->setValue(static_cast<int32_t>(a));
      break;
    // The index refers to the same shared table as a row's own list, so the new options are shared
    // with other models too.
    case TREE_POST_list:
      if (auto* e = dynamic_cast<PEnum*>(p)) e->setOptionList(staticList(ref));
      break;
    // In the value classes a factory default equal to the current one returns early, before the
    // item is noted as having one. Stating the construction default again therefore has no effect.
    case TREE_POST_factory:
      if (f)
        f->setFactoryDefault(asFloat(a));
      else if (auto* i = dynamic_cast<PInt*>(p))
        i->setFactoryDefault(static_cast<int64_t>(a));
      else if (auto* e = dynamic_cast<PEnum*>(p))
        e->setFactoryDefault(static_cast<int32_t>(a));
      else if (auto* s = dynamic_cast<PBool*>(p))
        s->setFactoryDefault(static_cast<uint8_t>(a != 0));
      break;
    // Just the id is stored. It is looked up when a value changes, so the warning item may be
    // registered after the item that names it.
    case TREE_POST_warn:
      if (f)
        f->setWarningId(ref);
      else if (auto* e = dynamic_cast<PEnum*>(p))
        e->setWarningId(ref);
      else if (auto* s = dynamic_cast<PBool*>(p))
        s->setWarningId(ref);
      break;
    // The operation belongs to the password item, and `a` is the id of its user name. Both must be
    // text items already in the model, or no link is made.
    case TREE_POST_partner: {
      auto* password = dynamic_cast<PString*>(p);
      auto* user = dynamic_cast<PString*>(model.getParam(static_cast<int32_t>(a)));
      if (password != nullptr && user != nullptr) password->linkTo(user);
      break;
    }
    // An unknown operation is ignored without a message.
    default:
      break;
  }
}

// False for a missing item as well as for one without a change, so a caller cannot tell the two
// apart.
bool ModelTreeSink::takeViewChanged(int32_t id) {
  Parameter* p = model.getParam(id);
  return p != nullptr && p->takeViewChanged(11);
}

void ModelTreeSink::setText(int32_t id, const char* text) {
  Parameter* p = model.getParam(id);
  // A missing item is null here, and both casts pass null through, so no separate test is needed.
  // Text items of other classes are left alone.
  if (auto* s = dynamic_cast<PString*>(p))
    s->setText(text);
  else if (auto* d = dynamic_cast<PDisplayText*>(p))
    d->setValue(const_cast<char*>(text));
}

const char* ModelTreeSink::text(int32_t id) {
  auto* t = dynamic_cast<TextParameter*>(model.getParam(id));
  // Returns the item's live text itself, not a copy, so a caller that needs it past the next
  // change has to copy it. A missing item gives an empty string instead of null.
  return t != nullptr ? t->live : "";
}

void ModelTreeSink::setWholeFileCount(int32_t count) { model.wholeFileCount = count; }

void ModelTreeSink::loadTranslation() { model.loadTranslation(nullptr, nullptr); }

// The display keeps the time its buffers hold rather than their count.
void ModelTreeSink::setBufferInfo(int32_t id, int32_t block, int32_t buffers, int32_t third,
                                  int32_t rate) {
  auto* info = dynamic_cast<PAsioBufferInfo*>(model.getParam(id));
  if (info == nullptr) return;
  // Example: 4 buffers of 480 frames at 48000 Hz hold 4 x 480 / 48000 = 0.04 seconds. The factors
  // become floats before the multiplication, which avoids both integer overflow and integer
  // division, and a rate of 0 gives 0 seconds instead of a division by zero.
  float seconds =
      rate > 0 ? static_cast<float>(buffers) * static_cast<float>(block) / static_cast<float>(rate)
               : 0.0f;
  info->setBufferInfo(rate, block, third, seconds);
}

// Reads the live value, variant 5, of whichever numeric class the item has and widens it to double
// for the tree's conditions. Missing items and other classes, such as texts, give 0, the same as
// an item whose value is 0.
double ModelTreeSink::value(int32_t id) {
  Parameter* p = model.getParam(id);
  if (auto* f = itemAs<PFloat>(p)) return f->getValue(5);
  if (auto* i = itemAs<PInt>(p)) return static_cast<double>(i->getValue(5));
  if (auto* s = itemAs<PBool>(p)) return s->getValue(5);
  if (auto* e = itemAs<PEnum>(p)) return e->getValue(5);
  return 0;
}

bool ModelTreeSink::inRange(int32_t id) {
  // Only float items have this test, so a missing id or an item of another class counts as out of
  // range.
  auto* f = itemAs<PFloat>(model.getParam(id));
  return f != nullptr && f->isInRange();
}

double ModelTreeSink::enabled(int32_t id) {
  Parameter* p = model.getParam(id);
  // Answers with the item's active state as 1 or 0, a number like that of `value`; a missing item
  // counts as not enabled.
  return p != nullptr && p->isActive() ? 1 : 0;
}

}  // namespace quillon
