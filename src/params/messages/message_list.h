#pragma once

#include <cstdint>
#include <string>

#include "params/messages/error_list.h"
#include "params/objects/parameter.h"

namespace quillon {

// The instance's message list (kind 39): what the running system wants the
// user to see, each distinct text once with a repeat count and the time of
// its last posting. Users dismiss entries one by one or all at once; the
// list is never saved.
class PCorvaneKoekError final : public Parameter, public ErrorListOwner {
 public:
  PCorvaneKoekError(Model* model, uint32_t maskA, uint32_t maskB, int32_t id);

  // Dismisses the entries named by the values: 0..63 one entry, -1 all.
  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void applyTranslation() override;
  void exportTranslation(FILE* file, ExportedKeys& exported) override;
  void writeJson(RemoteRequest* request, std::string& reply) override;
  void applyJson(RemoteRequest* request, const char* valueText) override;

  ErrorList& errorList() override { return list; }
  // True when `index` (0..63, or -1 for all) dismissed something.
  bool dismiss(int32_t index);

  char clearLabel[kNameCapacity] = {};
  char manyFormat[64] = {};
  char noneText[64] = {};
  char oneText[64] = {};
  ErrorList list;
};

// Writes `text` as the body of a JSON string: carriage returns and line
// feeds as "\n", quotes and backslashes escaped, other control characters
// as \u escapes; stops once `limit` or more bytes were written.
void appendMessageJson(std::string& out, const std::string& text, size_t limit);

}  // namespace quillon
