#pragma once

#include <cstdint>
#include <string>

namespace quillon {

class Parameter;

// The instance's list of error messages: 63 message slots and one for the
// overflow notice. A message with a code replaces that code's slot; the
// same text again counts up; a dismissed slot (count 0) is reused.
struct ErrorListEntry {
  int32_t code = 0;
  std::string text;
  uint16_t count = 0;
  int64_t time = 0;  // ns since the epoch
  char timeText[21] = {};
};

class ErrorList {
 public:
  static constexpr int32_t kSlots = 64;
  // Posts a message at `now` (ns since the epoch). False when the list was
  // full and only the overflow notice was written.
  bool post(const char* text, int32_t code, int64_t now);
  // Dismisses the message of `code` (not 0) when one is shown: what it
  // reported is over. True when one was.
  bool withdraw(int32_t code);

  ErrorListEntry slots[kSlots];
};

// Implemented by the parameter that shows the error list.
class ErrorListOwner {
 public:
  virtual ~ErrorListOwner() = default;
  virtual ErrorList& errorList() = 0;
};

// Posts into `list`, shown by `param`, and marks `param` changed in every
// view and queues it, also when only the overflow notice was written: the
// notice is news to the user too. Answers as ErrorList::post.
bool postErrorMessage(Parameter& param, ErrorList& list, const char* text, int32_t code,
                      int64_t now);

}  // namespace quillon
