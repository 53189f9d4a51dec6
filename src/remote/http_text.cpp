#include "remote/http_text.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/sha.h>

#include <arpa/inet.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

namespace quillon {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(const char* s, int32_t length, const char* prefix) {
  int32_t n = static_cast<int32_t>(std::strlen(prefix));
  if (length < n) return false;
  for (int32_t i = 0; i < n; ++i)
    if (lower(s[i]) != lower(prefix[i])) return false;
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The value of one header line "Name: value" (trimmed), when the name is
// `name`.
bool headerValue(const char* line, int32_t length, const char* name, TextSpan* out) {
  int32_t n = static_cast<int32_t>(std::strlen(name));
  if (length <= n || line[n] != ':' || !startsWithNoCase(line, length, name)) return false;
  int32_t s = n + 1;
  while (s < length && blank(line[s])) ++s;
  int32_t e = length;
  while (e > s && (blank(line[e - 1]) || line[e - 1] == '\r')) --e;
  out->data = line + s;
  out->length = e - s;
  return true;
}

constexpr int64_t kLengthLimit = int64_t{1} << 40;

}  // namespace

bool TextSpan::equalsNoCase(const char* text) const {
  int32_t n = static_cast<int32_t>(std::strlen(text));
  return n == length && startsWithNoCase(data, length, text);
}

int32_t findHeadEnd(const char* buffer, int32_t length) {
  for (int32_t i = 0; i + 1 < length; ++i) {
    if (buffer[i] == '\n' && buffer[i + 1] == '\n') return i + 2;
    if (buffer[i] == '\r' && buffer[i + 1] == '\r') return i + 2;
    if (i + 3 < length && buffer[i] == '\r' && buffer[i + 1] == '\n' && buffer[i + 2] == '\r' &&
        buffer[i + 3] == '\n')
      return i + 4;
  }
  return -1;
}

namespace {

// RFC 9110 5.6.2: the bytes of a method or a field name.
bool tokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// RFC 9112 3: method SP request-target SP HTTP-version, nothing more; the
// target a path (origin-form), "*" for OPTIONS, or this client's own
// FAKEWEBSOCKET (the absolute form is for proxies, which this server is
// not; the authority form for CONNECT, which it does not know).
bool strictRequestLine(const char* line, int32_t length, RequestHead* out) {
  int32_t m = 0;
  while (m < length && line[m] != '\0' && tokenChar(line[m])) ++m;
  if (m == 0 || m >= length || line[m] != ' ') return false;
  const int32_t t = m + 1;
  int32_t te = t;
  while (te<length&& static_cast<unsigned char>(line[te])> ' ' && line[te] != 127) ++te;
  if (te == t || te >= length || line[te] != ' ') return false;
  static const char kVersion[] = "HTTP/1.";
  const int32_t v = te + 1;
  if (length - v != 8 || std::memcmp(line + v, kVersion, 7) != 0 || line[v + 7] < '0' ||
      line[v + 7] > '9')
    return false;
  out->http11 = line[v + 7] >= '1';
  const char first = line[t];
  if (first == '/') return true;
  if (first == '*' && te == t + 1) return out->method == HttpMethod::kOptions;
  return te - t >= 13 && std::memcmp(line + t, "FAKEWEBSOCKET", 13) == 0;
}

// RFC 9112 2.2 and RFC 9110 5.5: lines end with CR LF only (a bare CR or
// LF is read as a line end by some and not by others), and no NUL or
// other control byte but a tab stands in the head.
bool cleanLineEnds(const char* buffer, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(buffer[i]);
    if (c == '\r') {
      if (i + 1 >= length || buffer[i + 1] != '\n') return false;
      ++i;
    } else if (c == '\n' || (c < ' ' && c != '\t') || c == 127) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool parseRequestHead(const char* buffer, int32_t length, RequestHead* out) {
  *out = RequestHead{};
  int32_t end = findHeadEnd(buffer, length);
  out->complete = end >= 0;
  out->headLength = end >= 0 ? end : length;
  const int32_t head = out->headLength;
  if (head < 4) return false;
  if (!cleanLineEnds(buffer, head)) out->malformed = true;
  // Request line.
  int32_t lineEnd = 0;
  while (lineEnd < head && buffer[lineEnd] != '\r' && buffer[lineEnd] != '\n') ++lineEnd;
  int32_t p = 0;
  if (startsWithNoCase(buffer, lineEnd, "get") && lineEnd > 3 && blank(buffer[3])) {
    out->method = HttpMethod::kGet;
    p = 4;
  } else if (startsWithNoCase(buffer, lineEnd, "post") && lineEnd > 4 && blank(buffer[4])) {
    out->method = HttpMethod::kPost;
    p = 5;
  } else if (startsWithNoCase(buffer, lineEnd, "head") && lineEnd > 4 && blank(buffer[4])) {
    out->method = HttpMethod::kHead;
    p = 5;
  } else if (startsWithNoCase(buffer, lineEnd, "options") && lineEnd > 7 && blank(buffer[7])) {
    out->method = HttpMethod::kOptions;
    p = 8;
  } else {
    out->method = HttpMethod::kOther;
  }
  out->badRequestLine = !strictRequestLine(buffer, lineEnd, out);
  if (out->method != HttpMethod::kOther) {
    while (p < lineEnd && blank(buffer[p])) ++p;
    int32_t e = p;
    while (e < lineEnd && !blank(buffer[e]) && buffer[e] != '\0') ++e;
    // The product prefix is looked for in the path only: a header naming
    // it (a Referer) must not reroute the request.
    static const char kPrefix[] = "/quillon";
    const int32_t n = static_cast<int32_t>(sizeof kPrefix - 1);
    for (int32_t i = p; i + n <= e; ++i) {
      if (std::memcmp(buffer + i, kPrefix, n) == 0) {
        p = i + n;
        break;
      }
    }
    out->path.data = buffer + p;
    out->path.length = e - p;
    out->fakeWebSocket =
        out->path.length >= 13 && std::memcmp(out->path.data, "FAKEWEBSOCKET", 13) == 0;
  }
  // Headers, one per line.
  int32_t line = lineEnd;
  while (line < head) {
    while (line < head && (buffer[line] == '\r' || buffer[line] == '\n')) ++line;
    int32_t e = line;
    while (e < head && buffer[e] != '\r' && buffer[e] != '\n') ++e;
    const char* s = buffer + line;
    const int32_t n = e - line;
    TextSpan value;
    if (n > 0) {
      // A field name is a token up to its colon: no blank, no NUL, no
      // line without one.
      int32_t colon = 0;
      while (colon < n && tokenChar(s[colon])) ++colon;
      if (colon == 0 || colon >= n || s[colon] != ':') out->malformed = true;
    }
    if (headerValue(s, n, "origin", &value)) {
      out->origin = value;
      ++out->originCount;
    } else if (headerValue(s, n, "host", &value)) {
      out->host = value;
      ++out->hostCount;
    } else if (headerValue(s, n, "referer", &value)) {
      out->referer = value;
    } else if (headerValue(s, n, "x-requested-with", &value)) {
      out->requestedWith = true;
    } else if (headerValue(s, n, "sec-fetch-site", &value)) {
      out->fetchSite = value;
    } else if (headerValue(s, n, "sec-websocket-key", &value)) {
      out->webSocketKey = value;
    } else if (headerValue(s, n, "accept-encoding", &value)) {
      out->acceptsGzip = false;
      for (int32_t i = 0; i + 4 <= value.length; ++i) {
        if (!startsWithNoCase(value.data + i, value.length - i, "gzip")) continue;
        int32_t e = i + 4;
        while (e < value.length && value.data[e] != ',') ++e;
        // "gzip;q=0" (or 0.0...) refuses it.
        bool refused = false;
        for (int32_t k = i + 4; k + 3 <= e; ++k) {
          if (lower(value.data[k]) == 'q' && value.data[k + 1] == '=') {
            refused = value.data[k + 2] == '0';
            for (int32_t d = k + 3; refused && d < e; ++d)
              refused = value.data[d] == '0' || value.data[d] == '.' || blank(value.data[d]);
          }
        }
        out->acceptsGzip = !refused;
        break;
      }
    } else if (headerValue(s, n, "content-type", &value)) {
      out->contentType = value;
    } else if (headerValue(s, n, "content-length", &value)) {
      // Digits only (RFC 9112 6.3: anything else, or a second line, makes
      // the body's end unknown); they saturate.
      ++out->contentLengthCount;
      int64_t v = 0;
      int32_t i = 0;
      for (; i < value.length && value.data[i] >= '0' && value.data[i] <= '9'; ++i)
        v = v >= kLengthLimit ? kLengthLimit : v * 10 + (value.data[i] - '0');
      if (i == 0 || i != value.length) out->badContentLength = true;
      out->contentLength = v > kLengthLimit ? kLengthLimit : v;
    } else if (headerValue(s, n, "transfer-encoding", &value)) {
      out->transferEncoding = true;
    }
    line = e;
  }
  return out->method != HttpMethod::kOther || head >= 4;
}

namespace {

bool sameNoCase(const char* a, int32_t length, const char* b, int32_t bLength) {
  if (length != bLength) return false;
  for (int32_t i = 0; i < length; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool numericIpv4(const char* name, int32_t length) {
  char text[16];
  if (length <= 0 || length >= static_cast<int32_t>(sizeof text)) return false;
  std::memcpy(text, name, static_cast<size_t>(length));
  text[length] = '\0';
  in_addr a;
  return inet_pton(AF_INET, text, &a) == 1;
}

}  // namespace

bool hostAllowed(const TextSpan& host, const char* machine, const char* extra) {
  if (host.data == nullptr) return true;
  const char* name = host.data;
  int32_t length = host.length;
  // The port goes (an IPv6 literal keeps its colons and is refused: the
  // server listens on IPv4 only).
  if (length > 0 && name[0] != '[') {
    for (int32_t i = 0; i < length; ++i) {
      if (name[i] == ':') {
        length = i;
        break;
      }
    }
  }
  if (length > 0 && name[length - 1] == '.') --length;
  if (length == 0) return host.length == 0;
  if (numericIpv4(name, length)) return true;
  static const char kLocal[] = "localhost";
  const int32_t localLength = static_cast<int32_t>(sizeof kLocal - 1);
  if (sameNoCase(name, length, kLocal, localLength)) return true;
  if (length > localLength + 1 && name[length - localLength - 1] == '.' &&
      sameNoCase(name + length - localLength, localLength, kLocal, localLength))
    return true;
  if (machine != nullptr && machine[0] != '\0') {
    const int32_t m = static_cast<int32_t>(std::strlen(machine));
    if (sameNoCase(name, length, machine, m)) return true;
    if (length == m + 6 && sameNoCase(name, m, machine, m) && sameNoCase(name + m, 6, ".local", 6))
      return true;
  }
  for (const char* p = extra; p != nullptr && *p != '\0';) {
    const char* end = std::strchr(p, ',');
    const int32_t n = static_cast<int32_t>(end ? end - p : std::strlen(p));
    if (n > 0 && sameNoCase(name, length, p, n)) return true;
    p = end ? end + 1 : nullptr;
  }
  return false;
}

namespace {

// Whether `url` is "http://" followed by this Host (and, when `whole` is
// false, a path, query or nothing after it).
bool sameHostUrl(const TextSpan& url, const TextSpan& host, bool whole) {
  static const char kScheme[] = "http://";
  const int32_t n = static_cast<int32_t>(sizeof kScheme - 1);
  if (url.data == nullptr || host.data == nullptr || host.length == 0 ||
      !startsWithNoCase(url.data, url.length, kScheme))
    return false;
  const char* rest = url.data + n;
  const int32_t left = url.length - n;
  if (left < host.length || !sameNoCase(rest, host.length, host.data, host.length)) return false;
  if (left == host.length) return true;
  return !whole && (rest[host.length] == '/' || rest[host.length] == '?');
}

}  // namespace

bool crossSiteRefused(const RequestHead& head, bool clientFile) {
  if (!clientFile &&
      (head.fetchSite.equalsNoCase("cross-site") || head.fetchSite.equalsNoCase("same-site")))
    return true;
  if (!clientFile && head.referer.data != nullptr && !sameHostUrl(head.referer, head.host, false))
    return true;
  if (head.origin.data == nullptr) return false;
  // "null", another scheme (https on this plain server), or another
  // host:port.
  return !sameHostUrl(head.origin, head.host, true);
}

bool sameOriginProof(const RequestHead& head) {
  if (head.requestedWith || head.fetchSite.equalsNoCase("same-origin")) return true;
  if (head.origin.data != nullptr && sameHostUrl(head.origin, head.host, true)) return true;
  return head.referer.data != nullptr && sameHostUrl(head.referer, head.host, false);
}

bool headWellFormed(const RequestHead& head) {
  if (head.malformed || head.badRequestLine || head.hostCount > 1 || head.originCount > 1)
    return false;
  // RFC 9112 6.3: two lengths, or a length beside a transfer coding, are
  // the ground of request smuggling: whichever one this server read, a
  // proxy in front of it could read the other.
  if (head.contentLengthCount > 1 || head.badContentLength ||
      (head.transferEncoding && head.contentLengthCount > 0))
    return false;
  if (head.host.data == nullptr) return !head.http11;
  // host = a name of letters, digits, '-', '_' and dots (an IPv4 address
  // is one), then ":" and 1..5 digits; nothing else.
  const char* h = head.host.data;
  const int32_t n = head.host.length;
  int32_t i = 0;
  if (n > 0 && h[0] == '[') {
    // An IPv6 literal (refused later as a name this server does not answer to).
    ++i;
    while (i < n && (std::isxdigit(static_cast<unsigned char>(h[i])) || h[i] == ':' || h[i] == '.'))
      ++i;
    if (i == 1 || i >= n || h[i] != ']') return false;
    ++i;
  } else {
    while (i < n && (std::isalnum(static_cast<unsigned char>(h[i])) || h[i] == '-' || h[i] == '.' ||
                     h[i] == '_'))
      ++i;
  }
  if (i == 0) return false;
  if (i == n) return true;
  if (h[i] != ':') return false;
  const int32_t digits = n - i - 1;
  if (digits < 1 || digits > 5) return false;
  int32_t port = 0;
  for (int32_t k = i + 1; k < n; ++k) {
    if (h[k] < '0' || h[k] > '9') return false;
    port = port * 10 + (h[k] - '0');
  }
  return port <= 65535;
}

const char* contentTypeOf(const char* name) {
  static const struct {
    const char* ending;
    const char* type;
  } kTypes[] = {
      {".html", "text/html; charset=UTF-8"},
      {".js", "application/javascript; charset=UTF-8"},
      {".less", "text/css; charset=UTF-8"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".woff", "application/font-woff"},
      {".woff2", "application/font-woff2"},
      {".ttf", "application/octet-stream"},
      {".eot", "application/vnd.ms-fontobject"},
      {".map", "application/x-navimap"},
  };
  const size_t length = std::strlen(name);
  for (const auto& t : kTypes)
    if (endsWithNoCase(name, length, t.ending)) return t.type;
  return nullptr;
}

bool endsWithNoCase(const char* name, size_t length, const char* ending) {
  const size_t n = std::strlen(ending);
  if (n >= length) return false;
  const char* s = name + (length - n);
  for (size_t i = 0; i < n; ++i)
    if (lower(s[i]) != lower(ending[i])) return false;
  return true;
}

bool safeWebFolderName(const char* name) {
  if (name[0] == '/' || name[0] == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || c == 127 || c == '\\') return false;
  }
  // No ".." segment anywhere.
  const char* s = name;
  while (*s != '\0') {
    const char* e = std::strchr(s, '/');
    size_t n = e ? static_cast<size_t>(e - s) : std::strlen(s);
    if (n == 2 && s[0] == '.' && s[1] == '.') return false;
    if (!e) break;
    s = e + 1;
  }
  return true;
}

int32_t urlDecodeInPlace(char* text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  char* w = text;
  const char* r = text;
  while (*r != '\0') {
    if (*r == '%') {
      if (r[1] == '\0' || r[2] == '\0') {
        // Kept as it stands; the decoding ends here.
        while (*r != '\0') *w++ = *r++;
        break;
      }
      *w++ = static_cast<char>(hex(r[1]) * 16 + hex(r[2]));
      r += 3;
    } else if (*r == '+') {
      *w++ = ' ';
      ++r;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
  return static_cast<int32_t>(w - text);
}

bool webSocketAccept(const char* key, int32_t keyLength, char* out, size_t outSize) {
  static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  if (keyLength <= 0 || keyLength + sizeof kGuid - 1 > 128 || outSize < 64) return false;
  char joined[129];
  std::memcpy(joined, key, static_cast<size_t>(keyLength));
  std::memcpy(joined + keyLength, kGuid, sizeof kGuid);
  CryptoPP::byte digest[CryptoPP::SHA1::DIGESTSIZE];
  CryptoPP::SHA1().CalculateDigest(digest, reinterpret_cast<const CryptoPP::byte*>(joined),
                                   std::strlen(joined));
  // A digest of 20 bytes is 28 Base64 characters: one line, no break.
  std::string encoded;
  CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(encoded), false);
  encoder.Put(digest, sizeof digest);
  encoder.MessageEnd();
  if (encoded.empty() || encoded.size() > 63) return false;
  std::memcpy(out, encoded.data(), encoded.size());
  out[encoded.size()] = '\0';
  return true;
}

int32_t frameHeaderLength(uint8_t, uint8_t byte1) {
  const int32_t code = byte1 & 0x7F;
  int32_t n = 2 + (code == 126 ? 2 : code == 127 ? 8 : 0);
  return n + ((byte1 & 0x80) != 0 ? 4 : 0);
}

bool parseFrameHeader(const uint8_t* b, int32_t length, FrameHeader* out) {
  if (length < 2 || length < frameHeaderLength(b[0], b[1])) return false;
  out->fin = (b[0] & 0x80) != 0;
  out->opcode = b[0] & 0x0F;
  out->masked = (b[1] & 0x80) != 0;
  out->headerLength = frameHeaderLength(b[0], b[1]);
  const int32_t code = b[1] & 0x7F;
  int32_t p = 2;
  if (code == 126) {
    out->payloadLength = (int64_t{b[2]} << 8) | b[3];
    p = 4;
  } else if (code == 127) {
    uint64_t v = 0;
    for (int32_t i = 0; i < 8; ++i) v = (v << 8) | b[2 + i];
    out->payloadLength = v > (uint64_t{1} << 62) ? (int64_t{1} << 62) : static_cast<int64_t>(v);
    p = 10;
  } else {
    out->payloadLength = code;
  }
  if (out->masked) std::memcpy(out->mask, b + p, 4);
  return true;
}

bool validUtf8(const uint8_t* b, size_t length) {
  for (size_t i = 0; i < length;) {
    const uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t need = c >= 0xF0 && c <= 0xF4   ? 4
                        : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xC2 && c <= 0xDF ? 2
                                                 : 0;
    if (need == 0 || i + need > length) return false;
    for (size_t k = 1; k < need; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return false;
    const uint8_t c1 = b[i + 1];
    if (need == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return false;
    if (need == 4 && ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))) return false;
    i += need;
  }
  return true;
}

bool closeCodeValid(uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

size_t escapeForLog(const char* bytes, size_t length, char* out, size_t outSize) {
  if (outSize == 0) return 0;
  constexpr size_t kTaken = 80;
  const size_t n = length < kTaken ? length : kTaken;
  size_t w = 0;
  auto put = [&](char c) {
    if (w + 1 < outSize) out[w++] = c;
  };
  auto hex = [&](uint8_t b) {
    static const char kDigits[] = "0123456789ABCDEF";
    put('\\');
    put('x');
    put(kDigits[b >> 4]);
    put(kDigits[b & 15]);
  };
  for (size_t i = 0; i < n;) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b < 0x20 || b == 0x7F || b == '\\') {
      hex(b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      put(static_cast<char>(b));
      ++i;
      continue;
    }
    // A whole, shortest UTF-8 sequence passes; anything else byte by byte.
    const size_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    bool whole = need != 0 && i + need <= n;
    for (size_t k = 1; whole && k < need; ++k)
      whole = (static_cast<uint8_t>(bytes[i + k]) & 0xC0) == 0x80;
    if (whole && need == 3) {
      const auto c1 = static_cast<uint8_t>(bytes[i + 1]);
      whole = !(b == 0xE0 && c1 < 0xA0) && !(b == 0xED && c1 >= 0xA0);
    }
    if (whole && need == 4) {
      const auto c1 = static_cast<uint8_t>(bytes[i + 1]);
      whole = !(b == 0xF0 && c1 < 0x90) && !(b == 0xF4 && c1 >= 0x90);
    }
    if (!whole) {
      hex(b);
      ++i;
      continue;
    }
    for (size_t k = 0; k < need; ++k) put(bytes[i + k]);
    i += need;
  }
  if (length > kTaken) {
    put('.');
    put('.');
    put('.');
  }
  out[w] = '\0';
  return w;
}

int32_t wholeFrameLength(const uint8_t* bytes, int32_t length, int32_t capacity) {
  if (length < 2) return 0;
  const int32_t headerLength = frameHeaderLength(bytes[0], bytes[1]);
  if (length < headerLength) return 0;
  FrameHeader h;
  parseFrameHeader(bytes, headerLength, &h);
  if (h.payloadLength > capacity - 1 - headerLength) return -1;
  const int32_t total = headerLength + static_cast<int32_t>(h.payloadLength);
  return length >= total ? total : 0;
}

int32_t writeFrameHeader(uint8_t* out, bool fin, uint8_t opcode, uint64_t length) {
  out[0] = static_cast<uint8_t>((fin ? 0x80 : 0) | (opcode & 0x0F));
  if (length <= 125) {
    out[1] = static_cast<uint8_t>(length);
    return 2;
  }
  if (length < 65536) {
    out[1] = 126;
    out[2] = static_cast<uint8_t>(length >> 8);
    out[3] = static_cast<uint8_t>(length);
    return 4;
  }
  out[1] = 127;
  for (int32_t i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(length >> (56 - 8 * i));
  return 10;
}

int32_t readDecimal(const char** cursor) {
  const char* p = *cursor;
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') return 0;
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    if (v <= int64_t{INT32_MAX} + 1) v = v * 10 + (*p - '0');
    ++p;
  }
  *cursor = p;
  if (negative) return v > int64_t{INT32_MAX} + 1 ? INT32_MIN : static_cast<int32_t>(-v);
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace quillon
