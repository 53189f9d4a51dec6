#pragma once
#include <cstdint>
#include <functional>

#include "params/tree/tree_context.h"

namespace quillon {

class DisplaySources;
struct FilterDesign;
class Model;
class Parameter;

// Registers the items of the settings tree into a Model: constructs each by
// its class with the table's values, finishes it, adds it at its index and
// applies the post-registration operations. The initial value of an item
// bound to the settings record comes from `initialValue` (0 until the record
// is wired). Reads during registration see the items added so far. The
// displays take their sources from `sources` (none: every display is built
// without a source and shows nothing).
class ModelTreeSink : public TreeSink {
 public:
  ModelTreeSink(Model& model, const TreeFlags& flags, DisplaySources* sources = nullptr);

  void addItem(const TreeItem& item) override;
  void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref,
                 const char* text) override;
  bool takeViewChanged(int32_t id) override;
  void setText(int32_t id, const char* text) override;
  void setWholeFileCount(int32_t count) override;
  void loadTranslation() override;
  void setBufferInfo(int32_t id, int32_t block, int32_t buffers, int32_t third,
                     int32_t rate) override;
  double value(int32_t id) override;
  double enabled(int32_t id) override;
  bool inRange(int32_t id) override;
  const char* text(int32_t id) override;

  // Items whose class the model cannot construct yet; they are left out.
  int32_t skipped = 0;

  // The filter design of the processing settings record that an item's
  // curve is copied from, by the item's id; the "filt" operation stores
  // into it. Unset (or answering null): the operation does nothing.
  std::function<FilterDesign*(int32_t id)> settingsDesign;

 private:
  Parameter* construct(const TreeItem& item);
  Parameter* constructDisplay(const TreeItem& item);
  void linkDisplay(Parameter* p, double items, double adjust, int32_t flag, const char* factors);
  Model& model;
  DisplaySources& sources;
};

}  // namespace quillon
