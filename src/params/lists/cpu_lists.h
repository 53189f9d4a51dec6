#pragma once

namespace quillon {

class Model;

// The CPU page's run-time lists, built from this machine's processor count
// and attached to their choices: the CPU core of each thread kind (all
// cores, one core, or the mask beside the choice), the core counts the
// thread distribution optimises for, and the CPU usage preset.
void buildCpuLists(Model& model);

}  // namespace quillon
