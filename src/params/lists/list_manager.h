#pragma once

#include <functional>
#include <memory>

#include "params/objects/int_params.h"

namespace quillon {

// Row operations a list manager calls on its model's parameters.
struct ListRowOperations {
  std::function<void(int32_t view, int32_t row)> clearRow;
  std::function<void(int32_t from, int32_t to)> moveRow;
  std::function<void(int32_t row, bool shown)> showRow;
  std::function<bool(int32_t row)> canRemoveRow;  // may be empty
};

// A list of rows of settings; its value is the number of rows in use.
// Rows are added and removed by the user and moved, emptied, shown and
// hidden through the model's row operations. It starts with the rows laid
// out by a pinned pattern and packs them on the first insertion or removal.
class PListManager : public PInt {
 public:
  PListManager(Model* model, uint32_t visibilityMask, uint32_t editMask, int32_t id,
               int32_t baseRows, int32_t minimum, int32_t maximum, int32_t fractionSpan,
               int32_t initial, const char* key, const TextPair* sectionNames,
               const TextPair* entryNames, const char* name, ListRowOperations rows);

  bool isOwnKind() override { return kind == TYPE_LISTMANAGER; }
  bool setValue(int64_t v) override;
  bool setWithWarning(int32_t view, int64_t v) override;
  bool setFromFloat(float x) override;
  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp) override;
  bool restoreVariant(int32_t view, int32_t variant, int32_t byUser) override;
  void applyTranslation() override;
  void exportTranslation(FILE* file, ExportedKeys& exported) override;

  int64_t applyRowCount(int32_t view, int64_t n);
  bool canRemove(int64_t row);
  void insertRow(int32_t view, int64_t row);
  void removeRow(int32_t view, int64_t row);
  void packRows(int32_t view);
  void useRow(int64_t row);
  void countEvent(int64_t row) override { useRow(row); }

  int32_t baseRows;
  ListRowOperations rows;
  std::unique_ptr<uint8_t[]> pinned;
  std::unique_ptr<uint8_t[]> rowShown;
  int64_t layoutRows;
  uint8_t pinnedLayout = 1;
  char addItemLabel[kNameCapacity];

 private:
  // Sets the value to n through the row layout and the special clamps;
  // true when the live value changed.
  bool moveValueTo(int32_t view, int64_t n);
  bool rowRemovableFor(int32_t view, int64_t row);
  bool rowInUse(int64_t row);
  int64_t clampSpecial(int64_t v) const;
};

}  // namespace quillon
