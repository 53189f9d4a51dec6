#pragma once

#include <cstdint>

#include "params/lists/list_manager.h"

namespace quillon {

class Model;

// The row operations of the list managers the settings tree registers, by
// the manager's id: input channel rows, EON services and the scheduler's
// rows act on the items of one row; other managers get none. The
// operations look the items up when they run, so they may be made before
// the rows are registered.
ListRowOperations listRowOperations(Model& model, int32_t listManagerId);

// Rows made of item families: row r holds the item firstIds[k] + r of each
// family k. Clearing a row resets its items to their defaults, moving
// copies every item's value, showing sets the items' availability and,
// with an enable family, that item's state.
ListRowOperations familyRowOperations(Model& model, const int32_t* firstIds, int32_t families,
                                      int32_t enableFamily);

}  // namespace quillon
