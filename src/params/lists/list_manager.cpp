#include "params/lists/list_manager.h"

#include <algorithm>
#include <cstring>

#include "params/objects/remote_request.h"

namespace quillon {

namespace {

const char kAddItem[] = "Add item";

}  // namespace

PListManager::PListManager(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id,
                           int32_t baseRows, int32_t minimum, int32_t maximum, int32_t fractionSpan,
                           int32_t initial, const char* key, const TextPair* sectionNames,
                           const TextPair* entryNames, const char* name,
                           ListRowOperations operations)
    : PInt(model, visibilityMask, editMask, id, TYPE_LISTMANAGER, minimum, maximum, fractionSpan,
           initial, key, sectionNames, entryNames, name, ""),
      baseRows(baseRows),
      rows(std::move(operations)),
      pinned(new uint8_t[std::max(maximum, 0)]()),
      rowShown(new uint8_t[std::max(maximum, 0)]()),
      layoutRows(baseRows) {
  for (int32_t i = 0; i < std::min(baseRows, maximum); ++i) pinned[i] = 1;
  std::memset(addItemLabel, 0, sizeof addItemLabel);
  std::strncpy(addItemLabel, kAddItem, sizeof addItemLabel - 1);
}

int64_t PListManager::clampSpecial(int64_t v) const {
  if (lowText != nullptr && v < lowSpecialValue) return lowSpecialValue;
  if (highText != nullptr && v > highSpecialValue) return highSpecialValue;
  return v;
}

int64_t PListManager::applyRowCount(int32_t view, int64_t n) {
  n = std::max(std::min(n, maximum), minimum);
  if (pinnedLayout) {
    int64_t c = 0;
    for (int64_t i = 0; i < maximum; ++i) {
      bool shown = pinned[i] || layoutRows + c < n;
      rowShown[i] = shown;
      if (rows.showRow) rows.showRow(static_cast<int32_t>(i), shown);
      if (shown && !pinned[i]) ++c;
    }
  } else {
    for (int64_t i = 0; i < n; ++i) {
      if (rows.showRow) rows.showRow(static_cast<int32_t>(i), true);
    }
    for (int64_t i = n; i < maximum; ++i) {
      if (rows.clearRow) rows.clearRow(view, static_cast<int32_t>(i));
      if (rows.showRow) rows.showRow(static_cast<int32_t>(i), false);
    }
  }
  return n;
}

bool PListManager::moveValueTo(int32_t view, int64_t n) {
  int64_t v = clampSpecial(applyRowCount(view, n));
  if (v == live) return false;
  return assignLive(v);
}

bool PListManager::setValue(int64_t v) {
  if (!settable) return false;
  return moveValueTo(-1, v);
}

bool PListManager::setWithWarning(int32_t view, int64_t v) {
  if (v < minimum || v > maximum || !settable) return false;
  if (!moveValueTo(view, v)) return false;
  warnOnModify(this, warningId, view);
  return true;
}

bool PListManager::setFromFloat(float x) {
  if (x == 0.0f) return false;
  auto v = static_cast<int64_t>(x * static_cast<float>(fractionSpan) + 0.125f);
  return setValue(std::max(std::min(v, maximum), minimum));
}

bool PListManager::canRemove(int64_t row) {
  if (!rows.moveRow && row != live - 1) return false;
  if (rows.canRemoveRow) return row < maximum && rows.canRemoveRow(static_cast<int32_t>(row));
  return true;
}

void PListManager::insertRow(int32_t view, int64_t row) {
  if (pinnedLayout) packRows(view);
  for (int64_t r = live; r > row; --r) {
    if (rows.moveRow) rows.moveRow(static_cast<int32_t>(r - 1), static_cast<int32_t>(r));
    if (rows.showRow) rows.showRow(static_cast<int32_t>(r), true);
  }
  if (rows.clearRow) rows.clearRow(view, static_cast<int32_t>(row));
  if (rows.showRow) rows.showRow(static_cast<int32_t>(row), true);
  if (settable && live + 1 >= minimum && live + 1 <= maximum && moveValueTo(view, live + 1)) {
    warnOnModify(this, warningId, view);
  }
}

void PListManager::removeRow(int32_t view, int64_t row) {
  if (pinnedLayout) packRows(view);
  for (int64_t r = row + 1; r < live; ++r) {
    if (rows.moveRow) rows.moveRow(static_cast<int32_t>(r), static_cast<int32_t>(r - 1));
    if (rows.showRow) rows.showRow(static_cast<int32_t>(r - 1), true);
  }
  if (settable && live - 1 >= minimum && live - 1 <= maximum && moveValueTo(view, live - 1)) {
    warnOnModify(this, warningId, view);
  }
  if (rows.clearRow) rows.clearRow(view, static_cast<int32_t>(live));
  if (rows.showRow) rows.showRow(static_cast<int32_t>(live), false);
}

void PListManager::packRows(int32_t view) {
  pinnedLayout = 0;
  int64_t i = 0;
  int64_t c = 0;
  for (int64_t j = 0; j < maximum; ++j) {
    if (pinned[j]) {
      if (i < j) {
        if (rows.moveRow) rows.moveRow(static_cast<int32_t>(j), static_cast<int32_t>(i));
        if (rows.showRow) rows.showRow(static_cast<int32_t>(i), true);
        if (rows.clearRow) rows.clearRow(view, static_cast<int32_t>(j));
        if (rows.showRow) rows.showRow(static_cast<int32_t>(j), false);
      }
      ++i;
    } else if (layoutRows + c < std::max(live, minimum)) {
      if (rows.showRow) rows.showRow(static_cast<int32_t>(j), true);
      ++c;
      ++i;
    }
  }
  if (settable && moveValueTo(-1, i)) return;
  markValueChangedAll();
}

void PListManager::useRow(int64_t row) {
  if (row < 0 || row >= maximum) return;
  if (pinnedLayout) {
    if (!pinned[row]) {
      pinned[row] = 1;
      rowShown[row] = 1;
      ++layoutRows;
      if (settable) moveValueTo(-1, std::max(live, layoutRows));
    }
  } else if (row >= live && settable) {
    moveValueTo(-1, row + 1);
  }
  markValueChangedAll();
}

bool PListManager::rowInUse(int64_t row) {
  if (pinnedLayout) return row < maximum && rowShown[row];
  return row < live;
}

bool PListManager::rowRemovableFor(int32_t view, int64_t row) {
  if (!remoteEditable || (view >= 0 && !editableInView(view))) return false;
  return live > minimum && row >= baseRows && rowInUse(row) && canRemove(row);
}

int PListManager::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                                   RecordContext*) {
  if (count < 1) return 0;
  int32_t command = words[1];
  if (command != 1 && command != 2) return 0;
  int64_t s = static_cast<int64_t>(words[2]) + 65536 * static_cast<int64_t>(words[3]);
  if (s < 0) s += 14294967295LL;
  if (s >= (int64_t{1} << 31)) s -= int64_t{1} << 32;
  int32_t view = request->view;
  if (!remoteEditable || (view >= 0 && !editableInView(view))) return 1;
  if (command == 1) {
    if (rowRemovableFor(view, s)) removeRow(view, s);
  } else if (live < maximum) {
    insertRow(view, s);
  }
  return 1;
}

void PListManager::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                                      int32_t* pos) {
  int32_t view = request->view;
  bool changed = valueChanged.take(view);
  if (!changed && (context == nullptr || !context->sendAll)) return;
  int32_t index = *pos;
  appendInt32(out, index, static_cast<int32_t>(live));
  for (int64_t group = 0; group < maximum; group += 16) {
    int32_t removable = 0;
    int32_t unused = 0;
    for (int64_t k = 0; k < 16 && group + k < maximum; ++k) {
      int64_t row = group + k;
      if (rowRemovableFor(view, row)) removable |= 1 << k;
      if (!rowInUse(row)) unused |= 1 << k;
    }
    out[index++] = static_cast<int16_t>(removable);
    out[index++] = static_cast<int16_t>(unused);
  }
  *pos = index;
}

void PListManager::appendExtraValue(int16_t* out, int32_t* pos, int32_t) {
  int32_t index = *pos;
  appendInt32(out, index, static_cast<int32_t>(minimum));
  appendInt32(out, index, static_cast<int32_t>(maximum));
  *pos = index;
}

bool PListManager::restoreVariant(int32_t view, int32_t variant, int32_t byUser) {
  if (!settable) return false;
  layoutRows = baseRows;
  for (int64_t i = 0; i < maximum; ++i) pinned[i] = i < baseRows;
  pinnedLayout = 1;
  return PInt::restoreVariant(view, variant, byUser);
}

void PListManager::applyTranslation() {
  PInt::applyTranslation();
  translateTextAlways(model->translations, addItemLabel, sizeof addItemLabel, kAddItem,
                      KEYMODE_NUMBERS);
}

void PListManager::exportTranslation(FILE* file, ExportedKeys& exported) {
  PInt::exportTranslation(file, exported);
  writeTranslationLines(file, exported, model->translations, kAddItem, KEYMODE_NUMBERS);
}

}  // namespace quillon
