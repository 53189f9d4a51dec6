#include "params/tree/id_names.h"

#include <array>

namespace quillon {

namespace {

constexpr const char* kUnknownId = "Unknown ID";
constexpr int32_t kSlots = kLastParamId - kFirstParamId + 1;

struct IdText {
  int32_t id;
  const char* text;
};

constexpr IdText kNamed[] = {
#include "params/tree/id_table.inc"
};

// One slot per id from -1 on, filled by the compiler: the lookup is a bound
// test and one read, and nothing is built at start-up.
constexpr std::array<const char*, kSlots> buildSlots() {
  std::array<const char*, kSlots> slots{};
  for (auto& s : slots) s = kUnknownId;
  for (const IdText& n : kNamed) slots[n.id - kFirstParamId] = n.text;
  return slots;
}

constinit const std::array<const char*, kSlots> kIdNames = buildSlots();

}  // namespace

const char* paramIdName(int32_t id) {
  uint32_t slot = static_cast<uint32_t>(id) + 1u;
  if (slot > static_cast<uint32_t>(kLastParamId) + 1u) return kUnknownId;
  return kIdNames[slot];
}

const char* paramIdNameNoNone(int32_t id) {
  if (static_cast<uint32_t>(id) > static_cast<uint32_t>(kLastParamId)) return kUnknownId;
  return kIdNames[static_cast<uint32_t>(id) + 1u];
}

}  // namespace quillon
