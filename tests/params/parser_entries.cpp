#include "parser_entries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blocks/restoration/dehummer.h"
#include "fuzz/entry_support.h"
#include "params/instance_model.h"
#include "params/lists/page_tree.h"
#include "params/lists/pages.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/settings_files/dehummer_profile_text.h"
#include "params/settings_files/page_selection.h"
#include "params/settings_files/preset_schedule.h"
#include "params/settings_files/session_files.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "runtime/common_base.h"

namespace quillon::params_test {

using fuzz_support::exactCopy;
using fuzz_support::keep;

namespace {

std::string_view asText(const uint8_t* bytes, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(bytes), size);
}

// One instance over a home folder of its own, as the program makes it,
// without the auto-save and scheduler threads.
class FuzzInstance {
 public:
  FuzzInstance() : home_(makeHome()), processing(home_.c_str(), (home_ + "/.quillon").c_str()) {
    instance = createInstanceModel(&processing, 0);
    processing.session = instance.session;
    Model& m = *instance.model;
    for (int32_t i = 0; i < m.count(); ++i) {
      Parameter* p = m.at(i);
      // Guarded items (accounts, paths, commands) load only with the whole
      // own file, whose apply refreshes every view (half a second): left to
      // the settings-text program and the program tests.
      if (p->isSaved() && !p->guarded && p->valueCount() > 0 && p->sectionName()[0] != '\0') {
        Item item{p, {}};
        for (int32_t v = 0; v < p->valueCount(); ++v) {
          item.initial.emplace_back(p->settingText(v));
        }
        items.push_back(std::move(item));
      }
      overrides.emplace_back(p->activeBase, p->settable);
      if (auto* page = dynamic_cast<PSubLevel*>(p)) {
        auto node = std::make_unique<PageNode>();
        node->id = p->id;
        node->page = page;
        pages.push_back(std::move(node));
      }
    }
  }
  Model& model() { return *instance.model; }

  struct Item {
    Parameter* p;
    std::vector<std::string> initial;  // saved texts at start, per value
  };
  std::vector<Item> items;
  std::vector<std::pair<bool, bool>> overrides;  // activeBase, settable per item
  std::vector<std::unique_ptr<PageNode>> pages;

 private:
  static std::string makeHome() {
    char pattern[] = "/tmp/ql_fuzz_home_XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "/tmp";
  }
  std::string home_;

 public:
  CommonBase processing;
  InstanceModel instance;
};

FuzzInstance& fuzzInstance() {
  static FuzzInstance* instance = new FuzzInstance();
  return *instance;
}

std::string savedText(Parameter* p, int32_t v) { return p->settingText(v); }

}  // namespace

void prepareModel() { fuzzInstance(); }

void fuzzSettingsValues(const uint8_t* data, size_t size) {
  FuzzInstance& f = fuzzInstance();
  if (size < 3 || f.items.empty()) return;
  FuzzInstance::Item& item = f.items[((size_t{data[0]} << 8) | data[1]) % f.items.size()];
  Parameter* p = item.p;
  const int32_t v = data[2] % p->valueCount();
  for (int32_t k = 0; k < p->valueCount(); ++k) p->loadSetting(k, item.initial[k].c_str());
  SettingsMap map;
  map.put(p->sectionName(), p->entryName(v), asText(data + 3, size - 3));
  applySettings(f.model(), false, map, ID_SAVE_TOTALINI, false, "fuzz", -1);
  for (int32_t k = 0; k < p->valueCount(); ++k) {
    const float x = p->valueAsFloat(k);
    QL_FUZZ_REQUIRE(!std::isnan(x) && std::isfinite(x));
    // A number below or above the item's range is kept as the file says
    // (the processing side bounds what it takes); only its finiteness is
    // promised here.
    // What is saved reads back as itself.
    const std::string saved = savedText(p, k);
    p->loadSetting(k, saved.c_str());
    QL_FUZZ_REQUIRE(savedText(p, k) == saved);
    QL_FUZZ_REQUIRE(p->valueAsFloat(k) == x || std::isnan(x));
  }
}

void fuzzGuiOverride(const uint8_t* data, size_t size) {
  FuzzInstance& f = fuzzInstance();
  Model& model = f.model();
  auto bytes = exactCopy(data, size);
  const std::string text(asText(bytes.get(), size));
  applyGuiOverride(model, text);
  for (int32_t i = 0; i < model.count(); ++i) {
    Parameter* p = model.at(i);
    if (std::make_pair<bool, bool>(p->activeBase, p->settable) ==
        f.overrides[static_cast<size_t>(i)])
      continue;
    // Only a parameter the text names changes.
    QL_FUZZ_REQUIRE(text.find(std::to_string(p->id)) != std::string::npos);
    p->setActiveBase(f.overrides[static_cast<size_t>(i)].first,
                     f.overrides[static_cast<size_t>(i)].second);
  }
}

void fuzzPageSelection(const uint8_t* data, size_t size) {
  FuzzInstance& f = fuzzInstance();
  auto bytes = exactCopy(data, size);
  SettingsMap map;
  parseSettingsBuffer(asText(bytes.get(), size), size > 0 && (data[0] & 1) != 0, map);
  for (const auto& node : f.pages) {
    const int32_t contains = settingsContainPage(map, f.model(), *node);
    QL_FUZZ_REQUIRE(contains >= -1 && contains <= 1);
    keep(static_cast<size_t>(contains + 1));
  }
}

void fuzzSchedule(const uint8_t* data, size_t size) {
  auto schedule = std::make_unique<PresetSchedule>();
  schedule->enabled = true;
  const std::string_view text = asText(data, size);
  size_t start = 0;
  for (int32_t line = 0; line < kScheduleLines && start <= text.size(); ++line) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(start, end - start);
    start = end + 1;
    if (!l.empty() && l.front() == '!') {
      schedule->forceFlags[line] = true;
      l.remove_prefix(1);
    }
    const size_t tab = l.find('\t');
    const std::string_view times = l.substr(0, tab);
    const size_t n = std::min(times.size(), static_cast<size_t>(kScheduleLineLength - 1));
    if (n > 0) std::memcpy(schedule->lineTexts[line], times.data(), n);
    schedule->lineTexts[line][n] = '\0';
    schedule->presetNames[line] = tab == std::string_view::npos ? "preset " + std::to_string(line)
                                                                : std::string(l.substr(tab + 1));
  }
  parsePresetSchedule(*schedule);
  QL_FUZZ_REQUIRE(schedule->entryCount >= 0 && schedule->entryCount <= kScheduleEntries);
  for (int32_t i = 0; i < schedule->entryCount; ++i) {
    const ScheduleEntry& e = schedule->entries[i];
    // An hour past 23 runs into the next day, as the line says.
    QL_FUZZ_REQUIRE(e.start >= 0);
    QL_FUZZ_REQUIRE(e.line >= 0 && e.line < kScheduleLines);
    if (i > 0) QL_FUZZ_REQUIRE(schedule->entries[i - 1].start <= e.start);
  }
  for (int64_t at :
       {int64_t{0}, int64_t{3600}, int64_t{86399}, int64_t{300000}, int64_t{kSecondsPerWeek - 1}}) {
    std::string name;
    if (findScheduledEntry(*schedule, name, at)) {
      QL_FUZZ_REQUIRE(schedule->currentLine >= 0 && schedule->currentLine < kScheduleLines);
      keep(name.size());
    }
  }
}

void fuzzDehummerProfile(const uint8_t* data, size_t size) {
  auto bytes = exactCopy(data, size);
  SettingsMap map;
  parseSettingsBuffer(asText(bytes.get(), size), false, map);
  auto profiles = std::make_unique<DehummerProfiles>();
  readDehummerProfileText(map, *profiles);
  for (bool mic : {false, true}) {
    for (int32_t path = 0; path < 2; ++path) {
      const DehummerProfile& p = profiles->of(mic, path);
      QL_FUZZ_REQUIRE(p.channels >= 0 && p.channels <= 2);
      QL_FUZZ_REQUIRE(p.frameSize >= 0 && p.overlap >= 0 &&
                      (p.frameSize == 0 || p.overlap < p.frameSize));
      for (int32_t c = 0; c < 2; ++c) {
        for (int32_t b = 0; b < DehummerProfile::kBins; ++b) {
          // What a file says is finite and not below 0.
          QL_FUZZ_REQUIRE(std::isfinite(p.minimum[c][b]) && p.minimum[c][b] >= 0.0f);
          QL_FUZZ_REQUIRE(std::isfinite(p.average[c][b]) && p.average[c][b] >= 0.0f);
          QL_FUZZ_REQUIRE(std::isfinite(p.deviation[c][b]) && p.deviation[c][b] >= 0.0f);
        }
      }
    }
  }
  keep(profiles->loads + profiles->microphoneLoads + profiles->present);
}

}  // namespace quillon::params_test
