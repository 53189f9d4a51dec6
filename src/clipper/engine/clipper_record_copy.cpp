/*
 * Loads each listed record field once, assigns it where it differs and reports whether anything
 * did. The distortion curve is handled apart: its count is the change stamp, so the points are
 * read again just when that count moves.
 */
#include "clipper/engine/clipper_record_copy.h"

#include "blocks/clip/clipper_settings.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

template <typename T, typename R>
bool copyField(T& dst, const R& src) {
  // The comparison and the assignment must see the same value, hence the local.
  const T v = static_cast<T>(loadSetting(src));
  if (v == dst) return false;
  dst = v;
  return true;
}

}  // namespace

bool copyClipperSettings(const ProcessingSettings& r, ClipperSettings* s, int32_t* curveCount) {
  bool changed = false;
#define CLIPPER_FIELD(field, recordField) changed |= copyField(s->field, r.recordField);
#include "clipper/engine/clipper_record_fields.inc"
#undef CLIPPER_FIELD
  const CurveBlock& curve = r.PARAM_Distortion_per;
  const int32_t count = curve.loadCount();
  if (count != *curveCount) {
    *curveCount = count;
    for (int32_t i = 0; i < FilterDesign::kPoints; ++i)
      s->design.points[i] = loadSetting(curve.points[i]);
    s->design.count = FilterDesign::kPoints;
    s->design.responseFloor = loadSetting(curve.level);
    ++s->design.sourceCounter;
    changed = true;
  }
  return changed;
}

}  // namespace quillon
