#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

namespace quillon::remote_test {

// A free TCP port on loopback (bound once, then released).
inline int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// A connected socket from `from` (a loopback address) to 127.0.0.1:port.
inline int connectTo(int port, const char* from = nullptr) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  timeval t{120, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  if (from != nullptr) {
    sockaddr_in b{};
    b.sin_family = AF_INET;
    inet_pton(AF_INET, from, &b.sin_addr);
    bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 100; ++i) {
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    usleep(20000);
    close(s);
    s = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    if (from != nullptr) {
      sockaddr_in b{};
      b.sin_family = AF_INET;
      inet_pton(AF_INET, from, &b.sin_addr);
      bind(s, reinterpret_cast<sockaddr*>(&b), sizeof b);
    }
  }
  return -1;
}

inline void sendAll(int s, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Everything until the server closes (or 120 s pass without data).
inline std::string readAll(int s) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

inline std::string readExactly(int s, size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    ssize_t r = recv(s, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// One request on its own connection; the whole reply.
inline std::string roundTrip(int port, const std::string& request, const char* from = nullptr) {
  int s = connectTo(port, from);
  if (s < 0) return "";
  sendAll(s, request);
  shutdown(s, SHUT_WR);  // the request ends here
  std::string reply = readAll(s);
  close(s);
  return reply;
}

// A script's request: it says it is no other site's page (X-Requested-With),
// so it may change settings without a session.
inline constexpr char kScriptHeader[] = "X-Requested-With: script\r\n";
// The lines every HTTP reply carries right after its status line.
inline constexpr char kGuardHeaders[] =
    "X-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n"
    "X-Content-Type-Options: nosniff\r\n";
inline std::string get(int port, const std::string& path, const std::string& headers = "") {
  return roundTrip(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\n" + kScriptHeader + headers + "\r\n");
}

// A masked client frame (RFC 6455).
inline std::string clientFrame(uint8_t opcode, const std::string& payload, bool fin = true) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const uint8_t mask[4] = {0x37, 0xFA, 0x21, 0x3D};
  if (payload.size() <= 125) {
    f += static_cast<char>(0x80 | payload.size());
  } else {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  }
  for (uint8_t m : mask) f += static_cast<char>(m);
  for (size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i & 3]);
  return f;
}

// A WebSocket opened on "/websocket" (the RFC 6455 sample key) from `from`
// (a loopback address); -1 when the handshake is not answered with 101. The
// handshake's head goes to `head`.
inline int openWebSocket(int port, std::string* head = nullptr, const char* from = nullptr) {
  int s = connectTo(port, from);
  if (s < 0) return -1;
  sendAll(s, "GET /websocket HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                 "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  std::string text;
  while (text.find("\r\n\r\n") == std::string::npos) {
    std::string c = readExactly(s, 1);
    if (c.empty()) break;
    text += c;
  }
  if (head != nullptr) *head = text;
  if (text.rfind("HTTP/1.1 101 ", 0) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// One server frame: its first byte and payload ({0, ""} when the connection
// ends). `lengthCode` gets the frame's 7-bit length field.
inline std::pair<uint8_t, std::string> readServerFrame(int s, int* lengthCode = nullptr) {
  std::string h = readExactly(s, 2);
  if (h.size() < 2) return {0, ""};
  size_t n = static_cast<uint8_t>(h[1]) & 0x7F;
  if (lengthCode != nullptr) *lengthCode = static_cast<int>(n);
  if (n == 126) {
    std::string l = readExactly(s, 2);
    if (l.size() < 2) return {0, ""};
    n = (static_cast<uint8_t>(l[0]) << 8) | static_cast<uint8_t>(l[1]);
  }
  return {static_cast<uint8_t>(h[0]), readExactly(s, n)};
}

// The next server frame that is not a ping; a ping is answered with its
// pong on the way, as a browser does.
inline std::pair<uint8_t, std::string> readReplyFrame(int s) {
  for (;;) {
    auto frame = readServerFrame(s);
    if (frame.first != 0x89) return frame;
    sendAll(s, clientFrame(10, frame.second));
  }
}

}  // namespace quillon::remote_test
