#include "gui/scopes/scope_tables.h"

#include "gui/draw/canvas.h"
#include "gui/window/drawing_context.h"

namespace quillon {

DrawingContext* drawingTablesFor(const Canvas& canvas) {
  if (canvas.ctx != nullptr) return canvas.ctx;
  // Made once and kept to the end: the tables' teardown reaches the
  // window's scratch registry, which may be gone by then.
  static DrawingContext* const own = DrawingContext::create();
  return own;
}

}  // namespace quillon
