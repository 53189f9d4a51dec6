#pragma once

#include <cstdint>

namespace quillon {

class Parameter;

// What the on/off controls read and write of an on/off item.
namespace bool_item {

// The item when it is an on/off item of its own kind, else null.
Parameter* asBool(Parameter* p);
bool stored(Parameter* p);
// The stored value as shown: inverted for an item with an inverted display.
bool shown(Parameter* p);
// 0 check box, 1 switch, 2 status.
int32_t style(Parameter* p);
// Sets the stored value as a user change of the local view.
void set(Parameter* p, bool on);

}  // namespace bool_item

}  // namespace quillon
