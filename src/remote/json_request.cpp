#include "remote/json_request.h"

namespace quillon {

const char* jsonRequestErrorName(JsonRequestError error) {
  switch (error) {
    case ERROR_TOO_MANY_OPENING_BRACKETS:
      return "ERROR_TOO_MANY_OPENING_BRACKETS";
    case ERROR_TOO_MANY_CLOSING_BRACKETS:
      return "ERROR_TOO_MANY_CLOSING_BRACKETS";
    case ERROR_NOT_ALL_BRACKETS_MATCHED:
      return "ERROR_NOT_ALL_BRACKETS_MATCHED";
    case ERROR_SEMICOLON_FOUND_WITHOUT_KEY:
      return "ERROR_SEMICOLON_FOUND_WITHOUT_KEY";
    case ERROR_NO_ID_SENT:
      return "ERROR_NO_ID_SENT";
    case ERROR_REACHED_END_WITHOUT_CLOSING_QUOTE:
      return "ERROR_REACHED_END_WITHOUT_CLOSING_QUOTE";
  }
  return "ERROR";
}

namespace {

struct Parser {
  JsonRequestSink& sink;
  int32_t depth = 0;
  bool colon[kJsonMaxDepth + 1] = {};
  JsonItem item;

  // Acts on the pending item; false when the sink ends the parse.
  bool flush() {
    if (item.id == nullptr) return true;
    bool go = sink.item(item);
    item = JsonItem{};
    return go;
  }
  // An error that ends the parse; inside braces the brackets stay open.
  void fail(JsonRequestError e) {
    sink.error(e);
    if (depth > 0) sink.error(ERROR_NOT_ALL_BRACKETS_MATCHED);
  }
};

}  // namespace

void parseJsonRequest(char* text, JsonRequestSink& sink) {
  Parser s{sink, 0, {}, JsonItem{}};
  for (char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    if (c == '{') {
      if (s.depth + 1 > kJsonMaxDepth) {
        s.sink.error(ERROR_TOO_MANY_OPENING_BRACKETS);
        s.sink.error(ERROR_NOT_ALL_BRACKETS_MATCHED);
        return;
      }
      ++s.depth;
      s.colon[s.depth] = false;
      if (s.depth == 2) {
        s.item.pairCount = 0;
        for (int32_t i = 0; i < kJsonMaxPairs; ++i) s.item.keys[i] = s.item.values[i] = nullptr;
      }
    } else if (c == '}') {
      if (s.depth == 0) {
        s.sink.error(ERROR_TOO_MANY_CLOSING_BRACKETS);
        s.flush();
        return;
      }
      if (s.depth == 2 && s.item.pairCount < kJsonMaxPairs &&
          s.item.keys[s.item.pairCount] != nullptr)
        ++s.item.pairCount;  // the last pair of the object
      --s.depth;
      if (s.depth == 0 && !s.flush()) return;
    } else if (c == ':') {
      if (s.colon[s.depth]) {
        s.fail(ERROR_SEMICOLON_FOUND_WITHOUT_KEY);
        return;
      }
      s.colon[s.depth] = true;
    } else if (c == ',') {
      if (!s.colon[s.depth]) {
        if (s.item.id == nullptr) {
          s.fail(ERROR_NO_ID_SENT);
          return;
        }
        if (!s.flush()) return;
      } else {
        s.colon[s.depth] = false;
        if (s.depth == 2) {
          if (s.item.keys[s.item.pairCount] != nullptr) {
            if (s.item.pairCount < kJsonMaxPairs - 1) {
              ++s.item.pairCount;
            } else {
              s.item.keys[s.item.pairCount] = s.item.values[s.item.pairCount] = nullptr;
            }
          }
        } else if (s.depth == 1) {
          // A keyed item ends at the comma after its object.
          if (!s.flush()) return;
        }
      }
    } else if (c == '"' || c == '\'') {
      char* start = p + 1;
      char* q = start;
      while (*q != '\0' && *q != c) ++q;
      if (*q == '\0') {
        s.fail(ERROR_REACHED_END_WITHOUT_CLOSING_QUOTE);
        return;
      }
      *q = '\0';
      if (s.depth == 1) {
        s.item.id = start;
      } else if (s.depth == 2 && s.item.pairCount < kJsonMaxPairs) {
        if (!s.colon[2]) {
          s.item.keys[s.item.pairCount] = start;
        } else if (s.item.keys[s.item.pairCount] != nullptr) {
          s.item.values[s.item.pairCount] = start;
        }
      }
      p = q;
    }
  }
  if (s.depth > 0) s.sink.error(ERROR_NOT_ALL_BRACKETS_MATCHED);
}

}  // namespace quillon
