#pragma once

namespace quillon {

struct Canvas;
struct DrawingContext;

// The window's drawing tables for the canvas being drawn; a canvas without
// them (a back buffer) gets the GUI thread's own set, made on first use.
// Null only when that set cannot be made.
DrawingContext* drawingTablesFor(const Canvas& canvas);

}  // namespace quillon
