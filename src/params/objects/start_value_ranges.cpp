/*
 * Tests whether the stored values of number, choice and switch items are ones their controls can
 * show, and replaces those that are not. The check and the repair both pick the value class
 * through itemAs and share one test per class for floats, integers and choices, so changing such a
 * test alters both. The repair writes the stored copies directly and calls neither queueChange nor
 * markValueChangedAll.
 */
#include "params/objects/start_value_ranges.h"

#include <algorithm>

#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/valued.h"

namespace quillon {

namespace {

// A special value counts only while its text is set, and may lie outside the range: with 0..10 and
// a low text for -1, -1 passes and -2 does not.
template <typename Item, typename T>
bool inRangeOrSpecial(const Item& item, T v) {
  if (v >= item.minimum && v <= item.maximum) return true;
  return (item.lowText != nullptr && v == item.lowSpecialValue) ||
         (item.highText != nullptr && v == item.highSpecialValue);
}

bool isOption(PEnum& item, int32_t v) {
  const int32_t count = item.optionList != nullptr ? item.optionList->count() : 0;
  if (count == 0) return true;
  for (int32_t i = 0; i < count; ++i)
    if (item.optionList->item(i).value == v) return true;
  return false;
}

// The four stored copies of a value: live, construction default, last
// loaded, factory default. Each copy the control cannot show moves to
// `nearest` of itself.
template <typename Item, typename Nearest>
int32_t mend(Item& item, bool (*showable)(Item&, decltype(Item::live)), Nearest nearest) {
  // Counts copies, not items: each is tested on its own, so one item adds 0 to 4.
  int32_t moved = 0;
  for (auto* v : {&item.live, &item.defaultValue, &item.lastLoaded, &item.factoryDefault}) {
    if (showable(item, *v)) continue;
    *v = nearest(*v);
    ++moved;
  }
  return moved;
}

// A decibel item's range holds the value plus its unity offset, and a
// whole-dB slider's ends lie up to half a dB outside it.
constexpr double kHalfDb = 1.0592537251772889;

double rangedValue(PFloat& item, float v) {
  auto* db = dynamic_cast<PFloatDb*>(&item);
  return static_cast<double>(v) + (db != nullptr ? db->unityOffset : 0.0f);
}

bool floatShowable(PFloat& item, float v) {
  // The thresholds are compared with the stored value, before any unity offset is added.
  if ((item.lowText != nullptr && v <= item.lowThreshold) ||
      (item.highText != nullptr && v >= item.highThreshold))
    return true;
  const double x = rangedValue(item, v);
  auto* db = dynamic_cast<PFloatDb*>(&item);
  if (db == nullptr) return x >= item.minimum && x <= item.maximum;
  // Zero needs its own test, since dividing a positive minimum never reaches it. A maximum of 1.0
  // lets 1.05 pass but not 1.06.
  return (db->zeroIsMinimum && x == 0.0) ||
         (x >= item.minimum / kHalfDb && x <= item.maximum * kHalfDb);
}

float nearestInRange(PFloat& item, float v) {
  // The limits apply to the value with its offset, the copy is stored without it: offset 1,
  // maximum 2 and a stored 1.5 give 2.5, clamped to 2, stored as 1.
  const double offset = rangedValue(item, v) - static_cast<double>(v);
  const double x = std::clamp(rangedValue(item, v), static_cast<double>(item.minimum),
                              static_cast<double>(item.maximum));
  return static_cast<float>(x - offset);
}
bool intShowable(PInt& item, int64_t v) { return inRangeOrSpecial(item, v); }
bool choiceShowable(PEnum& item, int32_t v) { return isOption(item, v); }

}  // namespace

// A null pointer or an item of another class counts as showable.
bool startValueShowable(Parameter* p, int32_t variant) {
  if (auto* f = itemAs<PFloat>(p)) return floatShowable(*f, f->getValue(variant));
  if (auto* n = itemAs<PInt>(p)) return intShowable(*n, n->getValue(variant));
  if (auto* e = itemAs<PEnum>(p)) return choiceShowable(*e, e->getValue(variant));
  if (auto* b = itemAs<PBool>(p)) return b->getValue(variant) <= 1;
  return true;
}

int32_t bringStartValuesIntoRange(Model& model, IndexRange range) {
  int32_t moved = 0;
  for (int32_t i = range.begin; i < range.end && i < model.count(); ++i) {
    Parameter* p = model.at(i);
    if (auto* f = itemAs<PFloat>(p)) {
      moved += mend(*f, floatShowable, [f](float v) { return nearestInRange(*f, v); });
    } else if (auto* n = itemAs<PInt>(p)) {
      moved +=
          mend(*n, intShowable, [n](int64_t v) { return std::clamp(v, n->minimum, n->maximum); });
    } else if (auto* e = itemAs<PEnum>(p)) {
      const int32_t first = e->optionList->item(0).value;
      // Settled before mend, which may rewrite factoryDefault too. With options 1, 2, 4 and
      // factory 3, each bad copy becomes 1.
      const int32_t factory = isOption(*e, e->factoryDefault) ? e->factoryDefault : first;
      moved += mend(*e, choiceShowable, [factory](int32_t) { return factory; });
    } else if (auto* b = itemAs<PBool>(p)) {
      // The plus turns the lambda into a function pointer, without which mend's template deduction
      // fails. A stored 7 becomes 1.
      moved += mend(
          *b, +[](PBool&, uint8_t v) { return v <= 1; }, [](uint8_t) -> uint8_t { return 1; });
    }
  }
  return moved;
}

}  // namespace quillon
