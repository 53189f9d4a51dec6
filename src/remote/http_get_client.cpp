#include "remote/http_get_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillon {

HttpGetClient::HttpGetClient(const char* host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  if (getaddrinfo(host, "http", &hints, &result) != 0) return;
  char text[100] = {};
  for (addrinfo* a = result; a != nullptr; a = a->ai_next) {
    auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  }
  address = text;
  freeaddrinfo(result);
}

bool HttpGetClient::parseUrl(const std::string& url, std::string* host, std::string* path) {
  if (url.size() <= 6 || url.compare(0, 7, "http://") != 0) return false;
  const size_t slash = url.find('/', 7);
  if (slash == std::string::npos || slash < 8) return false;
  *host = url.substr(7, slash - 7);
  *path = url.substr(slash);
  return true;
}

bool HttpGetClient::parseReplyHead(const char* head, int32_t* headLength, int64_t* contentLength) {
  const char* end = std::strstr(head, "\r\n\r\n");
  if (end == nullptr) return false;
  *headLength = static_cast<int32_t>(end - head) + 4;
  *contentLength = -1;
  // Only inside the head: a body may quote a header.
  const char* cl = std::strstr(head, "Content-Length: ");
  if (cl != nullptr && cl < end) {
    int64_t v = 0;
    for (const char* p = cl + 16; *p >= '0' && *p <= '9'; ++p)
      if (v < (int64_t{1} << 40)) v = v * 10 + (*p - '0');
    *contentLength = v;
  }
  return true;
}

int32_t HttpGetClient::get(const char* host, const char* path, char* buffer, int32_t size) {
  char request[1025];
  int n = std::snprintf(request, sizeof request,
                        "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n", path, host);
  if (n < 0) return -1;
  if (n > 1024) n = 1024;
  for (int sent = 0; sent < n;) {
    ssize_t r = send(socket, request + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    sent += static_cast<int>(r);
  }
  char head[4097];
  ssize_t peeked = recv(socket, head, 4096, MSG_PEEK);
  if (peeked <= 0) return -1;
  head[peeked] = '\0';
  int32_t headLength = 0;
  int64_t contentLength = -1;
  if (!parseReplyHead(head, &headLength, &contentLength)) return -1;
  for (int32_t got = 0; got < headLength;) {
    ssize_t r = recv(socket, head + got, static_cast<size_t>(headLength - got), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    got += static_cast<int32_t>(r);
  }
  int64_t want = size;
  if (contentLength >= 0 && contentLength < want) want = contentLength;
  int32_t got = 0;
  while (got < want) {
    ssize_t r = recv(socket, buffer + got, static_cast<size_t>(want - got), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<int32_t>(r);
  }
  return got;
}

void HttpGetClient::stripChunking(char* text, int32_t* length) {
  int32_t n = *length;
  int32_t digits = 0;
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  while (digits < n && digits < 7 && hex(text[digits])) ++digits;
  if (digits >= 1 && digits <= 6 && digits + 1 < n && text[digits] == '\r' &&
      text[digits + 1] == '\n') {
    std::memmove(text, text + digits + 2, static_cast<size_t>(n - digits - 2));
    n -= digits + 2;
  }
  if (n > 4 && std::memcmp(text + n - 5, "0\r\n\r\n", 5) == 0) n -= 5;
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
  text[n] = '\0';
  *length = n;
}

}  // namespace quillon
