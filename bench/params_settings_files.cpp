// Settings files over the whole standard model: saving and loading the
// whole settings file, rescanning a preset folder of 1,000 files, and one
// keystroke of the setting search. Figures are milliseconds per call; each
// benchmark reports its budget on the 1 GHz 32-bit ARM target, which runs
// 5-10x slower than an x86-64 desktop core: the x86-64 figure should stay
// a fifth to a tenth of it.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "params/instance_model.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/settings_files/preset_store.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"

namespace {

using namespace quillon;

void reportBudget(benchmark::State& state, double milliseconds) {
  state.counters["budget_ms"] = milliseconds;
}

struct Instance {
  Instance() : model(createInstanceModel(nullptr, 0)) {}
  ~Instance() { destroyInstanceModel(model); }
  // The whole settings file of the model as it stands.
  std::string wholeSettingsText() {
    std::string text;
    buildSettingsText(*model.model, text, ID_SAVE_TOTALINI, false, -1, false);
    return text;
  }
  InstanceModel model;
};

void BM_SaveWholeSettings(benchmark::State& state) {
  Instance instance;
  std::string text;
  for (auto _ : state) {
    buildSettingsText(*instance.model.model, text, ID_SAVE_TOTALINI, false, -1, false);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  reportBudget(state, 50);
}
BENCHMARK(BM_SaveWholeSettings)->Unit(benchmark::kMillisecond);

void BM_LoadWholeSettings(benchmark::State& state) {
  Instance instance;
  const std::string text = instance.wholeSettingsText();
  for (auto _ : state) {
    SettingsMap map;
    parseSettingsBuffer(text, false, map);
    applySettings(*instance.model.model, false, map, ID_SAVE_TOTALINI, false, "bench", -1,
                  SettingsSource::OwnFile);
  }
  reportBudget(state, 100);
}
BENCHMARK(BM_LoadWholeSettings)->Unit(benchmark::kMillisecond);

// The text part of a load alone (parsing the file into its map), of the
// load's budget.
void BM_ParseWholeSettings(benchmark::State& state) {
  const std::string text = Instance().wholeSettingsText();
  for (auto _ : state) {
    SettingsMap map;
    parseSettingsBuffer(text, false, map);
    benchmark::DoNotOptimize(map.sections.size());
  }
  reportBudget(state, 100);
}
BENCHMARK(BM_ParseWholeSettings)->Unit(benchmark::kMillisecond);

// A folder of 1,000 presets of `bytes` bytes each.
std::string presetFolder(size_t bytes) {
  char pattern[] = "/tmp/ql_bench_presets_XXXXXX";
  std::string folder = std::string(mkdtemp(pattern)) + "/";
  std::string body = "[Preset info]\nName=Bench\nDate=12345\n[Common]\n";
  while (body.size() < bytes) body += "Some setting " + std::to_string(body.size()) + "=0.5\n";
  for (int i = 0; i < 1000; ++i) {
    std::ofstream out(folder + "preset_" + std::to_string(i) + ".qls");
    out << body;
  }
  return folder;
}

void removeFolder(const std::string& folder) {
  std::string command = "rm -rf '" + folder + "'";
  if (std::system(command.c_str()) != 0) std::perror("rm");
}

void BM_RescanListedFolder(benchmark::State& state) {
  std::string folder = presetFolder(2000);
  PresetStore store(folder, nullptr);
  store.rescan(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(store.rescan(nullptr));
  reportBudget(state, 200);
  removeFolder(folder);
}
BENCHMARK(BM_RescanListedFolder)->Unit(benchmark::kMillisecond);

// The first rescan reads every file whole: reported per MB of presets.
void BM_FirstRescan(benchmark::State& state) {
  const size_t bytes = 20000;
  std::string folder = presetFolder(bytes);
  for (auto _ : state) {
    PresetStore store(folder, nullptr);
    benchmark::DoNotOptimize(store.rescan(nullptr));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1000 *
                          static_cast<int64_t>(bytes));
  removeFolder(folder);
}
BENCHMARK(BM_FirstRescan)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state) {
  Instance instance;
  InstanceSession& session = *instance.model.session;
  bool longer = false;
  for (auto _ : state) {
    session.setSearchText(0, longer ? "ba" : "b");
    longer = !longer;
  }
  reportBudget(state, 2);
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
