#pragma once
#include <cstdint>

#include "params/tree/tree_context.h"

class DisplaySources;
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
  void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref, const char* text) override;
  bool takeViewChanged(int32_t id) override;
  void setText(int32_t id, const char* text) override;
  void setWholeFileCount(int32_t count) override;
  void loadTranslation() override;
  double value(int32_t id) override;
  double enabled(int32_t id) override;
  const char* text(int32_t id) override;

  // Items whose class the model cannot construct yet; they are left out.
  int32_t skipped = 0;

 private:
  Parameter* construct(const TreeItem& item);
  Parameter* constructDisplay(const TreeItem& item);
  Model& model;
  DisplaySources& sources;
};
