#pragma once

#include <cstdint>

namespace quillon {

// The "/json" request language: braces, quoted ids, keys and values, e.g.
// {"1234": {"new_value": "0.5"}} or {"1", "2", "3"}. The parser works in
// place on a decoded, terminated text (closing quotes become NULs) and hands
// each item and each error to its sink; it never reads past the terminator.
enum JsonRequestError : int32_t {
  ERROR_TOO_MANY_OPENING_BRACKETS,
  ERROR_TOO_MANY_CLOSING_BRACKETS,
  ERROR_NOT_ALL_BRACKETS_MATCHED,
  ERROR_SEMICOLON_FOUND_WITHOUT_KEY,
  ERROR_NO_ID_SENT,
  ERROR_REACHED_END_WITHOUT_CLOSING_QUOTE,
  ERROR_INVALID_ESCAPE,
};
const char* jsonRequestErrorName(JsonRequestError error);

constexpr int32_t kJsonMaxDepth = 7;
constexpr int32_t kJsonMaxPairs = 8;

struct JsonItem {
  const char* id = nullptr;
  int32_t pairCount = 0;
  const char* keys[kJsonMaxPairs] = {};
  const char* values[kJsonMaxPairs] = {};
};

class JsonRequestSink {
 public:
  virtual ~JsonRequestSink() = default;
  // Returns false to end the parse after this item.
  virtual bool item(const JsonItem& item) = 0;
  virtual void error(JsonRequestError error) = 0;
};

// Parses `text` (modified in place) and reports to `sink`. Quoted texts take
// JSON's escapes (\" \\ \/ \b \f \n \r \t \uXXXX, UTF-16 pairs joined; \'
// in a text quoted with '); any other escape, or \u0000, is an error. The
// whole request is read first: a request with an error hands the sink that
// error and no item at all, so nothing of it is applied. Otherwise every
// item goes to the sink in order (an item with pairs ends at the comma after
// its object, so several keyed items each count) until the sink says stop.
void parseJsonRequest(char* text, JsonRequestSink& sink);

}  // namespace quillon
