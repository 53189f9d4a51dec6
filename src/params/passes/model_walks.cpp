// The model's walks over its items: the passes and copies, the scope
// resets, the notices and the translations' exports. They are defined here,
// above every item class they walk, while the model itself (model/) stays
// below the items that point at it.
#include "params/model/model.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "params/lists/pages.h"
#include "params/messages/warnings.h"
#include "params/model/instance_session.h"
#include "params/model/locks.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/multiband_copy.h"
#include "params/tree/param_ids.h"
#include "runtime/common_base.h"
#include "settings/settings_text.h"

namespace quillon {

namespace {

// Ids the model reads for the composite display range.
constexpr int32_t kFmEnabledId = 109;
constexpr int32_t kSca1OnId = 501;
constexpr int32_t kRds2EncoderId = 9144;
// The "Find setting" texts of views 0..11.
constexpr int32_t kFirstSearchTextId = 100703;
constexpr int32_t kRoutingChoiceIds[] = {523, 21485};

bool inKind16ResetRange(int32_t id) {
  return (id >= 9007 && id <= 9016) || (id >= 9434 && id <= 9443);
}

}  // namespace

Model::~Model() {
  for (Parameter* p : order) delete p;
}

void Model::addItem(Parameter* param, int32_t index) {
  order.push_back(param);
  if (auto* notice = dynamic_cast<PWarningBase*>(param)) notices.push_back(notice);
  int32_t id = param->id;
  if (isTableId(id) && byId[id] == nullptr) {
    byId[id] = param;
    regIndex[id] = index;
  }
}

IndexRange Model::findLevel(int32_t pageId) const {
  Parameter* page = getParam(pageId);
  if (page == nullptr || page->kind != TYPE_SUBLEVEL) {
    std::fprintf(stderr,
                 "Error: Attempting to find Level of parameter %d which is not a "
                 "PSubLevel. Using ALL parameters instead.\n",
                 pageId);
    return {0, count()};
  }
  int32_t level = static_cast<PSubLevel*>(page)->level;
  int32_t begin = regIndex[pageId] + 1;
  for (int32_t i = begin; i < count(); ++i) {
    Parameter* p = order[i];
    if (p->kind == TYPE_SUBLEVEL && static_cast<PSubLevel*>(p)->level <= level) {
      return {begin, i};
    }
  }
  return {begin, count()};
}

void Model::resetScope(int32_t scope, int32_t mode, int32_t, int32_t, int32_t view) {
  underPassLock(*this, [&] {
    IndexRange range = scopeRange(scope);
    int32_t fallbackMode = (mode == 3 || mode == 4) ? 1 : mode;
    for (int32_t i = range.begin; i < range.end; ++i) {
      Parameter* p = order[i];
      if (!p->styleBitA()) continue;
      if (p->loadsForView(true, view)) {
        p->restoreVariant(-1, mode, 0);
      } else if (!p->loadsFrom(true)) {
        p->restoreVariant(-1, fallbackMode, 0);
      }
    }
    copyValuesToProcessing();
    updateVisibility();
  });
}

bool Model::recheckPending() {
  bool result = false;
  underPassLock(*this, [&] {
    if (!recheckIsPending) return;
    recheckIsPending = false;
    for (int32_t round = 0; round < 4; ++round) updateVisibility();
    int32_t end = wholeFileCount > 0 ? std::min(wholeFileCount, count()) : count();
    for (int32_t i = 0; i < end; ++i) {
      Parameter* p = order[i];
      if (p->checkStoredVariant()) result = true;
      if (p->kind == TYPE_FLOATDB && !p->enabled && inKind16ResetRange(p->id)) {
        p->restoreVariant(-1, 1, 0);
      }
    }
    if (result) {
      updateEnableFlags(false);
      copyValuesToProcessing();
    }
  });
  return result;
}

void Model::parsetUpdate(InstanceSession* owner) {
  underPassLock(*this, [&] {
    if (owner == nullptr || !owner->modified.exchange(false)) return;
    if (!recheckPending()) {
      updateEnableFlags(false);
      copyValuesToProcessing();
    }
    updateVisibility();
  });
}

namespace {

// Sets `to` to the live value of `from` when `from` is a P: 1 when `to`
// is one too, 0 when not; -1 when `from` is no P.
template <class P>
int copyLiveValueAs(Parameter* to, Parameter* from) {
  auto* source = dynamic_cast<P*>(from);
  if (source == nullptr) return -1;
  auto* target = dynamic_cast<P*>(to);
  if (target != nullptr) target->setValue(source->getValue(5));
  return target != nullptr ? 1 : 0;
}

// False when the two are not items of one value class.
bool copyLiveValue(Parameter* to, Parameter* from) {
  for (int copied : {copyLiveValueAs<PFloat>(to, from), copyLiveValueAs<PEnum>(to, from),
                     copyLiveValueAs<PBool>(to, from), copyLiveValueAs<PInt>(to, from)}) {
    if (copied >= 0) return copied == 1;
  }
  return false;
}

}  // namespace

void Model::copySettings() {
  underPassLock(*this, [&] {
    auto* type = dynamic_cast<PEnum*>(getParam(PARAM_Multiband55_Type12));
    auto* sourceType = dynamic_cast<PEnum*>(getParam(PARAM_Multiband34_Type12));
    if (type != nullptr && sourceType != nullptr)
      type->setValue(sourceType->getValue(5) == 3 ? 7 : 2);
    for (const MultibandCopyPair& pair : multibandCopyPairs()) {
      Parameter* to = getParam(pair.target);
      Parameter* from = getParam(pair.source);
      if (to == nullptr || from == nullptr || !copyLiveValue(to, from))
        std::printf("Invalid parameters!\n");
    }
    if (session == nullptr) return;
    session->markModifiedByUser();
    parsetUpdate(session);
  });
}

int32_t Model::compositeDisplayRange() const {
  auto on = [this](int32_t id) {
    Parameter* p = getParam(id);
    return p != nullptr && p->enabled && p->valueAsFloat(0) != 0.0f;
  };
  if (!on(kFmEnabledId)) return 24000;
  if (on(kSca1OnId)) return 96000;
  if (on(kRds2EncoderId)) return 80000;
  return 62000;
}

namespace {

struct MeasuredWarning {
  int32_t warning;
  int32_t dontShow;  // its linked choice: 0 "Warn me"
  bool hides;        // hidden again when its flag clears
};

// In the order of the flag word's bits.
constexpr MeasuredWarning kMeasuredWarnings[] = {
    {PARAM_WARNING_LOWINPU, PARAM_lowinput_warning_dontshow, true},
    {PARAM_WARNING_AGC, PARAM_agclevel_warning_dontshow, true},
    {PARAM_WARNING_NOISEGA, PARAM_noisegate_warning_dontshow, true},
    {PARAM_WARNING_BS412AC, PARAM_bs412action_warning_dontshow, true},
    {PARAM_WARNING_HIGHCPU, PARAM_toohighcpu_warning_dontshow, true},
    {PARAM_WARNING_NOINPUT, PARAM_no_input_warning_dontshow, true},
    {PARAM_WARNING_NORBUFF, PARAM_buffer_normal_failed_warning_dontshow, false},
    {PARAM_WARNING_FM_BUFF, PARAM_buffer_fm_failed_warning_dontshow, false},
};

}  // namespace

void Model::followMeasuredWarnings(uint32_t flags) {
  const uint32_t changed = flags ^ measuredWarningFlags;
  measuredWarningFlags = flags;
  for (uint32_t k = 0; k < std::size(kMeasuredWarnings); ++k) {
    if ((changed & (1u << k)) == 0) continue;
    const MeasuredWarning& m = kMeasuredWarnings[k];
    Parameter* warning = getParam(m.warning);
    if (warning == nullptr) continue;
    const bool set = (flags & (1u << k)) != 0;
    if (!set) {
      if (m.hides) warning->setVisibleInView(kAllViews, false);
      continue;
    }
    // A warning the operator asked never to see again stays hidden.
    auto* choice = dynamic_cast<PEnum*>(getParam(m.dontShow));
    const int32_t answer = choice != nullptr ? choice->getValue(5) : 0;
    if (answer != 0 && answer != kNoOption) continue;
    warning->setVisibleInView(kAllViews, true);
  }
}

void Model::copyValuesToProcessing() {
  underPassLock(*this, [&] {
    // A notice's remembered answer follows its linked choice before the
    // pass, which may raise the notice: the pass walks the notices ahead of
    // the sections that raise them, and a remembered answer is pressed the
    // moment its notice appears (after the pass, a start's "don't ask
    // again" was taken only once the question already stood asked).
    for (PWarningBase* notice : notices) notice->syncAnswer();
    if (passes.copyValuesToProcessing) passes.copyValuesToProcessing(*this);
    copySearchTexts();
    loadRequestedTranslation();
  });
}

void Model::copySearchTexts() {
  if (session == nullptr) return;
  for (int32_t v = 0; v < kViewCount; ++v) {
    auto* search = dynamic_cast<TextParameter*>(getParam(kFirstSearchTextId + v));
    if (search == nullptr || lastSearchText[v] == search->live) continue;
    lastSearchText[v] = search->live;
    session->setSearchText(v, search->live);
  }
}

void Model::applyTranslations() {
  for (Parameter* p : order) p->applyTranslation();
  if (session != nullptr) translateButtonLabels(session->buttonList, translations);
  translateTextAlways(translations, otherSettingsText, sizeof otherSettingsText,
                      kOtherSettingsPattern, KEYMODE_FORMAT);
}

void Model::exportTranslations(const char* folder, const char* secondFolder) {
  underPassLock(*this, [&] {
    FILE* file = std::fopen((std::string(folder) + "/Export.qll").c_str(), "w");
    if (file == nullptr && secondFolder != nullptr) {
      file = std::fopen((std::string(secondFolder) + "/Export.qll").c_str(), "w");
    }
    if (file != nullptr) {
      ExportedKeys exported;
      for (Parameter* p : order) p->exportTranslation(file, exported);
      if (session != nullptr) exportButtonLabels(session->buttonList, file, exported, translations);
      writeTranslationLines(file, exported, translations, kOtherSettingsPattern, KEYMODE_FORMAT);
      std::fclose(file);
    }
    applyTranslations();
  });
}

void Model::buildOutputRoutingNames(const std::vector<std::string>& names) {
  bool changed = false;
  int32_t n = std::min<int32_t>(outputRouting.count(), static_cast<int32_t>(names.size()));
  for (int32_t i = 0; i < n; ++i) {
    RuntimeChoiceEntry& entry = outputRouting.entry(i);
    if (names[i] == entry.shownText()) continue;
    std::string key = entry.key();
    entry.set(entry.value, key.c_str(), names[i].c_str(), entry.flags, entry.shown);
    changed = true;
  }
  if (!changed) return;
  for (int32_t id : kRoutingChoiceIds) {
    Parameter* p = getParam(id);
    if (p != nullptr && p->kind == TYPE_ENUM) static_cast<PEnum*>(p)->markOptionsChanged(-1, 1);
  }
}

}  // namespace quillon
