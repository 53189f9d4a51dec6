#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "params/float_params.h"
#include "params/text_params.h"
#include "settings_files_fixture.h"

namespace quillon {

namespace {

// Random damage to a text: inserted, removed and replaced bytes, cut lines
// and the characters that matter to the reader (brackets, equals signs,
// line ends, backslashes, UTF-8 lead and continuation bytes).
void mutate(std::string& text, std::mt19937& random) {
  static const char kSpecial[] = {'[',    ']',    '=',    '\n',   '\r',   '\\', '\0',
                                  '\xC3', '\x80', '\xE2', '\xF0', '\xBF', 'n'};
  const int edits = 1 + static_cast<int>(random() % 6);
  for (int e = 0; e < edits; ++e) {
    const size_t at = random() % (text.size() + 1);
    const char byte =
        random() % 2 ? kSpecial[random() % sizeof kSpecial] : static_cast<char>(random() % 256);
    switch (random() % 5) {
      case 0:
        text.insert(at, 1, byte);
        break;
      case 1:
        if (at < text.size()) text.erase(at, 1);
        break;
      case 2:
        if (at < text.size()) text[at] = byte;
        break;
      case 3:
        text.insert(at, std::string(1 + random() % 300, byte));
        break;
      default:
        text.resize(at);
    }
  }
}

// Whether `stored` is `loaded` cut between two characters: a prefix whose
// next byte does not continue a character.
bool cutBetweenCharacters(const std::string& stored, const std::string& loaded) {
  if (loaded.compare(0, stored.size(), stored) != 0) return false;
  if (stored.size() == loaded.size()) return true;
  const auto next = static_cast<unsigned char>(loaded[stored.size()]);
  return (next & 0xC0) != 0x80;
}

std::string valueText(Parameter* p) { return p->settingText(0); }

}  // namespace

// Ten thousand damaged presets, one in 100 applied one after another: the
// model keeps every number finite, every text within its capacity and cut
// only between characters, the guarded items as they were and the settings
// file on disk untouched.
TEST(BadInput, TenThousandMutatedPresets) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  Model& model = f.model();
  // A preset of the pages with the most item kinds: dynamics, curves and
  // texts.
  std::string good;
  buildSettingsText(model, good, ID_SUBLEVEL_TOP2, false, -1, false);
  std::string own;
  buildSettingsText(model, own, ID_SAVE_TOTALINI, false, -1, false);
  const std::string path = f.processing.settingsPath;
  ASSERT_TRUE(safeWriteFile(path.c_str(), own, 0600));

  std::map<int32_t, std::string> guarded;
  for (int32_t i = 0; i < model.count(); ++i) {
    Parameter* p = model.at(i);
    if (p->guarded && p->valueCount() > 0) guarded[p->id] = valueText(p);
  }
  // The scope's text items, each with its section and key.
  IndexRange range = settingsScopeRange(model, ID_SUBLEVEL_TOP2);
  std::vector<TextParameter*> texts;
  std::vector<PFloat*> floats;
  for (int32_t i = range.begin; i < range.end; ++i) {
    Parameter* p = model.at(i);
    if (auto* t = dynamic_cast<TextParameter*>(p); t && p->isSaved()) texts.push_back(t);
    if (auto* v = dynamic_cast<PFloat*>(p); v && p->isSaved()) floats.push_back(v);
  }
  ASSERT_FALSE(floats.empty());

  std::mt19937 random(27);
  const auto started = std::chrono::steady_clock::now();
  int rounds = 0;
  for (; rounds < 10000; ++rounds) {
    std::string text = good;
    mutate(text, random);
    SettingsMap map;
    parseSettingsBuffer(text, rounds % 3 == 0, map);
    // Every parse keeps one line per key; applying (whose passes run over
    // the whole model) takes one text in 100.
    for (const auto& [section, keys] : map.sections)
      for (const auto& [key, value] : keys) ASSERT_EQ(key.find('\n'), std::string::npos);
    if (rounds % 100 != 0) continue;
    applySettings(model, false, map, ID_SUBLEVEL_TOP2, false, "x", -1);
    // A number read from a text is finite (texts past the items' numeric
    // guard are refused).
    for (PFloat* v : floats) {
      const float x = v->getValue(5);
      ASSERT_TRUE(std::isfinite(x)) << v->entryName(0) << " = " << x << ", round " << rounds;
    }
    for (TextParameter* t : texts) {
      const std::string stored = valueText(t);
      ASSERT_LE(stored.size(), static_cast<size_t>(t->capacity)) << t->entryName(0);
      const std::string* loaded = map.findKey(t->sectionName(), t->entryName(0));
      if (loaded == nullptr || t->kind != TYPE_STRING) continue;
      std::string unescaped = *loaded;
      unescapeSettingsText(unescaped);
      // A text holding a NUL stops there.
      unescaped = unescaped.c_str();
      if (stored != unescaped && unescaped.size() > static_cast<size_t>(t->capacity)) {
        EXPECT_TRUE(cutBetweenCharacters(stored, unescaped)) << t->entryName(0);
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("seconds", std::to_string(seconds));
  for (const auto& [id, value] : guarded) EXPECT_EQ(valueText(model.getParam(id)), value) << id;
  EXPECT_EQ(readFile(path), own);
}

// Translation files are outside input as well: every prefix of a good one,
// damaged lines and random mutations load without harm, and every shown
// text stays within its capacity.
TEST(BadInput, DamagedTranslationLines) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  Model& model = f.model();
  std::string good;
  for (int32_t i = 0, n = 0; i < model.count() && n < 40; ++i) {
    Parameter* p = model.at(i);
    const std::string name = p->name();
    if (name.empty()) continue;
    good += name + " = \xC3\xBC" + name + " {0}\\n\xE2\x82\xAC\n";
    ++n;
  }
  std::vector<std::string> inputs;
  for (size_t n = 0; n <= good.size(); n += 13) inputs.push_back(good.substr(0, n));
  inputs.push_back(std::string(40000, 'k') + "= x\n");
  inputs.push_back("a =" + std::string(40000, '\xC3') + "\n");
  inputs.push_back(std::string("x = \0y\n", 7));
  inputs.push_back("x = a\rb = c\r");
  inputs.push_back("= only a value\n==\n\\=\\\\= \\\n");
  std::mt19937 random(1234);
  for (int round = 0; round < 300; ++round) {
    std::string text = good;
    mutate(text, random);
    inputs.push_back(text);
  }
  for (const std::string& text : inputs) {
    model.translations.clear();
    model.parseTranslationLines(text.c_str());
    model.applyTranslations();
  }
  for (int32_t i = 0; i < model.count(); ++i) {
    Parameter* p = model.at(i);
    EXPECT_LT(std::strlen(p->displayName), sizeof p->displayName) << p->id;
    auto* t = dynamic_cast<TextParameter*>(p);
    SettingTextArea area;
    if (t == nullptr || t->settingValueText(0, 0, area) == nullptr) continue;
    EXPECT_LE(std::strlen(t->settingValueText(0, 0, area)), static_cast<size_t>(t->capacity));
  }
}

}  // namespace quillon

namespace quillon {

// The GUI override file is outside input too: damaged files hide or block
// only parameters whose id their text holds, and CR-only line ends still
// end lines.
TEST(BadInput, DamagedGuiOverrideFiles) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  Model& model = f.model();
  Parameter* a = f.param(PARAM_Dualband_UseTwoBands);
  Parameter* b = f.param(PARAM_MultibandEqualizerBeforeMultiband);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const std::string ida = std::to_string(a->id);
  const std::string idb = std::to_string(b->id);

  // Line ends of every kind end a line: each id takes only its own word.
  for (const char* end : {"\n", "\r\n", "\r"}) {
    applyGuiOverride(model, ida + " hide" + end + idb + " block" + end);
    EXPECT_FALSE(a->activeBase) << "end " << static_cast<int>(end[0]);
    EXPECT_TRUE(a->settable) << "end " << static_cast<int>(end[0]);
    EXPECT_TRUE(b->activeBase) << "end " << static_cast<int>(end[0]);
    EXPECT_FALSE(b->settable) << "end " << static_cast<int>(end[0]);
    a->setActiveBase(true, true);
    b->setActiveBase(true, true);
  }

  const std::string good = ida + " hide\n" + idb + " block\n" + ida + "\n";
  std::vector<std::string> inputs;
  for (size_t n = 0; n <= good.size(); ++n) inputs.push_back(good.substr(0, n));
  inputs.push_back(std::string(40000, '7') + " hide\n" + ida + " hide\n");
  inputs.push_back(ida + std::string(" hi\0de\n", 7));
  inputs.push_back(ida + "\xC0\xAF hide\xE2\x82\n\x80\xBF block\n");
  inputs.push_back("-" + ida + " hide\n+" + idb + " block\n 0x10 hide\n");
  std::mt19937 random(42);
  for (int round = 0; round < 300; ++round) {
    std::string text = good;
    mutate(text, random);
    inputs.push_back(text);
  }
  std::string values;
  buildSettingsText(model, values, ID_SAVE_TOTALINI, false, -1, true);
  std::vector<std::pair<bool, bool>> initial;
  for (int32_t i = 0; i < model.count(); ++i)
    initial.emplace_back(model.at(i)->activeBase, model.at(i)->settable);
  for (const std::string& text : inputs) {
    applyGuiOverride(model, text);
    for (int32_t i = 0; i < model.count(); ++i) {
      Parameter* p = model.at(i);
      if (std::make_pair(p->activeBase, p->settable) == initial[i]) continue;
      EXPECT_NE(text.find(std::to_string(p->id)), std::string::npos)
          << "parameter " << p->id << " changed by a text without its id";
      p->setActiveBase(initial[i].first, initial[i].second);
    }
  }
  std::string after;
  buildSettingsText(model, after, ID_SAVE_TOTALINI, false, -1, true);
  EXPECT_EQ(after, values);
}

}  // namespace quillon
