#include "params/lists/cpu_lists.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "params/lists/model_lists.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/tree/param_ids.h"
#include "runtime/threads.h"

namespace quillon {

namespace {

// Affinity masks name the first 32 CPUs.
constexpr int32_t kNamedCores = 32;

int32_t onlineCores() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int32_t>(std::clamp<long>(n, 1, kNamedCores));
}

}  // namespace

void buildCpuLists(Model& model) {
  const int32_t cores = onlineCores();
  char key[16], shown[32];

  // The thread records' modes (runtime/threads.h): all CPUs, one CPU, the
  // explicit mask.
  RuntimeChoiceList& c = model.cpuCores;
  c.clear();
  c.append(kAffinityAll, "All", "All CPU cores");
  for (int32_t k = 0; k < cores; ++k) {
    std::snprintf(key, sizeof key, "%d", k);
    std::snprintf(shown, sizeof shown, "CPU core %d", k);
    c.append(k, key, shown);
  }
  c.append(kAffinityMask, "Mask", "Cores of the mask");
  for (int32_t id :
       {PARAM_CPU_AFFINITY_INPUT_E, PARAM_CPU_AFFINITY_COLLECT_E, PARAM_CPU_AFFINITY_COLLECT_LQLL_E,
        PARAM_CPU_AFFINITY_GUI_E, PARAM_CPU_AFFINITY_SERVER_E, PARAM_CPU_AFFINITY_NORM_0_E_NEW_LQLL,
        PARAM_CPU_AFFINITY_NORM_1_E_NEW_LQLL, PARAM_CPU_AFFINITY_NORM_2_E_NEW_LQLL})
    attachRuntimeList(model, id, c);
  for (int32_t i = 0; i < 7; ++i) {
    attachRuntimeList(model, PARAM_CPU_AFFINITY_NORM_1_E_NEW_0 + i, c);
    attachRuntimeList(model, PARAM_CPU_AFFINITY_NORM_2_E_NEW_0 + i, c);
  }

  // The cores the distribution may use: 0 leaves it all of them.
  RuntimeChoiceList& n = model.coreCounts;
  n.clear();
  n.append(0, "0", "All CPU cores");
  for (int32_t k = 1; k <= cores; ++k) {
    std::snprintf(key, sizeof key, "%d", k);
    n.append(k, key, key);
  }
  attachRuntimeList(model, PARAM_CPU_OPT_THRGHPT, n);
  attachRuntimeList(model, PARAM_CPU_OPT_LATENCY, n);

  // The CPU usage preset of old settings files (2 to 8 for one instance,
  // 9 to 15 for several); 0 leaves the threads to the CPU preferences.
  RuntimeChoiceList& p = model.cpuPresets;
  p.clear();
  p.append(0, "0", "Set by the CPU preferences");
  for (int32_t k = 1; k <= 15; ++k) {
    std::snprintf(key, sizeof key, "%d", k);
    std::snprintf(shown, sizeof shown, "Legacy preset %d", k);
    p.append(k, key, shown);
  }
  attachRuntimeList(model, PARAM_CPU_PRESETS, p);
}

}  // namespace quillon
