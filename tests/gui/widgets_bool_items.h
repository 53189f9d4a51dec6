/*
 * Declares helpers for tests that hold just a forward-declared Parameter: one adds an on/off item,
 * the other sets it.
 */
#pragma once

#include <cstdint>

namespace quillon {
class Model;
class Parameter;
}  // namespace quillon

namespace quillon::widgets_test {

Parameter* addBoolItem(Model* model, int32_t id, const char* name, int32_t style = 0,
                       uint8_t inverted = 0, uint8_t initial = 0);
void setBoolValue(Parameter* p, uint8_t on);

}  // namespace quillon::widgets_test
