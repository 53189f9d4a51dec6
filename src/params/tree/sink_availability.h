#pragma once
#include <cstdint>

#include "params/tree/tree_context.h"
#include "params/tree/tree_rows.h"

namespace quillon {

// Shows or hides an item through the sink, as the tree's hooks do.
inline void setAvailable(TreeSink& sink, int32_t id, bool on) {
  sink.applyPost(id, TREE_POST_avail, on ? 1 : 0, 0, 0, nullptr);
}

}  // namespace quillon
