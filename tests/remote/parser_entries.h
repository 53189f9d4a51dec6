#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon::remote_test {

// One entry per parser that reads bytes from the network. Each copies the
// bytes into a buffer of exactly their size (terminated where the parser
// reads text), so a read past them is seen by the address sanitizer. The
// unit test runs them over seeds and seeded mutations; built with clang,
// each also becomes a libFuzzer program (tests/remote/fuzz).
void fuzzRequestHead(const uint8_t* data, size_t size);
void fuzzWhitelist(const uint8_t* data, size_t size);
void fuzzJsonRequest(const uint8_t* data, size_t size);
void fuzzWidgetRecords(const uint8_t* data, size_t size);
void fuzzFrameHeader(const uint8_t* data, size_t size);
void fuzzMultipart(const uint8_t* data, size_t size);
void fuzzGetReply(const uint8_t* data, size_t size);

}  // namespace quillon::remote_test
