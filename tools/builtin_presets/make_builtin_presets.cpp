// Writes the table of the presets the program carries (a C++ source file)
// from the preset data of tools/builtin_presets/presets: each preset is a
// settings text holding the values it changes from the factory defaults,
// with a "[Preset info]" naming it; index.tsv lists them in table order
// with their scopes. The generator starts from the factory defaults,
// applies the preset's values and writes the text a fresh instance saves
// for the preset's scope, with CR LF line ends. A value the instance does
// not take as written (an unknown section or key, a value out of range or
// shown otherwise) stops the build: the data says exactly what runs.
//
// Usage: make_builtin_presets PRESET_FOLDER OUTPUT.cpp

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "params/instance_model.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/objects/valued.h"
#include "params/settings_files/preset_store.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "settings/settings_text.h"

namespace {

using namespace quillon;

struct PresetPlan {
  std::string fileName;
  int32_t scope;
  bool wholeCleanup;  // "audio+repair": the cleanup pages held whole
};

constexpr const char* kInfo = "Preset info";

// index.tsv: "file name<TAB>scope" lines; '#' starts a comment. The first
// start loads the preset named "00121_..." (audio) and the standard
// declipping (cleanup). "audio+repair" is the audio scope with the cleanup
// pages held whole, as the processing pages are.
bool readIndex(const std::string& folder, std::vector<PresetPlan>& plans) {
  std::ifstream in(folder + "/index.tsv");
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    const std::string scope = line.substr(tab + 1);
    int32_t id = -1;
    if (scope == "audio" || scope == "audio+repair") id = ID_SAVE_AUDIO;
    if (scope == "repair") id = ID_SAVE_REPAIR;
    if (scope == "audio+fm") id = ID_SAVE_AUDIOFM;
    if (id < 0) {
      std::fprintf(stderr, "index.tsv: unknown scope '%s'\n", scope.c_str());
      return false;
    }
    plans.push_back({line.substr(0, tab), id, scope == "audio+repair"});
  }
  return !plans.empty();
}

// Every value of the data is in the written text as written.
bool checkTaken(const std::string& name, const SettingsMap& data, const SettingsMap& written) {
  bool ok = true;
  for (const auto& [section, keys] : data.sections) {
    if (section == kInfo) continue;
    for (const auto& [key, value] : keys) {
      const std::string* got = written.findKey(section, key);
      if (got == nullptr || *got != value) {
        std::fprintf(stderr, "%s: [%s] %s=%s is %s\n", name.c_str(), section.c_str(), key.c_str(),
                     value.c_str(), got ? ("written as " + *got).c_str() : "not in the scope");
        ok = false;
      }
    }
  }
  return ok;
}

// A preset holds its own group whole (the processing for a sound preset,
// the cleanup for a repair preset, both for an "audio+repair" one), so
// that loading it after another one gives its own sound. Of the other
// groups its scope reaches (the cleanup,
// and for an "audio+fm" preset the transmitter group: FM, RDS, AM, HD) it
// holds only the pages that its data sets: the others are the station's
// own (its declipping, its RDS identity, its pilot and deviation), and a
// preset that wrote their factory values would replace them at every
// load. Pages are the unit, as a user's preset saved with some pages
// ticked: a touched page is written whole. A sound preset that holds no
// cleanup page says so ("Contains Cleanup" 0), so the preset list does
// not offer it as a repair preset.
// Answers whether the text changed.
bool keepTouchedOuterPages(Model& model, const PresetPlan& plan, const SettingsMap& data,
                           SettingsMap& written) {
  if (plan.scope == ID_SAVE_REPAIR) return false;
  const IndexRange processing = settingsScopeRange(model, ID_SAVE_PROCESSING);
  const IndexRange cleanup = settingsScopeRange(model, ID_SAVE_REPAIR);
  const IndexRange range = settingsScopeRange(model, plan.scope);
  auto in = [](const IndexRange& r, int32_t i) { return i >= r.begin && i < r.end; };
  auto inOwn = [&](int32_t i) {
    return in(processing, i) || (plan.wholeCleanup && in(cleanup, i));
  };
  // Each item's page: the page item before it in registration order.
  std::vector<int32_t> pageOf(static_cast<size_t>(model.count()), -1);
  std::vector<bool> touched(static_cast<size_t>(model.count()), false);
  int32_t page = -1;
  auto keysOf = [&](Parameter* p, auto&& visit) {
    const TextPair* section = p->sectionPair();
    if (section == nullptr) return;
    for (int32_t v = 0; v < p->valueCount(); ++v) {
      const TextPair* entry = p->entryPair(v);
      if (entry != nullptr) visit(pairFileText(section), pairFileText(entry));
    }
  };
  for (int32_t i = range.begin; i < range.end; ++i) {
    Parameter* p = model.at(i);
    if (p->kind == TYPE_SUBLEVEL) page = i;
    pageOf[static_cast<size_t>(i)] = page;
    if (inOwn(i) || page < 0) continue;
    keysOf(p, [&](const char* s, const char* k) {
      if (data.findKey(s, k) != nullptr) touched[static_cast<size_t>(page)] = true;
    });
  }
  bool cleanupHeld = false;
  for (int32_t i = range.begin; i < range.end; ++i) {
    const int32_t owner = pageOf[static_cast<size_t>(i)];
    if (inOwn(i) || owner < 0) continue;
    if (touched[static_cast<size_t>(owner)]) {
      cleanupHeld = cleanupHeld || in(cleanup, i);
      continue;
    }
    keysOf(model.at(i), [&](const char* s, const char* k) {
      auto section = written.sections.find(s);
      if (section != written.sections.end()) section->second.erase(k);
    });
  }
  for (auto it = written.sections.begin(); it != written.sections.end();)
    it = it->second.empty() ? written.sections.erase(it) : std::next(it);
  if (!cleanupHeld && !plan.wholeCleanup) written.set(kInfo, "Contains Cleanup", "0", false);
  return true;
}

std::string crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void writeLiteral(FILE* out, const std::string& text) {
  std::fputs("    \"", out);
  int column = 0;
  for (unsigned char c : text) {
    if (column > 90) {
      std::fputs("\"\n    \"", out);
      column = 0;
    }
    if (c == '\\' || c == '"') {
      std::fprintf(out, "\\%c", c);
      column += 2;
    } else if (c < 32 || c >= 127 || c == '?') {
      std::fprintf(out, "\\%03o", c);
      column += 4;
    } else {
      std::fputc(c, out);
      ++column;
    }
  }
  std::fputs("\"\n", out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PRESET_FOLDER OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<PresetPlan> plans;
  if (!readIndex(folder, plans)) {
    std::fprintf(stderr, "%s/index.tsv: no preset list\n", folder.c_str());
    return 1;
  }
  InstanceModel instance = createInstanceModel(nullptr, 0);
  Model& model = *instance.model;
  PresetStore store("", nullptr);
  store.owner = instance.session;
  instance.session->presetStore = &store;

  bool ok = true;
  std::vector<std::string> texts;
  for (const PresetPlan& plan : plans) {
    for (int32_t i = 0; i < model.count(); ++i)
      model.at(i)->restoreVariant(-1, VARIANT_FACTORY_COPY, 0);
    const std::string path = folder + "/" + plan.fileName;
    SettingsMap data;
    if (!parseSettingsFile(path.c_str(), data) || !data.hasSection(kInfo)) {
      std::fprintf(stderr, "%s: not a preset\n", path.c_str());
      ok = false;
      continue;
    }
    SettingsMap values = data;
    values.sections.erase(kInfo);
    applySettings(model, false, values, plan.scope, false, path.c_str(), -1);
    model.copyValuesToProcessing();
    store.currentInfo.name = data.get(kInfo, "Name", "");
    store.currentInfo.author = "Quillon";
    store.currentInfo.description = data.get(kInfo, "Description", "");
    std::string text;
    buildSettingsText(model, text, plan.scope, false, -1, true);
    SettingsMap written;
    parseSettingsBuffer(text, false, written);
    ok = checkTaken(plan.fileName, data, written) && ok;
    if (keepTouchedOuterPages(model, plan, data, written)) writeIniText(written, text);
    texts.push_back(crlf(text));
  }
  instance.session->presetStore = nullptr;
  destroyInstanceModel(instance);
  if (!ok) return 1;

  FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::fputs(
      "// Generated by tools/builtin_presets from its preset data.\n"
      "#include \"params/settings_files/builtin_presets.h\"\n\nnamespace quillon {\n\n"
      "namespace {\n\nconst char kTexts[] =\n",
      out);
  std::vector<int32_t> offsets;
  int32_t offset = 0;
  for (const std::string& t : texts) {
    offsets.push_back(offset);
    offset += static_cast<int32_t>(t.size());
    writeLiteral(out, t);
  }
  std::fputs(";\n\nconst char* const kNames[] = {\n", out);
  for (const PresetPlan& plan : plans) std::fprintf(out, "    \"%s\",\n", plan.fileName.c_str());
  std::fputs("};\n\nconst int32_t kOffsets[] = {", out);
  for (int32_t o : offsets) std::fprintf(out, "%d, ", o);
  std::fputs("0};\n\nconst int32_t kLengths[] = {", out);
  for (const std::string& t : texts) std::fprintf(out, "%d, ", static_cast<int32_t>(t.size()));
  std::fprintf(out,
               "0};\n\n}  // namespace\n\nconst BuiltInPresets builtInPresetTable{%d, kNames, "
               "kTexts, kOffsets, kLengths};\n\n}  // namespace quillon\n",
               static_cast<int32_t>(texts.size()));
  return std::fclose(out) == 0 ? 0 : 1;
}
