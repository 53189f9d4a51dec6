#pragma once

namespace quillon {

struct Canvas;
struct DrawingContext;

// The window's drawing tables for the canvas being drawn; a canvas without
// them (a back buffer) gets a set of its own, made on first use.
// Null only when that set cannot be made.
DrawingContext* drawingTablesFor(const Canvas& canvas);

}  // namespace quillon
