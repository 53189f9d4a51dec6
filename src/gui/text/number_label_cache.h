#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quillon {

class FontSet;
class GlyphRun;

// Ready glyph runs of integer labels (scale marks, percentages) in the
// smallest text slot, laid out once per value and kept for the window's
// life; every request re-measures the run, so it follows a zoom step.
class NumberLabelCache {
 public:
  explicit NumberLabelCache(FontSet& fontSet);
  ~NumberLabelCache();

  // The run of value ("%" appended when kind is 2); never null, owned here.
  GlyphRun* label(int32_t value, int32_t kind);

 private:
  FontSet& fontSet_;
  std::vector<std::unique_ptr<GlyphRun>> percentRuns_;
  std::vector<int32_t> percentKeys_;
  std::vector<std::unique_ptr<GlyphRun>> plainRuns_;
  std::vector<int32_t> plainKeys_;
};

}  // namespace quillon
