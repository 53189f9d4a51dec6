#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

// Bytes of one request head (and of one incoming WebSocket frame); a head
// that does not end within them is refused whole rather than routed cut.
constexpr int32_t kReceiveCapacity = 32768;

// A piece of a request held in the receive buffer (not terminated).
struct TextSpan {
  const char* data = nullptr;
  int32_t length = 0;
  bool empty() const { return length == 0; }
  // Case-insensitive comparison with a terminated text.
  bool equalsNoCase(const char* text) const;
};

enum class HttpMethod : uint8_t { kGet, kPost, kOptions, kHead, kOther };

// What the worker needs of a request head. Header values are looked up in
// the head only (never in a body), by name without regard to case.
struct RequestHead {
  bool complete = false;   // the blank line after the headers was found
  int32_t headLength = 0;  // bytes up to and including the blank line
  HttpMethod method = HttpMethod::kOther;
  TextSpan path;  // after a leading "/quillon", up to the first blank
  bool fakeWebSocket = false;
  TextSpan origin;
  TextSpan host;
  TextSpan referer;
  TextSpan fetchSite;       // Sec-Fetch-Site
  int32_t hostCount = 0;    // Host lines
  int32_t originCount = 0;  // Origin lines
  // A header line whose name is no token ("Host :", a NUL in it) or has
  // no colon, a value with a control byte, or a CR or LF that is not part
  // of a CR LF: a server and a proxy in front of it could read it
  // differently.
  bool malformed = false;
  // The request line is not "method SP target SP HTTP/1.x", or its target
  // is neither a path (nor "*" for OPTIONS, nor this client's own
  // FAKEWEBSOCKET) but an absolute URL or an authority.
  bool badRequestLine = false;
  bool http11 = false;  // HTTP/1.1 or later: a Host is required
  int32_t contentLengthCount = 0;
  bool badContentLength = false;  // not only digits
  bool transferEncoding = false;
  // X-Requested-With: a header no page of another site can add to a
  // request without the server's consent.
  bool requestedWith = false;
  TextSpan webSocketKey;
  TextSpan contentType;
  bool acceptsGzip = false;    // Accept-Encoding names gzip (and not with q=0)
  int64_t contentLength = -1;  // -1: absent; saturates at 2^40
};

// The end of the head in `buffer` (the offset just after CR LF CR LF, LF LF
// or CR CR), or -1 when it is not in the first `length` bytes.
int32_t findHeadEnd(const char* buffer, int32_t length);

// Reads the request line and the headers of `buffer` (`length` bytes,
// usually not terminated). False when the request line has no method and
// path (fewer than 4 bytes, or no blank after the method).
bool parseRequestHead(const char* buffer, int32_t length, RequestHead* out);

// Whether a request is refused as coming from another web site: an Origin
// that is not "http://" and this Host; and, except for the client's own
// files (so a link to a page still opens it), a Sec-Fetch-Site of
// "cross-site" or "same-site" or a Referer of another site (a browser
// sends only the Referer with a page's <img> or <script> to a plain-HTTP
// address). Scripts and curl send none of them and pass.
bool crossSiteRefused(const RequestHead& head, bool clientFile);

// Whether the request shows it comes from this server's own pages or from
// a program that is no browser page: an Origin or Referer of this Host, a
// Sec-Fetch-Site of "same-origin", or X-Requested-With. A page of another
// site can make a browser send none of these; it can make one send none
// at all (a "no-referrer" <img>), so their absence proves nothing.
bool sameOriginProof(const RequestHead& head);

// Whether a request head may be served at all (RFC 9112): a strict
// request line, at most one Host and one Origin, a Host in every HTTP/1.1
// request, at most one Content-Length of digits only and never beside a
// Transfer-Encoding, no malformed header line, and a Host of strict syntax
// (a name or IPv4 address, an optional port of digits). False is a 400.
bool headWellFormed(const RequestHead& head);

// Whether a request's Host names this machine in a way no other site can
// take over by pointing its own name at the machine's address: a numeric
// IPv4 address, "localhost" or a name under ".localhost", `machine` or
// `machine` + ".local", or one of `extra` (comma separated). The port and
// one trailing dot are ignored, the case too. A request without a Host
// passes (an HTTP/1.0 script; HTTP/1.1 requires one, see headWellFormed).
bool hostAllowed(const TextSpan& host, const char* machine, const char* extra);

// The content type of a client file name by its ending (null: unknown).
const char* contentTypeOf(const char* name);

// Whether `name` ends with `ending` (case-insensitive), the ending being
// strictly shorter than the name.
bool endsWithNoCase(const char* name, size_t length, const char* ending);

// Whether a file name may be looked up in the web folder on disk: no ".."
// segment, no backslash, no control byte, not absolute.
bool safeWebFolderName(const char* name);

// Decodes %XX and '+' in place (a non-hex digit counts as 0; a '%' in the
// last two bytes is kept and ends the decoding). Returns the new length.
int32_t urlDecodeInPlace(char* text);

// The Sec-WebSocket-Accept text of a key (RFC 6455: SHA-1 of the key and the
// protocol's GUID, in Base64). False when the key is empty or too long.
bool webSocketAccept(const char* key, int32_t keyLength, char* out, size_t outSize);

// The header of an incoming WebSocket frame.
struct FrameHeader {
  bool fin = false;
  uint8_t opcode = 0;
  bool masked = false;
  int32_t headerLength = 0;    // 2, 4 or 10, plus 4 with a mask
  int64_t payloadLength = -1;  // -1 until the extended length is read
  uint8_t mask[4] = {0, 0, 0, 0};
};
// The header length the two first bytes announce.
int32_t frameHeaderLength(uint8_t byte0, uint8_t byte1);
// Decodes a whole header of `length` bytes (at least frameHeaderLength).
// False when the bytes are too few.
bool parseFrameHeader(const uint8_t* bytes, int32_t length, FrameHeader* out);
// The bytes of the whole frame at the start of `bytes` (header and
// payload): 0 while more are needed, -1 when the frame could never fit in
// `capacity` bytes (with room for a terminating zero).
int32_t wholeFrameLength(const uint8_t* bytes, int32_t length, int32_t capacity);
// A FAKEWEBSOCKET message: two bytes, a mask, eight payload bytes.
constexpr int32_t kFakeMessageLength = 14;
// Writes a server frame header (never masked) for a payload of `length`
// bytes into `out` (room for 10 bytes); returns its length.
int32_t writeFrameHeader(uint8_t* out, bool fin, uint8_t opcode, uint64_t length);

// Whether `bytes` are well-formed UTF-8 (shortest forms, no surrogates, at
// most U+10FFFF).
bool validUtf8(const uint8_t* bytes, size_t length);

// Whether a WebSocket peer may send `code` in a close frame (RFC 6455 7.4):
// 1000-1003, 1007-1014, 3000-4999.
bool closeCodeValid(uint16_t code);

// A peer's bytes made safe for one log line: control bytes, DEL, backslash
// and bytes that are not UTF-8 become \xNN; at most the first 80 bytes are
// taken (then "..."). Returns the length written (always terminated).
size_t escapeForLog(const char* bytes, size_t length, char* out, size_t outSize);

// Reads a decimal number at `*cursor` like strtol (optional sign, digits),
// saturating at the int32 range; advances the cursor past what it read.
// Without digits the result is 0 and the cursor stays.
int32_t readDecimal(const char** cursor);

}  // namespace quillon
