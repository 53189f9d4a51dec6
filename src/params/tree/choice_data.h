#pragma once
#include <cstdint>

namespace quillon {

// The constant form of a static option list as the table gives it: options
// in the order they are shown, each with the value the setting holds, the
// key settings files store and the label users see.
struct ChoiceOptionDef {
  int32_t value;
  const char* key;
  const char* label;
};

struct ChoiceListDef {
  const char* name;  // the first setting that uses the list
  const ChoiceOptionDef* options;
  int32_t count;
};

}  // namespace quillon
