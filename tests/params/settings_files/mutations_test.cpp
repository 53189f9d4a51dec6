#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "params/objects/float_params.h"
#include "params/objects/text_params.h"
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

// Whether `text` is well-formed UTF-8: no stray continuation byte, no
// character cut short, no overlong form, no surrogate, nothing past
// U+10FFFF.
bool validUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      code = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      code = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      code = b & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = code << 6 | (c & 0x3Fu);
    }
    const uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The longest start of well-formed `text` that fits in `capacity` bytes
// and ends between two characters.
std::string boundedPrefix(const std::string& text, size_t capacity) {
  if (text.size() <= capacity) return text;
  size_t n = capacity;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Whether a float setting's value is one its control was registered to
// show: its range, a decibel item's counted with its unity offset and with
// the half dB by which a whole-dB slider's ends may lie outside it (its
// zero too when zero stands for the minimum), or the state a special text
// names (up to the low text's threshold from zero or the minimum, from the
// high text's threshold up to the maximum or the special value).
bool inRegisteredRange(PFloat* v, float x) {
  if (v->lowText != nullptr && x <= v->lowThreshold &&
      x >= std::min({0.0f, v->minimum, v->lowSpecialValue}))
    return true;
  if (v->highText != nullptr && x >= v->highThreshold &&
      x <= std::max(v->maximum, v->highSpecialValue))
    return true;
  double ranged = x, low = v->minimum, high = v->maximum;
  if (auto* db = dynamic_cast<PFloatDb*>(v)) {
    if (db->zeroIsMinimum && x == 0.0f) return true;
    ranged += db->unityOffset;
    // A half dB as a gain ratio: 10^(0.5 / 20).
    const double halfDb = std::pow(10.0, 0.025);
    low /= halfDb;
    high *= halfDb;
  }
  return ranged >= low && ranged <= high;
}

// Numbers a damaged or hand-edited file may hold where a float setting's
// value stands: not-a-number, infinities, beyond what a float holds, past
// the typed-number guard, negative zero, hex floats, huge exponents,
// subnormals and numbers cut short.
// clang-format off
const char* const kBadNumbers[] = {
    "nan", "-nan", "NAN(1)",                               // not a number
    "inf", "-inf", "+INF", "infinity", "  -inf",           // infinities
    "1e39", "-1e39", "3.5e38", "3.4028236e38",             // past a float
    "1e300", "-1e300", "1e+99999", "1e-99999",             // huge exponents
    "4e19", "-4e19", "3.9e19", "1e19",                     // at the typed-number guard
    "99999999999999999999999999",                          // a long run of digits
    "1e-45", "-1e-40", "0x1p-149",                         // subnormals
    "-0", "-0.0",                                          // negative zero
    "0x1p200", "-0x1p200", "0x1.8p3", "0xfffffffffffffff", // hex floats
    "", " ", "1e", "0x", ".", "-", "12abc", "\\n5", "5 (nan)"};  // cut short or damaged
// clang-format on

// A value for a float setting: one of the numbers above, or a plain number
// just past either end of its range or far beyond it.
std::string badNumber(PFloat* v, std::mt19937& random) {
  constexpr size_t kCount = sizeof kBadNumbers / sizeof kBadNumbers[0];
  const size_t pick = random() % (kCount + 5);
  if (pick < kCount) return kBadNumbers[pick];
  const double low = v->minimum, high = v->maximum, span = std::max(high - low, 1.0);
  const double outside[] = {low - 0.001 * span, high + 0.001 * span, low - 1000.0 * span,
                            high + 1000.0 * span, high * 1e6 + 1.0};
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", outside[pick - kCount]);
  return text;
}

// A value for a text setting: ASCII up to a few bytes short of the
// capacity, then multi-byte characters that end at, straddle or pass the
// bound; now and then damaged UTF-8 or a run of multi-byte characters from
// the start.
std::string badText(TextParameter* t, std::mt19937& random) {
  static const char* const kCharacters[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB5",
                                            "\xD0\x96", "\xE3\x81\x82"};
  static const char* const kDamaged[] = {"\x80",         "\xBF\xBF",     "\xC3",
                                         "\xE2\x82",     "\xF0\x9F\x8E", "\xC0\xAF",
                                         "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                         "\xFF",         "\xFE"};
  const size_t capacity = static_cast<size_t>(t->capacity);
  std::string text;
  if (random() % 4 != 0) text.assign(capacity - std::min<size_t>(capacity, random() % 5), 'a');
  const int characters = 1 + static_cast<int>(random() % (random() % 4 == 0 ? 200 : 3));
  for (int c = 0; c < characters; ++c) text += kCharacters[random() % 5];
  if (random() % 8 == 0) {
    const size_t at = random() % (text.size() + 1);
    text.insert(at, kDamaged[random() % (sizeof kDamaged / sizeof kDamaged[0])]);
  }
  if (random() % 3 == 0) text += "tail";
  return text;
}

std::string valueText(Parameter* p) { return p->settingText(0); }

}  // namespace

// Damaged presets applied one after another: numbers made not-a-number,
// infinite, huge, negative zero or hex, texts whose multi-byte characters
// meet the bound, and random bytes over the whole text. After each load
// every float setting of the scope is finite and inside its registered
// range, every text is well-formed UTF-8 within its capacity (a longer one
// cut only between characters), saving and loading the result again gives
// the same text, the guarded items stay as they were and the settings file
// on disk is untouched. Under the emulator the first 2,000 rounds (20
// loads): the parser's and the loads' sizes and offsets on a 32-bit size_t
// meet every kind of damage there, the other rounds repeat them on the
// host. The thread sanitizer's build runs the same 2,000: the rounds run on
// the test's thread alone (the fixture's auto-save thread waits on its post
// throughout), so later rounds show it no race the first ones did not, and
// the host's 10,000 run under the address sanitizer.
#if defined(QL_EMULATED) || defined(__SANITIZE_THREAD__)
constexpr int kMutatedRounds = 2000;
#else
constexpr int kMutatedRounds = 10000;
#endif
TEST(BadInput, TenThousandMutatedPresets) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  Model& model = f.model();
  // A preset of the pages with the most item kinds: dynamics, curves and
  // texts.
  std::string whole;
  buildSettingsText(model, whole, ID_SAVE_AUDIOFM, false, -1, false);
  // A preset of part of the items (every third line, the texts all), as a
  // page's preset holds: each round's parse costs a third of the whole.
  std::string good;
  for (size_t at = 0, line = 0; at < whole.size(); ++line) {
    size_t end = whole.find('\n', at);
    end = end == std::string::npos ? whole.size() : end + 1;
    const std::string_view text(whole.data() + at, end - at);
    if (text.front() == '[' || line % 3 == 0 || text.find("RDS") != std::string_view::npos ||
        text.find("EON") != std::string_view::npos)
      good += text;
    at = end;
  }
  SettingsMap goodMap;
  parseSettingsBuffer(good, false, goodMap);
  // The model starts from the whole preset loaded once: a start value below
  // a low special text (0 where "off" is 0.3) reads back as the special
  // value, which is no damage of the rounds'.
  {
    SettingsMap wholeMap;
    parseSettingsBuffer(whole, false, wholeMap);
    applySettings(model, false, wholeMap, ID_SAVE_AUDIOFM, false, "x", -1);
  }
  std::string own;
  buildSettingsText(model, own, ID_SAVE_TOTALINI, false, -1, false);
  const std::string path = f.processing.settingsPath;
  ASSERT_TRUE(safeWriteFile(path.c_str(), own, 0600));

  std::map<int32_t, std::string> guarded;
  for (int32_t i = 0; i < model.count(); ++i) {
    Parameter* p = model.at(i);
    if (p->guarded && p->valueCount() > 0) guarded[p->id] = valueText(p);
  }
  // The scope's saved float and text items that the preset holds.
  IndexRange range = settingsScopeRange(model, ID_SAVE_AUDIOFM);
  std::vector<TextParameter*> texts;
  std::vector<PFloat*> floats;
  for (int32_t i = range.begin; i < range.end; ++i) {
    Parameter* p = model.at(i);
    if (!p->isSaved() || goodMap.findKey(p->sectionName(), p->entryName(0)) == nullptr) continue;
    if (auto* t = dynamic_cast<TextParameter*>(p)) texts.push_back(t);
    if (auto* v = dynamic_cast<PFloat*>(p)) floats.push_back(v);
  }
  ASSERT_FALSE(floats.empty());
  ASSERT_FALSE(texts.empty());
  // The good preset itself passes every check below.
  for (PFloat* v : floats)
    ASSERT_TRUE(inRegisteredRange(v, v->getValue(5))) << v->entryName(0) << " = " << v->getValue(5);

  // Where each item's value stands in the good text, so that a round edits
  // the text in place.
  std::map<std::pair<std::string, std::string>, std::pair<size_t, size_t>> spans;
  {
    std::string section;
    for (size_t at = 0; at < good.size();) {
      size_t end = good.find('\n', at);
      if (end == std::string::npos) end = good.size();
      const std::string_view line(good.data() + at, end - at);
      const size_t equals = line.find('=');
      if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
        section = std::string(line.substr(1, line.size() - 2));
      } else if (equals != std::string_view::npos) {
        spans[{section, std::string(line.substr(0, equals))}] = {at + equals + 1,
                                                                 line.size() - equals - 1};
      }
      at = end + 1;
    }
  }
  auto spanOf = [&](Parameter* p) { return spans.at({p->sectionName(), p->entryName(0)}); };
  for (PFloat* v : floats) ASSERT_TRUE(spans.count({v->sectionName(), v->entryName(0)}));
  for (TextParameter* t : texts) ASSERT_TRUE(spans.count({t->sectionName(), t->entryName(0)}));

  std::mt19937 random(27);
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < kMutatedRounds; ++round) {
    // Values damaged where they are read; every second text damaged byte
    // by byte as well.
    std::map<size_t, std::pair<size_t, std::string>> edits;  // by place in the text
    for (int e = 1 + static_cast<int>(random() % 4); e > 0; --e) {
      PFloat* v = floats[random() % floats.size()];
      const auto [at, length] = spanOf(v);
      edits[at] = {length, badNumber(v, random)};
    }
    TextParameter* t = texts[random() % texts.size()];
    const auto [at, length] = spanOf(t);
    edits[at] = {length, badText(t, random)};
    std::string text = good;
    for (auto e = edits.rbegin(); e != edits.rend(); ++e) {
      std::string value = e->second.second;
      escapeSettingsText(value);
      text.replace(e->first, e->second.first, value);
    }
    if (round % 2 == 1) mutate(text, random);
    SettingsMap map;
    parseSettingsBuffer(text, round % 3 == 0, map);
    // Every parse keeps one line per key; applying (whose passes run over
    // the whole model) takes one text in 100.
    for (const auto& [section, keys] : map.sections)
      for (const auto& [key, value] : keys) ASSERT_EQ(key.find('\n'), std::string::npos);
    if (round % 100 != 0) continue;
    applySettings(model, false, map, ID_SAVE_AUDIOFM, false, "x", -1);
    for (PFloat* v : floats) {
      const float x = v->getValue(5);
      ASSERT_TRUE(std::isfinite(x)) << v->entryName(0) << " = " << x << ", round " << round;
      EXPECT_TRUE(inRegisteredRange(v, x))
          << v->entryName(0) << " = " << x << " outside " << v->minimum << " .. " << v->maximum
          << ", round " << round;
    }
    for (TextParameter* t : texts) {
      const std::string stored = t->getValue(5);
      ASSERT_LE(stored.size(), static_cast<size_t>(t->capacity)) << t->entryName(0);
      EXPECT_TRUE(validUtf8(stored)) << t->entryName(0) << ", round " << round;
      const std::string* loaded = map.findKey(t->sectionName(), t->entryName(0));
      if (loaded == nullptr || t->kind != TYPE_STRING) continue;
      std::string unescaped = *loaded;
      unescapeSettingsText(unescaped);
      // A text holding a NUL stops there.
      unescaped = unescaped.c_str();
      if (validUtf8(unescaped)) {
        EXPECT_EQ(stored, boundedPrefix(unescaped, static_cast<size_t>(t->capacity)))
            << t->entryName(0) << ", round " << round;
      }
    }
    // What the model holds now survives its own save and load unchanged.
    std::string saved, again;
    buildSettingsText(model, saved, ID_SAVE_AUDIOFM, false, -1, false);
    SettingsMap savedMap;
    parseSettingsBuffer(saved, false, savedMap);
    applySettings(model, false, savedMap, ID_SAVE_AUDIOFM, false, "x", -1);
    buildSettingsText(model, again, ID_SAVE_AUDIOFM, false, -1, false);
    ASSERT_EQ(again, saved) << "round " << round;
    if (HasFailure()) break;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("seconds", std::to_string(seconds));
  for (const auto& [id, value] : guarded) EXPECT_EQ(valueText(model.getParam(id)), value) << id;
  EXPECT_EQ(readFile(path), own);
}

// The bass boost's four corner frequencies (each 0 to 1000 Hz) keep 50 Hz
// apart, each limit set by its neighbour: a preset with one corner at an
// end of the range leaves every corner inside it, the limit taken at the
// end where the neighbour's value would carry it past.
TEST(BadInput, NeighbourLimitsStayInsideTheRange) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  Model& model = f.model();
  const int32_t corners[] = {PARAM_BassBoost_Freq1, PARAM_BassBoost_Freq2,
                             PARAM_BassBoost_HarmonicsFreq1, PARAM_BassBoost_HarmonicsFreq2};
  struct Case {
    int32_t id;
    const char* value;
  };
  const Case cases[] = {{PARAM_BassBoost_HarmonicsFreq2, "0"},
                        {PARAM_BassBoost_Freq1, "1000"},
                        {PARAM_BassBoost_HarmonicsFreq2, "20"},
                        {PARAM_BassBoost_Freq1, "990"}};
  std::string good;
  buildSettingsText(model, good, ID_SAVE_AUDIOFM, false, -1, false);
  for (const Case& c : cases) {
    SettingsMap map;
    parseSettingsBuffer(good, false, map);
    Parameter* p = f.param(c.id);
    ASSERT_NE(map.findKey(p->sectionName(), p->entryName(0)), nullptr) << c.id;
    map.put(p->sectionName(), p->entryName(0), c.value);
    applySettings(model, false, map, ID_SAVE_AUDIOFM, false, "x", -1);
    for (int32_t id : corners) {
      const float v = itemAs<PFloat>(f.param(id))->getValue(5);
      EXPECT_TRUE(v >= 0.0f && v <= 1000.0f) << f.param(id)->entryName(0) << " = " << v << " after "
                                             << p->entryName(0) << " = " << c.value;
    }
  }
}

// What a number and a text read from a preset become, case by case: a
// number past the range reads as its end, a tiny one as zero, one past what
// a float holds as the value in force; a text keeps whole characters within
// its capacity and reads a byte that starts no character as Latin-1.
TEST(BadInput, ReadNumbersAndTexts) {
  TempFolder home;
  InstanceFixture f(home.path, false);
  Model& model = f.model();
  auto load = [&](Parameter* p, const std::string& value) {
    SettingsMap map;
    map.put(p->sectionName(), p->entryName(0), value);
    applySettings(model, false, map, ID_SAVE_AUDIOFM, false, "x", -1);
  };
  // 1000 to 20000 Hz.
  auto* corner = itemAs<PFloat>(f.param(PARAM_AMBRIGHTNESS_measure_end_freq));
  ASSERT_NE(corner, nullptr);
  const struct {
    const char* text;
    float value;
  } numbers[] = {{"4000", 4000.0f}, {"1e19", 20000.0f}, {"20000.5", 20000.0f},
                 {"-7", 1000.0f},   {"1e-45", 1000.0f}, {"-0", 1000.0f},
                 {"nan", 2500.0f},  {"inf", 2500.0f},   {"1e39", 2500.0f}};
  for (const auto& c : numbers) {
    load(corner, "2500");
    load(corner, c.text);
    EXPECT_EQ(corner->getValue(5), c.value) << c.text;
  }

  auto* text = dynamic_cast<TextParameter*>(f.param(PARAM_RdsLongPS));
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->capacity, 32);
  const std::string a29(29, 'a'), a30(30, 'a'), a31(31, 'a');
  const struct {
    std::string in, stored;
  } texts[] = {{"Caf\xE9", "Caf\xC3\xA9"},
               {a30 + "\xC3\xA9", a30 + "\xC3\xA9"},
               {a31 + "\xC3\xA9", a31},
               {a29 + "\xE2\x82\xAC", a29 + "\xE2\x82\xAC"},
               {a30 + "\xE2\x82\xAC", a30},
               {a31 + "\xF0\x9F\x8E\xB5", a31},
               {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
               {"x\xE2\x82", "x\xC3\xA2\xC2\x82"},
               {a31 + "\xE9", a31}};
  for (const auto& c : texts) {
    load(text, c.in);
    EXPECT_EQ(std::string(text->getValue(5)), c.stored) << c.in;
  }
}

// Translation files are outside input as well: every prefix of a good one,
// damaged lines and random mutations load without harm, and every shown
// text stays within its capacity. Under the emulator every third prefix
// and the first 100 mutations (the same lines, cuts and bytes over an
// unsigned char; the other texts repeat them on the host); the same under
// the thread sanitizer, on one thread as the rounds above.
#if defined(QL_EMULATED) || defined(__SANITIZE_THREAD__)
constexpr size_t kTranslationPrefixStep = 39;
constexpr int kTranslationMutations = 100;
#else
constexpr size_t kTranslationPrefixStep = 13;
constexpr int kTranslationMutations = 300;
#endif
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
  for (size_t n = 0; n <= good.size(); n += kTranslationPrefixStep)
    inputs.push_back(good.substr(0, n));
  inputs.push_back(std::string(40000, 'k') + "= x\n");
  inputs.push_back("a =" + std::string(40000, '\xC3') + "\n");
  inputs.push_back(std::string("x = \0y\n", 7));
  inputs.push_back("x = a\rb = c\r");
  inputs.push_back("= only a value\n==\n\\=\\\\= \\\n");
  std::mt19937 random(1234);
  for (int round = 0; round < kTranslationMutations; ++round) {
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
  for (int round = 0; round < kTranslationMutations; ++round) {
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
      if (std::make_pair<bool, bool>(p->activeBase, p->settable) == initial[i]) continue;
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
