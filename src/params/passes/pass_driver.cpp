#include "params/passes/pass_driver.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include "params/displays/peq_param.h"
#include "params/lists/channel_choices.h"
#include "params/lists/pages.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/float_params.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "params/tree/tree_rows.h"

namespace quillon {

namespace {

struct FieldEntry {
  int32_t id;
  FieldKind kind;
  uint32_t offset;
  uint32_t size;
};

template <typename T>
constexpr FieldKind fieldKindOf() {
  if constexpr (std::is_same_v<T, uint8_t>)
    return FieldKind::U8;
  else if constexpr (std::is_same_v<T, int32_t>)
    return FieldKind::I32;
  else if constexpr (std::is_same_v<T, uint32_t>)
    return FieldKind::U32;
  else if constexpr (std::is_same_v<T, uint64_t>)
    return FieldKind::U64;
  else if constexpr (std::is_same_v<T, float>)
    return FieldKind::F32;
  else
    return FieldKind::Text;
}

// Every own field of the record with the id it is named after.
const FieldEntry kFields[] = {
#define FIELD(type, name)                                                                \
  {name, fieldKindOf<type>(), static_cast<uint32_t>(offsetof(ProcessingSettings, name)), \
   sizeof(type)},
#include "settings/settings_fields.inc"
#undef FIELD
#define CURVE(name)                                                                   \
  {name, FieldKind::Curve, static_cast<uint32_t>(offsetof(ProcessingSettings, name)), \
   sizeof(CurveBlock)},
    SETTINGS_CURVES(CURVE)
#undef CURVE
        {-1, FieldKind::None, 0, 0},
};

// One clause of an item, from its own rule row or from a page default.
using Clause = PassContext::Clause;

Clause clauseAt(int32_t k) {
  if (k >= 0) {
    const PassRuleRow& r = kPassRules[k];
    return {r.pass, r.kind, r.read, r.member, r.hook};
  }
  const PassDefaultRow& d = kPassDefaults[-k - 1];
  return {d.pass, d.kind, d.read, 0, -1};
}

enum ClauseKind : uint8_t {
  kEnabled,
  kAvailable,
  kDeprecated,
  kSaved,
  kOnChange,
  kRaise,
  kLower,
  kHook,
  kScale,
  kMark,
  kOffset
};

// Moves a numeric item's value to `bound` when it lies below (raise) or
// above it; the setter leaves an equal value alone. A bound past the item's
// own range (a neighbour's value near the end of its range, plus or minus
// the gap the two keep) is taken at the range's nearest end: the limit
// never carries a value where its control cannot show it.
void clampTo(Parameter& p, double bound, bool raise) {
  auto* f = itemAs<PFloat>(&p);
  if (f == nullptr) return;
  float v = f->getValue(5);
  float b = f->nearestShowable(static_cast<float>(bound));
  if (raise ? v < b : v > b) f->setValue(b);
}

void applyRules(PassContext& ctx, Pass pass, const PassBinding& b, Parameter& p) {
  bool onChange = false;
  bool changed = true;
  bool clamped = false;
  const auto p0 = static_cast<size_t>(pass);
  for (int32_t k = b.passRules[p0]; k < b.passRules[p0 + 1]; ++k) {
    const Clause c = ctx.clauses[k];
    if (c.kind == kHook) {
      ctx.reads.outside = true;
      kPassHooks[c.hook](ctx, p, c.member);
      continue;
    }
    double value = passRead(c.read, ctx.reads, c.member);
    switch (c.kind) {
      case kEnabled:
        p.setEnabled(value != 0);
        break;
      case kAvailable:
        p.setAvailable(value != 0);
        break;
      case kDeprecated:
        p.setCondition(!ctx.reads.dep(), value != 0);
        break;
      case kSaved:
        p.setSaveMode(value != 0);
        break;
      case kMark:
        if (value != 0) p.markViewChanged(-1, 1);
        break;
      case kScale:
        if (auto* f = itemAs<PFloat>(&p)) f->setDisplayScale(static_cast<float>(value));
        break;
      case kOffset:
        if (auto* f = itemAs<PFloat>(&p)) f->setDisplayOffset(static_cast<float>(value));
        break;
      case kOnChange: {
        bool valueChanged = p.takeViewChanged(kPassView);
        bool stateChanged = p.takeViewStateChanged(kPassView);
        onChange = true;
        changed = valueChanged || stateChanged;
        break;
      }
      case kRaise:
      case kLower:
        if (!changed) break;
        clampTo(p, value, c.kind == kRaise);
        clamped = true;
        break;
      default:
        break;
    }
  }
  // A clamp on change must not see its own write as the next change.
  if (onChange && clamped) p.takeViewChanged(kPassView);
}

// The fields by id, each id's first field first: hooks look fields up by
// id on every pass.
const std::vector<const FieldEntry*>& fieldsById() {
  static const std::vector<const FieldEntry*> sorted = [] {
    std::vector<const FieldEntry*> fields;
    for (const FieldEntry& f : kFields) {
      if (f.kind != FieldKind::None) fields.push_back(&f);
    }
    std::stable_sort(fields.begin(), fields.end(),
                     [](const FieldEntry* a, const FieldEntry* b) { return a->id < b->id; });
    return fields;
  }();
  return sorted;
}

PassBinding bindingOf(int32_t id) {
  const std::vector<const FieldEntry*>& fields = fieldsById();
  auto at = std::lower_bound(fields.begin(), fields.end(), id,
                             [](const FieldEntry* f, int32_t v) { return f->id < v; });
  if (at == fields.end() || (*at)->id != id) return {};
  return {(*at)->kind, (*at)->offset, (*at)->size};
}

// A numeric field of the record by its binding (the field has type T).
template <typename T>
T& fieldAt(const ProcessingSettings& s, const PassBinding& b) {
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(const_cast<ProcessingSettings*>(&s)) +
                               b.offset);
}

template <typename T>
T load(const ProcessingSettings& s, const PassBinding& b) {
  return loadSetting(fieldAt<T>(s, b));
}

template <typename T>
void store(ProcessingSettings& s, const PassBinding& b, T v) {
  storeSetting(fieldAt<T>(s, b), v);
}

// The field's value widened by its signedness.
int64_t loadInteger(const ProcessingSettings& s, const PassBinding& b) {
  switch (b.kind) {
    case FieldKind::U8:
      return load<uint8_t>(s, b);
    case FieldKind::I32:
      return load<int32_t>(s, b);
    case FieldKind::U32:
      return load<uint32_t>(s, b);
    case FieldKind::U64:
      return static_cast<int64_t>(load<uint64_t>(s, b));
    case FieldKind::F32:
      return static_cast<int64_t>(load<float>(s, b));
    default:
      return 0;
  }
}

// Stores an integer value in the field's width (the low bits of it).
void storeInteger(ProcessingSettings& s, const PassBinding& b, int64_t v) {
  switch (b.kind) {
    case FieldKind::U8:
      store(s, b, static_cast<uint8_t>(v));
      break;
    case FieldKind::I32:
      store(s, b, static_cast<int32_t>(static_cast<uint32_t>(v)));
      break;
    case FieldKind::U32:
      store(s, b, static_cast<uint32_t>(v));
      break;
    case FieldKind::U64:
      store(s, b, static_cast<uint64_t>(v));
      break;
    case FieldKind::F32:
      store(s, b, static_cast<float>(v));
      break;
    default:
      break;
  }
}

// How a float item's value maps onto its field: field = value * scale + offset.
struct FieldMap {
  float scale = 1.0f;
  float offset = 0.0f;
};

CurveBlock& curveAt(ProcessingSettings& s, const PassBinding& b) {
  return *reinterpret_cast<CurveBlock*>(reinterpret_cast<char*>(&s) + b.offset);
}

// Pass A: the item takes the value of its field.
void copyFromField(PassContext& ctx, Parameter& p, const PassBinding& b, const FieldMap& m) {
  ProcessingSettings& s = ctx.settings;
  if (auto* c = itemAs<PPeq>(&p); c != nullptr && b.kind == FieldKind::Curve) {
    c->setValue(curveAt(s, b));
  } else if (auto* f = itemAs<PFloat>(&p)) {
    float v = b.kind == FieldKind::F32 ? load<float>(s, b) : static_cast<float>(loadInteger(s, b));
    f->setValue((v - m.offset) / m.scale);
  } else if (auto* i = itemAs<PInt>(&p)) {
    i->setValue(loadInteger(s, b));
  } else if (auto* e = itemAs<PEnum>(&p)) {
    e->setValue(static_cast<int32_t>(loadInteger(s, b)));
  } else if (auto* o = itemAs<PBool>(&p)) {
    o->setValue(loadInteger(s, b) != 0 ? 1 : 0);
  } else if (auto* t = itemAs<TextParameter>(&p); t != nullptr && b.kind == FieldKind::Text) {
    // Processing writes some texts back: read as it writes them.
    std::string text(b.size, '\0');
    loadSettingText(reinterpret_cast<const char*>(&s) + b.offset, text.data(), b.size);
    t->setValue(text.data());
  }
}

// Pass B: the item's value goes into its field.
void copyToField(PassContext& ctx, Parameter& p, const PassBinding& b, const FieldMap& m) {
  ProcessingSettings& s = ctx.settings;
  if (auto* c = itemAs<PPeq>(&p); c != nullptr && b.kind == FieldKind::Curve) {
    c->copyCurveBlock(&curveAt(s, b));
  } else if (auto* f = itemAs<PFloat>(&p)) {
    float v = f->getValue(5) * m.scale + m.offset;
    if (b.kind == FieldKind::F32)
      store(s, b, v);
    else
      storeInteger(s, b, static_cast<int64_t>(v));
  } else if (auto* i = itemAs<PInt>(&p)) {
    storeInteger(s, b, i->getValue(5));
  } else if (auto* e = itemAs<PEnum>(&p)) {
    storeInteger(s, b, e->getValue(5));
  } else if (auto* o = itemAs<PBool>(&p)) {
    storeInteger(s, b, o->getValue(5));
  } else if (auto* t = itemAs<TextParameter>(&p); t != nullptr && b.kind == FieldKind::Text) {
    // The processing threads read the texts while a pass writes them.
    storeSettingText(reinterpret_cast<char*>(&s) + b.offset, b.size, t->live);
  }
}

// Sets a constant on a valued item of any numeric kind.
void setConstant(Parameter& p, float k) {
  if (auto* f = itemAs<PFloat>(&p))
    f->setValue(k);
  else if (auto* i = itemAs<PInt>(&p))
    i->setValue(static_cast<int64_t>(k));
  else if (auto* e = itemAs<PEnum>(&p))
    e->setValue(static_cast<int32_t>(k));
  else if (auto* o = itemAs<PBool>(&p))
    o->setValue(k != 0.0f ? 1 : 0);
}

// The value rows of the item that run in this pass.
template <typename Visit>
void forValueRows(PassContext& ctx, Pass pass, const PassBinding& b, Visit&& visit) {
  uint8_t bit = pass == Pass::A ? 1 : 2;
  for (int32_t k = b.firstValue; k < b.endValue; ++k) {
    const PassValueRow& row = kPassValues[ctx.values[k]];
    if ((row.passes & bit) != 0) visit(row, k);
  }
}

// Passes A and B: the item's latches, the copy between the item and its
// field with the item's exceptions, then its availability, condition and
// hook rows in table order.
void copyValue(PassContext& ctx, Pass pass, const PassBinding& b, Parameter& p) {
  FieldMap map;
  bool skip = false;
  const PassValueRow* constant = nullptr;
  forValueRows(ctx, pass, b, [&](const PassValueRow& row, int32_t) {
    if (row.op == ValueOp::Offset)
      map.offset = row.k;
    else if (row.op == ValueOp::Scale)
      map.scale = row.k;
    else if (row.op == ValueOp::Skip)
      skip = true;
    else if (row.op == ValueOp::Const)
      constant = &row;
    // A latch sees the item (and its group) as they stood before the copy.
    else if (row.op == ValueOp::Hold)
      ctx.reads.held[row.target] = passRead(row.read, ctx.reads, row.member);
  });
  // A raise reaches the record at once: pass B raises before it stores.
  if (pass == Pass::B) {
    forValueRows(ctx, pass, b, [&](const PassValueRow& row, int32_t) {
      if (row.op == ValueOp::AtLeast) clampTo(p, passRead(row.read, ctx.reads, row.member), true);
    });
  }
  if (!skip && constant != nullptr)
    setConstant(p, constant->k);
  else if (!skip && b.kind != FieldKind::None && pass == Pass::A)
    copyFromField(ctx, p, b, map);
  else if (!skip && b.kind != FieldKind::None)
    copyToField(ctx, p, b, map);
  forValueRows(ctx, pass, b, [&](const PassValueRow& row, int32_t k) {
    switch (row.op) {
      case ValueOp::Also:
        if (ctx.valueTargets[k].kind != FieldKind::None)
          copyToField(ctx, p, ctx.valueTargets[k], FieldMap{});
        break;
      case ValueOp::Avail:
        p.setAvailable(passRead(row.read, ctx.reads, row.member) != 0);
        break;
      case ValueOp::Cond:
        p.setCondition(passRead(row.read, ctx.reads, row.member) != 0, false);
        break;
      case ValueOp::Display:
        if (auto* f = itemAs<PFloat>(&p))
          f->setDisplayScale(static_cast<float>(passRead(row.read, ctx.reads, row.member)));
        break;
      case ValueOp::AtLeast:
        if (pass == Pass::A) clampTo(p, passRead(row.read, ctx.reads, row.member), true);
        break;
      case ValueOp::Maximum:
        if (auto* f = itemAs<PFloat>(&p))
          f->setMaximum(static_cast<float>(passRead(row.read, ctx.reads, row.member)));
        break;
      case ValueOp::Save:
        p.setSaveMode(passRead(row.read, ctx.reads, row.member) != 0);
        break;
      case ValueOp::Dep:
        p.setCondition(!ctx.reads.dep(), passRead(row.read, ctx.reads, row.member) != 0);
        break;
      case ValueOp::DisplayOffset:
        if (auto* f = itemAs<PFloat>(&p))
          f->setDisplayOffset(static_cast<float>(passRead(row.read, ctx.reads, row.member)));
        break;
      case ValueOp::Hook:
        kPassValueHooks[row.target](ctx, p);
        break;
      default:
        break;
    }
  });
}

void applyPass(PassContext& ctx, Pass pass, int32_t index, Parameter& p) {
  bool marker = itemAs<PBegin>(&p) != nullptr;
  switch (pass) {
    case Pass::A:
      if (!marker) copyValue(ctx, pass, ctx.bindings[index], p);
      break;
    case Pass::B:
      if (marker) break;
      copyValue(ctx, pass, ctx.bindings[index], p);
      applyRules(ctx, pass, ctx.bindings[index], p);
      break;
    case Pass::C:
    case Pass::D:
      if (pass == Pass::C && marker) p.setEnabled(true);
      applyRules(ctx, pass, ctx.bindings[index], p);
      break;
  }
}

// Page defaults that reach the item at each registration index: it lies
// between the default's first and last item and is no page or marker.
std::vector<std::vector<int32_t>> defaultsByIndex(Model& model) {
  std::vector<std::vector<int32_t>> out(static_cast<size_t>(model.count()));
  for (int32_t k = 0; k < kPassDefaultCount; ++k) {
    const PassDefaultRow& d = kPassDefaults[k];
    int32_t first = -1;
    for (int32_t i = 0; i < model.count(); ++i) {
      Parameter* p = model.at(i);
      if (p->id == d.first) first = i;
      if (first < 0) continue;
      if (dynamic_cast<PSubLevel*>(p) == nullptr && dynamic_cast<PBegin*>(p) == nullptr) {
        out[i].push_back(-k - 1);
      }
      if (p->id == d.last) break;
    }
  }
  return out;
}

// Who must run again when an item changes: the pass C items whose clauses
// can read it (from the ids each expression names, every branch), and the
// item itself. Built once per binding; a change then costs its readers only.
void bindPassCReaders(PassContext& ctx) {
  const int32_t count = ctx.model.count();
  const auto n = static_cast<int32_t>(ctx.passCItems.size());
  ctx.passCPosition.assign(static_cast<size_t>(count), -1);
  ctx.passCDirty.assign(static_cast<size_t>(n), 0);
  std::vector<std::pair<int32_t, int32_t>> reads;  // (id, position)
  const auto c = static_cast<size_t>(Pass::C);
  for (int32_t q = 0; q < n; ++q) {
    const int32_t i = ctx.passCItems[q];
    ctx.passCPosition[i] = q;
    const PassBinding& b = ctx.bindings[i];
    for (int32_t k = b.passRules[c]; k < b.passRules[c + 1]; ++k) {
      const Clause& clause = ctx.clauses[k];
      if (clause.kind == kHook || clause.read < 0 || clause.read >= kPassReadCount) continue;
      for (int32_t t = kPassReadFirst[clause.read]; t < kPassReadFirst[clause.read + 1]; ++t) {
        const PassReadTarget& target = kPassReadTargets[t];
        const int32_t id = target.id + (target.member != 0 ? clause.member : 0);
        if (isTableId(id)) reads.emplace_back(id, q);
      }
    }
  }
  std::sort(reads.begin(), reads.end());
  reads.erase(std::unique(reads.begin(), reads.end()), reads.end());
  ctx.passCReaderFirst.assign(static_cast<size_t>(kIdTableSize) + 1, 0);
  for (const auto& r : reads) ++ctx.passCReaderFirst[static_cast<size_t>(r.first) + 1];
  for (size_t id = 0; id < static_cast<size_t>(kIdTableSize); ++id)
    ctx.passCReaderFirst[id + 1] += ctx.passCReaderFirst[id];
  ctx.passCReaders.resize(reads.size());
  for (size_t k = 0; k < reads.size(); ++k) ctx.passCReaders[k] = reads[k].second;
  ctx.itemAddresses.clear();
  ctx.itemAddresses.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    ctx.itemAddresses.emplace_back(reinterpret_cast<uintptr_t>(ctx.model.at(i)), i);
  std::sort(ctx.itemAddresses.begin(), ctx.itemAddresses.end());
}

bool hasOwnClause(const PassContext& ctx, const PassBinding& b, const PassDefaultRow& d) {
  for (int32_t k = b.firstRule; k < static_cast<int32_t>(ctx.rules.size()); ++k) {
    int32_t r = ctx.rules[k];
    if (r >= 0 && kPassRules[r].pass == d.pass && kPassRules[r].kind == d.kind) return true;
  }
  return false;
}

}  // namespace

PassContext::PassContext(Model& model, ProcessingSettings& settings, PassServices& services,
                         const TreeFlags& edition)
    : model(model),
      settings(settings),
      services(services),
      reads(model, flags, services, edition),
      legacyClipperWarningPending(model.legacyClipperWarningPending),
      legacyClipperWarningShown(model.legacyClipperWarningShown) {
  reads.settings = &settings;
}

double settingsFieldValue(const ProcessingSettings& settings, int32_t id) {
  PassBinding b = bindingOf(id);
  if (b.kind == FieldKind::F32) return load<float>(settings, b);
  return static_cast<double>(loadInteger(settings, b));
}

void bindPasses(PassContext& ctx) {
  ctx.bindings.assign(static_cast<size_t>(ctx.model.count()), PassBinding{});
  ctx.rules.clear();
  ctx.clauses.clear();
  ctx.passCItems.clear();
  ctx.passCOutside.clear();
  ctx.passCSettled = false;
  ctx.values.clear();
  ctx.valueTargets.clear();
  std::vector<std::vector<int32_t>> defaults = defaultsByIndex(ctx.model);
  const PassRuleRow* end = kPassRules + kPassRuleCount;
  for (int32_t i = 0; i < ctx.model.count(); ++i) {
    int32_t id = ctx.model.at(i)->id;
    PassBinding& b = ctx.bindings[i];
    b = bindingOf(id);
    b.firstRule = static_cast<int32_t>(ctx.rules.size());
    // The table is sorted by id; an item's own clauses keep its order.
    const PassRuleRow* own = std::lower_bound(
        kPassRules, end, id, [](const PassRuleRow& r, int32_t v) { return r.id < v; });
    for (; own != end && own->id == id; ++own)
      ctx.rules.push_back(static_cast<int32_t>(own - kPassRules));
    // Defaults go first, so an enabled flag precedes the item's own
    // availability as on the pages.
    std::vector<int32_t> taken;
    for (int32_t k : defaults[i]) {
      if (!hasOwnClause(ctx, b, kPassDefaults[-k - 1])) taken.push_back(k);
    }
    ctx.rules.insert(ctx.rules.begin() + b.firstRule, taken.begin(), taken.end());
    b.endRule = static_cast<int32_t>(ctx.rules.size());
    // A pass walks only its own clauses, each pass's in their order.
    auto passOf = [](int32_t k) { return clauseAt(k).pass; };
    auto first = ctx.rules.begin() + b.firstRule;
    auto last = ctx.rules.end();
    std::stable_sort(first, last, [&](int32_t x, int32_t y) { return passOf(x) < passOf(y); });
    for (uint8_t p = 0; p < 5; ++p) {
      auto start = std::partition_point(first, last, [&](int32_t k) { return passOf(k) < p; });
      b.passRules[p] = static_cast<int32_t>(start - ctx.rules.begin());
    }
    b.firstValue = static_cast<int32_t>(ctx.values.size());
    const PassValueRow* valueEnd = kPassValues + kPassValueCount;
    const PassValueRow* value = std::lower_bound(
        kPassValues, valueEnd, id, [](const PassValueRow& r, int32_t v) { return r.id < v; });
    for (; value != valueEnd && value->id == id; ++value) {
      auto k = static_cast<int32_t>(value - kPassValues);
      ctx.values.push_back(k);
      ctx.valueTargets.push_back(
          kPassValues[k].op == ValueOp::Also ? bindingOf(kPassValues[k].target) : PassBinding{});
    }
    b.endValue = static_cast<int32_t>(ctx.values.size());
    for (int32_t k = b.firstRule; k < b.endRule; ++k) ctx.clauses.push_back(clauseAt(ctx.rules[k]));
    const auto c = static_cast<size_t>(Pass::C);
    if (b.passRules[c] < b.passRules[c + 1] || itemAs<PBegin>(ctx.model.at(i)) != nullptr)
      ctx.passCItems.push_back(i);
  }
  bindPassCReaders(ctx);
}

void storeOwnField(PassContext& ctx, Parameter& p) {
  PassBinding b = bindingOf(p.id);
  if (b.kind != FieldKind::None) copyToField(ctx, p, b, FieldMap{});
}

void loadOwnField(PassContext& ctx, Parameter& p) {
  PassBinding b = bindingOf(p.id);
  if (b.kind != FieldKind::None) copyFromField(ctx, p, b, FieldMap{});
}

int32_t valuePassCurveRefresh(const PassContext& ctx) {
  return ctx.pass == Pass::A ? PPeq::kRefreshKeep : PPeq::kRefreshSettle;
}

namespace {

bool sameFlags(const PassFlags& a, const PassFlags& b) {
  return a.showDeprecated == b.showDeprecated && a.legacyProcessing == b.legacyProcessing &&
         a.processingVersion == b.processingVersion && a.hear == b.hear &&
         a.settingsLoading == b.settingsLoading;
}

// Marks the readers of every item written by writes [from, to) of the
// count, and the item itself. False when a write can no longer be found
// (the ring went round): anything may have changed. Writes to flags of no
// item of this model (another model's) change nothing its rules read.
bool markWritten(PassContext& ctx, uint32_t from, uint32_t to) {
  if (to - from > ViewFlagWriteRing::kSlots) return false;
  const auto* first = ctx.itemAddresses.data();
  const auto* last = first + ctx.itemAddresses.size();
  uintptr_t begin = 0, end = 0;  // the item found last
  for (uint32_t w = from; w != to; ++w) {
    const void* where = nullptr;
    if (!viewFlagRing.get(w, where)) return false;
    const auto at = reinterpret_cast<uintptr_t>(where);
    if (at >= begin && at < end) continue;
    const auto* item =
        std::upper_bound(first, last, at, [](uintptr_t a, const auto& e) { return a < e.first; });
    if (item == first) continue;
    --item;
    if (at - item->first >= sizeof(Parameter)) continue;
    begin = item->first;
    end = begin + sizeof(Parameter);
    const int32_t index = item->second;
    if (const int32_t own = ctx.passCPosition[static_cast<size_t>(index)]; own >= 0)
      ctx.passCDirty[static_cast<size_t>(own)] = 1;
    const int32_t id = ctx.model.at(index)->id;
    if (!isTableId(id)) continue;
    const int32_t* readers = ctx.passCReaders.data();
    for (int32_t r = ctx.passCReaderFirst[static_cast<size_t>(id)],
                 e = ctx.passCReaderFirst[static_cast<size_t>(id) + 1];
         r < e; ++r)
      ctx.passCDirty[static_cast<size_t>(readers[r])] = 1;
  }
  return true;
}

// Most items have nothing in pass C: only those that do are walked, and of
// those, after the first walk, only the ones that read outside the model
// and the readers of the items that changed.
void runPassC(PassContext& ctx) {
  const int32_t* items = ctx.passCItems.data();
  const auto n = static_cast<int32_t>(ctx.passCItems.size());
  ctx.passCOutside.resize(static_cast<size_t>(n), 1);
  ctx.passCDirty.resize(static_cast<size_t>(n), 1);
  const bool override = ctx.model.session != nullptr && ctx.model.session->overrideActive();
  uint32_t seen = viewFlagWrites.load(std::memory_order_relaxed);
  bool whole = !ctx.passCSettled || override != ctx.passCOverride ||
               !sameFlags(ctx.flags, ctx.passCFlags) || !markWritten(ctx, ctx.passCMark, seen);
  bool settled = true;
  uint8_t* outside = ctx.passCOutside.data();
  uint8_t* dirty = ctx.passCDirty.data();
  int32_t walked = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (!whole && (outside[k] | dirty[k]) == 0) continue;
    if (whole && k + kPrefetchAhead < n) prefetchItem(ctx.model.at(items[k + kPrefetchAhead]));
    Parameter& p = *ctx.model.at(items[k]);
    dirty[k] = 0;
    ctx.reads.outside = false;
    applyPass(ctx, Pass::C, items[k], p);
    outside[k] = ctx.reads.outside ? 1 : 0;
    ++walked;
    // What this item wrote (and any other thread meanwhile): its readers
    // after it follow now, those before it in the next walk.
    const uint32_t now = viewFlagWrites.load(std::memory_order_relaxed);
    if (now == seen) continue;
    if (!markWritten(ctx, seen, now)) {
      whole = true;
      settled = false;
    }
    seen = now;
  }
  updateBandpassMiniInfo(ctx);
  ctx.passCWalked = walked;
  ctx.passCSettled = settled;
  ctx.passCMark = seen;  // later writes (the displays just set) count for the next walk
  ctx.passCFlags = ctx.flags;
  ctx.passCOverride = override;
}

}  // namespace

void runPass(PassContext& ctx, Pass pass) {
  if (static_cast<int32_t>(ctx.bindings.size()) != ctx.model.count()) bindPasses(ctx);
  ctx.pass = pass;
  // Channel choices a device thread offered new channels since the last
  // pass show them from this one on.
  markPendingChannelChoices(ctx.model);
  // The rules see the two switches as the value pass last stored them.
  ctx.flags.showDeprecated = loadSetting(ctx.settings.PARAM_Force_show_deprecated_settings) != 0;
  ctx.flags.hear = loadSetting(ctx.settings.PARAM_GUI_enable_hear_and_difference) != 0;
  const int32_t count = ctx.model.count();
  if (pass == Pass::C && !ctx.visited) {
    runPassC(ctx);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (i + kPrefetchAhead < count) prefetchItem(ctx.model.at(i + kPrefetchAhead));
    Parameter& p = *ctx.model.at(i);
    applyPass(ctx, pass, i, p);
    if (ctx.visited) ctx.visited(pass, i, p);
  }
  // Every pass leaves the compact band-pass displays matching the filters.
  updateBandpassMiniInfo(ctx);
  // Items that wait for the settings to have reached the processing once
  // become available from the next pass on.
  if (pass == Pass::B) ctx.services.setState(PassState::HighTiltAvailable, 0, 1);
}

void installPasses(PassContext& ctx) {
  bindPasses(ctx);
  ModelPasses& passes = ctx.model.passes;
  passes.copyValuesFromProcessing = [&ctx](Model&) { runPass(ctx, Pass::A); };
  passes.copyValuesToProcessing = [&ctx](Model&) { runPass(ctx, Pass::B); };
  passes.updateVisibility = [&ctx](Model&) { runPass(ctx, Pass::C); };
  passes.readByRules = [&ctx](int32_t id) { return ctx.reads.wasRead(id); };
  passes.updateEnableFlags = [&ctx](Model&, bool force) {
    if (ctx.flags.settingsLoading && !force) return;
    ctx.force = force;
    runPass(ctx, Pass::D);
  };
}

}  // namespace quillon
