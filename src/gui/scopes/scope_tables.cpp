#include "gui/scopes/scope_tables.h"

#include <memory>

#include "gui/draw/canvas.h"
#include "gui/window/drawing_context.h"

namespace quillon {

namespace {

struct OwnTables {
  ~OwnTables() { DrawingContext::destroy(tables); }
  DrawingContext* tables = DrawingContext::create();
};

}  // namespace

DrawingContext* drawingTablesFor(const Canvas& canvas) {
  if (canvas.ctx != nullptr) return canvas.ctx;
  thread_local OwnTables own;
  return own.tables;
}

}  // namespace quillon
