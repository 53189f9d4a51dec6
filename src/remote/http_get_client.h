#pragma once

#include <cstdint>
#include <string>

namespace quillon {

// A minimal HTTP/1.1 client for one GET per connection. The caller connects
// the socket to `address`:`port` and closes it; the client sends the request
// and reads the body.
class HttpGetClient {
 public:
  // Resolves `host` to an IPv4 address (empty when it does not resolve).
  explicit HttpGetClient(const char* host);

  // Splits "http://host/path": true when the URL is longer than 6
  // characters, begins with "http://" and has a slash at index 8 or later.
  static bool parseUrl(const std::string& url, std::string* host, std::string* path);
  // Sends the request on `socket` and stores at most `size` body bytes
  // (Content-Length when given, else until the end of the stream); the
  // count, or -1 on an error or a head not ending within 4,096 bytes.
  int32_t get(const char* host, const char* path, char* buffer, int32_t size);
  // Reads a reply head from a terminated text: its length up to and
  // including the blank line, and the Content-Length (-1 when absent;
  // saturates near 2^40). False when the head does not end in the text.
  static bool parseReplyHead(const char* head, int32_t* headLength, int64_t* contentLength);
  // Removes one chunk-size line, the closing "0\r\n\r\n" and trailing line
  // ends of a body sent in one chunk; `text` stays terminated.
  static void stripChunking(char* text, int32_t* length);

  int socket = 0;
  std::string address;
  uint16_t port = 80;
};

}  // namespace quillon
