#pragma once

#include "params/model/model.h"

namespace quillon {

// Whether an item's value is one its control can show: a number inside
// the item's range or the value behind one of its special texts, a choice
// one of its options (a choice whose options the running program fills in
// later shows any), a switch on or off. Items that hold no value answer
// true.
bool startValueShowable(Parameter* item, int32_t variant);

// Moves every start value and factory default of the items in `range`
// that its control cannot show to the nearest value it can (the end of
// the range, the factory default of a choice, else its first option).
// A record field still at its zero where the item's range starts above it
// would otherwise show a value the slider cannot reach and load back as a
// different one. Returns the number of values moved.
int32_t bringStartValuesIntoRange(Model& model, IndexRange range);

}  // namespace quillon
