// The session's "Find setting" text and its lookups of text items: they walk
// the items, so they are defined above the item classes.
#include "params/model/instance_session.h"

#include <string>

#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/objects/text_params.h"
#include "params/texts/utf.h"

namespace quillon {

TextParameter* InstanceSession::getParamOwner(int32_t id) const {
  return model ? dynamic_cast<TextParameter*>(model->getParam(id)) : nullptr;
}

void InstanceSession::setSearchText(int32_t view, const char* utf8) {
  if (view < 0 || view >= kViewCount) return;
  std::u32string& incoming = viewTexts[kViewCount + view];
  utf8ToUtf32String(incoming, utf8 ? utf8 : "");
  lowerInPlace(incoming);
  std::u32string& stored = viewTexts[view];
  if (incoming == stored) return;
  // One more character can only drop matches, one less only add them: only
  // the parameters whose flag can change are tested again.
  const bool narrowing = incoming.find(stored) != std::u32string::npos;
  const bool widening = !narrowing && stored.find(incoming) != std::u32string::npos;
  stored = incoming;
  if (model == nullptr) return;
  // The walk is bound by fetching each parameter from memory: ask for the
  // ones a few places ahead while this one is tested.
  constexpr int32_t kAhead = 8;
  const int32_t count = model->count();
  for (int32_t i = 0; i < count; ++i) {
    if (i + kAhead < count) {
      const Parameter* ahead = model->at(i + kAhead);
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead->displayName);
    }
    Parameter* p = model->at(i);
    const bool hit = p->searchHit.test(view);
    if (narrowing && !hit) continue;
    if (widening && hit) {
      // Still a match, but shown against another text: redraw it.
      if (view != kPassView) p->searchChanged.put(view, 1);
      if (view == 0) p->queueIfBound();
      p->searchChanged.put(kPassView, 1);
      continue;
    }
    ++searchRetests;
    p->refreshSearchHit(view);
  }
}

}  // namespace quillon
