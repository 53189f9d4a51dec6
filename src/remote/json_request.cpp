/*
 * Scans a request once from left to right and turns it into items for a sink. parseJsonRequest
 * reacts to braces, colons, commas and quotes and skips other characters; readQuoted decodes each
 * quoted text within the same buffer, and Parser tracks the depth and the item being built. The
 * item pointers refer into that buffer, so it must stay alive and unchanged while the sink uses
 * them. Finished items wait in a vector, since an error found late must leave none handed out.
 */
#include "remote/json_request.h"

#include <vector>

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
    case ERROR_INVALID_ESCAPE:
      return "ERROR_INVALID_ESCAPE";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast. Leaving out a
  // default case lets a compiler warn when a new enumerator has no name here.
  return "ERROR";
}

namespace {

int32_t hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `p`; -1 when they are not.
int32_t hex4(const char* p) {
  // Four digits reach at most 0xFFFF, so -1 cannot be mistaken for a value. "00E9" builds up as 0,
  // 0, 14, 233.
  int32_t v = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t d = hexDigit(p[i]);  // stops at the terminator, never past it
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Writes a code point as one to four bytes and returns the position after them, adding no
// terminator. Surrogates are not checked here, so the caller must reject them first. 0xE9 takes
// the second branch and becomes C3 A9.
char* putUtf8(char* out, uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The quoted text from `start` (past its opening `quote`) decoded in place
// and terminated; returns its closing quote, or null with the error.
char* readQuoted(char* start, char quote, JsonRequestError* error) {
  char* out = start;
  char* q = start;
  while (*q != '\0' && *q != quote) {
    if (*q != '\\') {
      *out++ = *q++;
      continue;
    }
    const char e = q[1];
    q += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        *out++ = e;
        break;
      case '\'':
        if (quote != '\'') {
          *error = ERROR_INVALID_ESCAPE;
          return nullptr;
        }
        *out++ = e;
        break;
      case 'b':
        *out++ = '\b';
        break;
      case 'f':
        *out++ = '\f';
        break;
      case 'n':
        *out++ = '\n';
        break;
      case 'r':
        *out++ = '\r';
        break;
      case 't':
        *out++ = '\t';
        break;
      case 'u': {
        int32_t cp = hex4(q);
        if (cp < 0) {
          *error = ERROR_INVALID_ESCAPE;
          return nullptr;
        }
        q += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          const int32_t low = q[0] == '\\' && q[1] == 'u' ? hex4(q + 2) : -1;
          if (low < 0xDC00 || low >= 0xE000) {
            *error = ERROR_INVALID_ESCAPE;
            return nullptr;
          }
          q += 6;
          // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if ((cp >= 0xDC00 && cp < 0xE000) || cp == 0) {
          // A lone low half, or a NUL the texts cannot carry.
          *error = ERROR_INVALID_ESCAPE;
          return nullptr;
        }
        out = putUtf8(out, static_cast<uint32_t>(cp));
        break;
      }
      default:  // the terminator right after the backslash among them
        *error = e == '\0' ? ERROR_REACHED_END_WITHOUT_CLOSING_QUOTE : ERROR_INVALID_ESCAPE;
        return nullptr;
    }
  }
  if (*q == '\0') {
    *error = ERROR_REACHED_END_WITHOUT_CLOSING_QUOTE;
    return nullptr;
  }
  *out = '\0';
  // The decoded text may end well before the closing quote, so the scan has to resume from q and
  // not from the new terminator.
  return q;
}

struct Parser {
  JsonRequestSink& sink;
  int32_t depth = 0;
  // Whether a colon was seen at each depth since the last comma there. Index 0 serves text outside
  // the braces, hence one entry more than the maximum depth.
  bool colon[kJsonMaxDepth + 1] = {};
  JsonItem item;
  // The items read so far: handed on only once the whole request parsed.
  std::vector<JsonItem> items;

  void flush() {
    // Without an id there is nothing to hand on, so empty braces or a trailing comma add no item.
    if (item.id == nullptr) return;
    items.push_back(item);
    item = JsonItem{};
  }
  // An error that ends the parse; inside braces the brackets stay open.
  void fail(JsonRequestError e) {
    sink.error(e);
    if (depth > 0) sink.error(ERROR_NOT_ALL_BRACKETS_MATCHED);
  }
};

}  // namespace

void parseJsonRequest(char* text, JsonRequestSink& sink) {
  Parser s{sink, 0, {}, JsonItem{}, {}};
  for (char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    if (c == '{') {
      if (s.depth + 1 > kJsonMaxDepth) {
        s.sink.error(ERROR_TOO_MANY_OPENING_BRACKETS);
        s.sink.error(ERROR_NOT_ALL_BRACKETS_MATCHED);
        return;
      }
      ++s.depth;
      // Only the new level is reset. The outer level keeps its colon, which is how the comma after
      // an inner object is recognised as ending a keyed item.
      s.colon[s.depth] = false;
      if (s.depth == 2) {
        // A null key marks a free slot, so the slots are cleared before the pairs of this object
        // are read.
        s.item.pairCount = 0;
        for (int32_t i = 0; i < kJsonMaxPairs; ++i) s.item.keys[i] = s.item.values[i] = nullptr;
      }
    } else if (c == '}') {
      if (s.depth == 0) {
        s.sink.error(ERROR_TOO_MANY_CLOSING_BRACKETS);
        return;
      }
      // A pair counts as soon as it has a key. Unquoted values are skipped by the scan, so {"1":
      // {"k": 5}} yields one pair whose value is null.
      if (s.depth == 2 && s.item.pairCount < kJsonMaxPairs &&
          s.item.keys[s.item.pairCount] != nullptr)
        ++s.item.pairCount;  // the last pair of the object
      --s.depth;
      if (s.depth == 0) s.flush();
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
        s.flush();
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
          s.flush();
        }
      }
    } else if (c == '"' || c == '\'') {
      char* start = p + 1;
      JsonRequestError error = ERROR_REACHED_END_WITHOUT_CLOSING_QUOTE;
      char* q = readQuoted(start, c, &error);
      if (q == nullptr) {
        s.fail(error);
        return;
      }
      // The depth decides the meaning of a quoted text: an id at depth 1, a key or value at depth
      // 2. Deeper texts, and those outside the braces, are decoded and then ignored.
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
  if (s.depth > 0) {
    s.sink.error(ERROR_NOT_ALL_BRACKETS_MATCHED);
    return;
  }
  s.flush();
  for (const JsonItem& item : s.items)
    if (!s.sink.item(item)) return;
}

}  // namespace quillon
