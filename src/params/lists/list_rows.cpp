#include "params/lists/list_rows.h"
#include "params/lists/eon_families.h"

#include <iterator>
#include <string>
#include <vector>

#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/switches.h"
#include "params/objects/valued.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

// Sets `to` from the settings text of `from` when both hold values of type T.
template <typename T>
bool copyAs(Parameter* from, Parameter* to, const std::string& text) {
  auto* source = dynamic_cast<ValuedParameter<T>*>(from);
  auto* target = dynamic_cast<ValuedParameter<T>*>(to);
  if (source == nullptr || target == nullptr) return false;
  target->setFromText(text.c_str());
  return true;
}

void copyItemValue(Parameter* from, Parameter* to) {
  if (from == nullptr || to == nullptr) return;
  const std::string text = from->settingText(0);
  copyAs<float>(from, to, text) || copyAs<int64_t>(from, to, text) ||
      copyAs<int32_t>(from, to, text) || copyAs<uint8_t>(from, to, text) ||
      copyAs<char*>(from, to, text);
}

void resetToDefault(Parameter* p) {
  if (p != nullptr) p->restoreVariant(-1, 1, 0);
}

// The channel choice of each row of an input's channel list; the copy sets
// the choice for every view of the first input and for the local view of
// the second.
ListRowOperations channelRows(Model& model, int32_t firstChoice, int32_t copyView) {
  auto choice = [&model, firstChoice](int32_t row) {
    return row == 0 || row == 1 ? dynamic_cast<PEnum*>(model.getParam(firstChoice + row)) : nullptr;
  };
  ListRowOperations ops;
  ops.clearRow = [choice](int32_t, int32_t row) {
    PEnum* c = choice(row);
    if (c == nullptr) return;
    resetToDefault(c);
    c->takeViewChanged(11);
  };
  ops.moveRow = [choice, copyView](int32_t from, int32_t to) {
    PEnum* source = choice(from);
    PEnum* target = choice(to);
    if (source == nullptr || target == nullptr) return;
    target->setWithWarning(copyView, source->getValue(5));
    target->takeViewChanged(11);
  };
  ops.showRow = [choice](int32_t row, bool shown) {
    if (PEnum* c = choice(row)) c->setAvailable(shown);
  };
  return ops;
}

constexpr int32_t kScheduleFamilies[] = {
    NOSAVEPARAM_PollQlsTimeScheduleTime_0,
    NOSAVEPARAM_PollQlsTimeScheduleFile_0,
    NOSAVEPARAM_PollQlsTimeSchedule_Test_0,
    NOSAVEPARAM_PollQlsTimeSchedule_Active_0,
};

}  // namespace

ListRowOperations familyRowOperations(Model& model, const int32_t* firstIds, int32_t families,
                                      int32_t enableFamily) {
  std::vector<int32_t> first(firstIds, firstIds + families);
  auto item = [&model, first](int32_t family, int32_t row) {
    return row >= 0 ? model.getParam(first[static_cast<size_t>(family)] + row) : nullptr;
  };
  ListRowOperations ops;
  ops.clearRow = [item, families](int32_t, int32_t row) {
    for (int32_t k = 0; k < families; ++k) resetToDefault(item(k, row));
  };
  ops.moveRow = [item, families](int32_t from, int32_t to) {
    for (int32_t k = 0; k < families; ++k) copyItemValue(item(k, from), item(k, to));
  };
  ops.showRow = [item, families, enableFamily](int32_t row, bool shown) {
    for (int32_t k = 0; k < families; ++k) {
      Parameter* p = item(k, row);
      if (p == nullptr) continue;
      if (k == enableFamily) {
        if (auto* on = dynamic_cast<PBool*>(p)) on->setValue(shown ? 1 : 0);
      }
      p->setAvailable(shown);
    }
  };
  return ops;
}

ListRowOperations listRowOperations(Model& model, int32_t listManagerId) {
  switch (listManagerId) {
    case ID_INPUTCHANNELS_LISTMANAGER:
      return channelRows(model, PARAM_AsioInput1_1, -1);
    case ID_INPUT2CHANNELS_LISTMANAGER:
      return channelRows(model, PARAM_AsioInput2_1, 0);
    case PARAM_LISTMANAGER_EON:
      return familyRowOperations(model, kEonFamilies, std::size(kEonFamilies), 0);
    case PARAM_LISTMANAGER_TIMESCHEDULE:
      return familyRowOperations(model, kScheduleFamilies, std::size(kScheduleFamilies), -1);
    default:
      return ListRowOperations{};
  }
}

}  // namespace quillon
