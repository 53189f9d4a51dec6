/*
 * Lets displays share one time span by reading it from the end of their link chain, and clamps
 * what comes in as text or as a control position.
 */
#include "params/displays/linked_span.h"

#include <algorithm>
#include <cstdlib>

namespace quillon {

LinkedSpan::LinkedSpan(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, int32_t kind,
                       float span, LinkedSpan* link, float low, float high, const char* name,
                       const char* key, const TextPair* sections, const TextPair* entries)
    : ValuedParameter<float>(model, maskA, maskB, id, kind, name, key, sections, entries),
      link(link),
      low(low),
      high(high) {
  initValue(span);
}

LinkedSpan* LinkedSpan::master() {
  LinkedSpan* p = this;
  // A chain is built once by the registration; the bound guards a cycle.
  for (int32_t hops = 0; p->link != nullptr && hops < 64; ++hops) p = p->link;
  return p;
}

// The end of the chain is its own master, so the forwarded call reads the stored value there
// instead of forwarding again.
float LinkedSpan::getValue(int32_t variant) {
  LinkedSpan* m = master();
  if (m == this) return ValuedParameter<float>::getValue(variant);
  return m->getValue(variant);
}

float LinkedSpan::parseValue(const char* text) {
  // Text that is no number parses as 0 and therefore ends up at low.
  return std::min(std::max(static_cast<float>(std::strtod(text, nullptr)), low), high);
}

float LinkedSpan::fromFloat(float position) {
  // A position of 0.5 means 512 seconds; with a low of 180, position 0 still gives 180.
  return std::min(std::max(position * 1024.0f, low), high);
}

const char* LinkedSpan::settingValueText(int32_t, int32_t, SettingTextArea& area) {
  if (entryText[0] == '\0') return nullptr;
  return valueTextf(area, "%f", static_cast<double>(master()->live));
}

}  // namespace quillon
