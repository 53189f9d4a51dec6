#pragma once
#include <cstdint>

#include "params/tree/tree_context.h"

namespace quillon {

// Registers the rows of one builder in table order: conditions, loops,
// section changes, calls and hooks are followed; every item is handed to the
// context's sink with its registration index, which then goes up by one.
void registerBuilder(TreeContext& ctx, int32_t builder);

// The whole registration: the frame builder, which calls all others.
void registerTree(TreeContext& ctx);

// Prints a text of the table for the current loop values. A printed key
// longer than 8 characters is reported on standard error and cut.
void printTreeText(const TreeText& text, const int32_t* loop, char* out, int32_t size);

// The text files keep a section row's settings under; "FAKE DUMMY" for -1.
const char* treeSectionText(int32_t section);

}  // namespace quillon
