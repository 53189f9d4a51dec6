/*
 * Feeds raw bytes to each network parser and reads back what it reports, so that a bad pointer or
 * length shows up as a memory error here. Every entry works on a private heap copy, because
 * several parsers rewrite their text in place. Results are summed into one volatile counter whose
 * value means nothing; nothing is checked against expected output.
 */
#include "parser_entries.h"

#include <cstring>
#include <memory>

#include "remote/http_get_client.h"
#include "remote/http_text.h"
#include "remote/json_request.h"
#include "remote/multipart.h"
#include "remote/widget_records.h"
#include "runtime/ipv4_whitelist.h"

namespace quillon::remote_test {

namespace {

constexpr size_t kMaxInput = 1 << 20;

// The bytes in a buffer of their own size; `terminated` adds a NUL.
std::unique_ptr<char[]> copyOf(const uint8_t* data, size_t size, bool terminated) {
  // Without the NUL, the first byte past the input already lies outside the allocation. An empty
  // input skips the memcpy, as its data pointer may be null.
  std::unique_ptr<char[]> copy(new char[size + (terminated ? 1 : 0)]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  if (terminated) copy[size] = '\0';
  return copy;
}

// Caps the length at 1048576, so the cast to int32_t cannot overflow; a larger input is still
// copied whole.
int32_t length32(size_t size) { return static_cast<int32_t>(size < kMaxInput ? size : kMaxInput); }

// Keeps the parsers' results alive so nothing is optimised away.
volatile size_t g_sink;

class CountingJsonSink : public JsonRequestSink {
 public:
  bool item(const JsonItem& item) override {
    // Keys and values may be null, as for a key whose value is a nested object, so each is tested
    // before strlen walks it to its NUL.
    for (int32_t i = 0; i < item.pairCount; ++i) {
      if (item.keys[i]) g_sink = g_sink + std::strlen(item.keys[i]);
      if (item.values[i]) g_sink = g_sink + std::strlen(item.values[i]);
    }
    if (item.id) g_sink = g_sink + std::strlen(item.id);
    return true;
  }
  void error(JsonRequestError error) override { g_sink = g_sink + static_cast<size_t>(error); }
};

class CountingRecordSink : public WidgetRecordSink {
 public:
  // A record of 60 numbers reads 64 words, as many as the array in fuzzWidgetRecords has.
  void record(const int32_t* numbers, int32_t count) override {
    // The four words behind the last number are readable and zero.
    for (int32_t i = 0; i < count + 4; ++i) g_sink = g_sink + static_cast<uint32_t>(numbers[i]);
  }
  void badCharacter(const char* at) override { g_sink = g_sink + static_cast<uint8_t>(*at); }
};

}  // namespace

void fuzzRequestHead(const uint8_t* data, size_t size) {
  auto bytes = copyOf(data, size, false);
  const int32_t n = length32(size);
  g_sink = static_cast<size_t>(findHeadEnd(bytes.get(), n));
  RequestHead head;
  if (parseRequestHead(bytes.get(), n, &head)) {
    // Reading every byte of every span makes one that reaches outside the copy fail here, not just
    // one the parser itself overran.
    for (const TextSpan* span : {&head.path, &head.origin, &head.host, &head.fetchSite,
                                 &head.webSocketKey, &head.contentType})
      for (int32_t i = 0; i < span->length; ++i)
        g_sink = g_sink + static_cast<uint8_t>(span->data[i]);
    g_sink = g_sink + crossSiteRefused(head, false) + crossSiteRefused(head, true);
  }
  // The path is decoded and checked as a web-folder name the way the
  // worker does it: in place, terminated.
  auto text = copyOf(data, size, true);
  urlDecodeInPlace(text.get());
  g_sink = g_sink + safeWebFolderName(text.get());
  const char* cursor = text.get();
  g_sink = g_sink + static_cast<uint32_t>(readDecimal(&cursor));
}

void fuzzWhitelist(const uint8_t* data, size_t size) {
  // Being static, the list takes one input after another, so each parse meets the state the
  // previous one left.
  static Ipv4Whitelist list;
  auto text = copyOf(data, size, true);
  list.parse(text.get());
  for (uint32_t address : {0x7F000001u, 0x0A000001u, 0xC0A80164u, 0xFFFFFFFFu, 0u})
    g_sink = g_sink + list.allows(address);
}

void fuzzJsonRequest(const uint8_t* data, size_t size) {
  auto text = copyOf(data, size, true);
  // Decoding comes first, so percent-encoded quotes and brackets reach the parser as syntax.
  urlDecodeInPlace(text.get());
  CountingJsonSink sink;
  parseJsonRequest(text.get(), sink);
}

void fuzzWidgetRecords(const uint8_t* data, size_t size) {
  auto text = copyOf(data, size, true);
  std::unique_ptr<int32_t[]> numbers(new int32_t[64]);
  CountingRecordSink sink;
  parseWidgetRecords(text.get(), numbers.get(), 64, sink);
}

void fuzzFrameHeader(const uint8_t* data, size_t size) {
  auto bytes = copyOf(data, size, false);
  const auto* u = reinterpret_cast<const uint8_t*>(bytes.get());
  // The length is worked out from the first two bytes, hence the guard; parseFrameHeader below
  // must cope with 0 or 1 byte itself.
  if (size >= 2) g_sink = static_cast<size_t>(frameHeaderLength(u[0], u[1]));
  FrameHeader frame;
  if (parseFrameHeader(u, length32(size), &frame))
    g_sink = g_sink + static_cast<size_t>(frame.payloadLength) + frame.mask[3];
}

void fuzzMultipart(const uint8_t* data, size_t size) {
  auto bytes = copyOf(data, size, false);
  MultipartFile part;
  if (parseMultipart(bytes.get(), length32(size), &part)) {
    for (int32_t i = 0; i < part.length; ++i) g_sink = g_sink + static_cast<uint8_t>(part.data[i]);
    // The copy has no NUL added, so the file name's terminator has to come from the parser.
    g_sink = g_sink + std::strlen(part.fileName);
  }
}

void fuzzGetReply(const uint8_t* data, size_t size) {
  auto text = copyOf(data, size, true);
  int32_t headLength = 0;
  int64_t contentLength = 0;
  if (HttpGetClient::parseReplyHead(text.get(), &headLength, &contentLength))
    g_sink = g_sink + static_cast<size_t>(headLength) + static_cast<size_t>(contentLength);
  int32_t length = length32(size);
  // Runs even when the head was refused, and on the whole text rather than just the body. The
  // length goes in without the NUL and may be changed; the strlen after it needs a NUL still
  // inside the buffer.
  HttpGetClient::stripChunking(text.get(), &length);
  g_sink = g_sink + std::strlen(text.get()) + static_cast<size_t>(length);
}

}  // namespace quillon::remote_test
