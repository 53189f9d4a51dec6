#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "params/instance_session.h"
#include "params/parameter.h"
#include "remote/http_server.h"
#include "remote/web_files.h"

namespace quillon {

namespace {

constexpr char kAccessDenied[] =
    "HTTP/1.0 403 FORBIDDEN\r\nContent-Type: text/html; charset=UTF-8\r\nCache-Control: no-cache, "
    "no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n\r\n<HTML><TITLE>Error</"
    "TITLE><BODY><H1>Access denied.</H1>Your IP address is not whitelisted. Please add your IP "
    "address using the following format (comma or space separated for multiple "
    "entries):<BR/><BR/><TT>127.0.0.1</TT> Only from localhost<BR/><TT>192.168.100.127</TT> A "
    "specific address<BR/><TT>172.22.16.0/24</TT> Subnet(anything that starts with "
    "172.22.16.)<BR/><TT>172.22.16/24</TT> Alternative notation<BR/><TT>172.22.16.*</TT> "
    "Alternative notation<BR/><TT>127.0.0.1 192.168/16 142.234.63.11</TT> Example of a complete "
    "whitelist.<BR/><BR/>127.0.0.1 is always whitelisted, regardless of the settings "
    "here.<BR/><BR/><b>Your IP address is: ";
constexpr char kAccessDeniedEnd[] = "</b><BR/></BODY></HTML>\r\n\r\n";

// A request head must arrive within this time; an idle WebSocket waits
// without limit (it holds its worker as long as the page is open).
constexpr int32_t kHeadTimeoutMs = 10000;

bool startsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The routes that read or change state; everything else is a client file.
bool apiPath(const char* path, int32_t length) {
  static const char* const kApi[] = {"/websocket", "/download", "/upload",      "/objects.js",
                                     "/update",    "/json",     "FAKEWEBSOCKET"};
  for (const char* p : kApi) {
    const int32_t n = static_cast<int32_t>(std::strlen(p));
    if (length >= n && std::strncmp(path, p, static_cast<size_t>(n)) == 0) return true;
  }
  return false;
}

void setReceiveTimeout(int socket, int32_t ms) {
  timeval t{ms / 1000, (ms % 1000) * 1000};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

}  // namespace

ServerWorker::ServerWorker(HttpServer* server, int32_t index)
    : QL_Thread("Server worker", nullptr, {false, true, true, 1000}),
      server_(server),
      index_(index),
      receive_(new char[kReceiveCapacity + 16]),
      output_(new uint8_t[kFrameRoom + kOutputCapacity + 2048]),
      numbers_(new int32_t[kWidgetNumbers]),
      scratch_(new char[65664]) {
  std::snprintf(name, sizeof name, "Server worker %d", index);
  body = [this] {
    setThreadLoginLimiter(this);
    handleConnection();
  };
  sem_init(&wake, 0, 0);
  json_.reserve(kJsonReplyCapacity);
}

ServerWorker::~ServerWorker() {
  stop();
  int s = socket.exchange(-1);
  if (s >= 0) close(s);
  sem_destroy(&wake);
}

void ServerWorker::onStop() { abortConnection(); }

// Called from another thread while the worker may be inside recv or send on
// the connection: the socket is only shut down, which ends those calls; the
// worker closes it itself. Closing it here would free the descriptor's
// number while the worker still uses it, for the next socket or file the
// process opens.
void ServerWorker::abortConnection() {
  {
    std::lock_guard<std::mutex> hold(closeGuard);
    const int s = socket.load();
    if (s >= 0) shutdown(s, SHUT_RDWR);
  }
  sem_post(&wake);
}

void ServerWorker::handleConnection() {
  while (!stopRequested()) {
    if (sem_wait(&wake) != 0) {
      if (errno != EINTR) std::fprintf(stderr, "sem_wait returned -1, errno = %d\n", errno);
      continue;
    }
    if (stopRequested()) break;
    if (socket.load() < 0) continue;
    serveOne();
    closeConnection();
  }
}

void ServerWorker::closeConnection() {
  if (instanceHeld_) releaseInstanceModel();
  instanceHeld_ = false;
  {
    std::lock_guard<std::mutex> hold(closeGuard);
    int s = socket.exchange(-1);
    if (s >= 0) {
      shutdown(s, SHUT_RDWR);
      close(s);
    }
  }
  busy.store(0, std::memory_order_release);
}

void ServerWorker::sendRaw(const void* bytes, size_t length) {
  const int s = socket.load();
  if (s < 0) return;
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    ssize_t n = send(s, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    length -= static_cast<size_t>(n);
  }
}

bool ServerWorker::readHead() {
  received_ = 0;
  const int s = socket.load();
  setReceiveTimeout(s, kHeadTimeoutMs);
  while (!stopRequested() && received_ < kReceiveCapacity - 1) {
    ssize_t n = recv(s, receive_.get() + received_,
                     static_cast<size_t>(kReceiveCapacity - 1 - received_), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const int32_t from = received_ > 4 ? received_ - 4 : 0;
    received_ += static_cast<int32_t>(n);
    if (findHeadEnd(receive_.get() + from, received_ - from) >= 0) break;
  }
  receive_[received_] = '\0';
  setReceiveTimeout(s, 0);
  return received_ > 0;
}

void ServerWorker::allowOriginHeader(char* out, size_t size) const {
  if (origin_[0] == '\0') {
    out[0] = '\0';
    return;
  }
  std::snprintf(out, size, "Access-Control-Allow-Origin: %s\r\nVary: Origin\r\n", origin_);
}

void ServerWorker::serveOne() {
  carriedLength_ = carriedRead_ = 0;
  fill_ = kFrameRoom;
  continuation_ = false;
  webSocket_ = false;
  fakeWebSocket_ = false;
  binaryReply_ = false;
  headerSent_ = false;
  origin_[0] = '\0';
  readHead();
  if (peerText[0] != '\0') {
    sendRaw(kAccessDenied, sizeof kAccessDenied - 1);
    sendRaw(peerText, std::strlen(peerText));
    sendRaw(kAccessDeniedEnd, sizeof kAccessDeniedEnd - 1);
    return;
  }
  parseRequestHead(receive_.get(), received_, &head_);
  // Fewer than 4 bytes, or a head that never ended within the buffer: a cut
  // head could have lost the lines the checks below need.
  if (received_ < 4 || (!head_.complete && received_ >= kReceiveCapacity - 1)) {
    sendError(500, "SERVER ERROR", "500 Server error");
    return;
  }
  if (head_.method == HttpMethod::kOptions) {
    std::printf(
        "Received OPTIONS request, this should only happen when running the web client in "
        "development mode\n");
    static const char kReply[] = "HTTP/1.0 204 No Content\r\nAllow: GET, POST\r\n\r\n";
    sendRaw(kReply, sizeof kReply - 1);
    return;
  }
  if (head_.method == HttpMethod::kOther) {
    std::printf("Received data that wasn't get or post\n");
    return;
  }
  const bool api = apiPath(head_.path.data, head_.path.length);
  if (crossSiteRefused(head_, !api)) {
    sendError(403, "FORBIDDEN", "Requests from other web sites are refused");
    return;
  }
  if (!head_.origin.empty() && head_.origin.length < static_cast<int32_t>(sizeof origin_)) {
    std::memcpy(origin_, head_.origin.data, static_cast<size_t>(head_.origin.length));
    origin_[head_.origin.length] = '\0';
  }
  fakeWebSocket_ = head_.fakeWebSocket;
  char* path = const_cast<char*>(head_.path.data);
  const int32_t pathLength = head_.path.length;
  if (!fakeWebSocket_ && !head_.webSocketKey.empty()) webSocket_ = acceptWebSocket();
  path[pathLength] = '\0';
  if (webSocket_ || fakeWebSocket_) {
    carriedRead_ = 0;
    carriedLength_ = head_.complete ? received_ - head_.headLength : 0;
    if (carriedLength_ > 0) {
      if (!carried_) carried_ = std::make_unique<uint8_t[]>(kReceiveCapacity);
      std::memcpy(carried_.get(), receive_.get() + head_.headLength,
                  static_cast<size_t>(carriedLength_));
    }
    messageLoop();
    return;
  }
  route(path, pathLength);
}

void ServerWorker::route(char* path, int32_t length) {
  if (length == 10 && std::strcmp(path, "/websocket") == 0) {
    static const char kReply[] = "HTTP/1.0 500 NO WEBSOCKETS\r\n\r\n";
    sendRaw(kReply, sizeof kReply - 1);
  } else if (startsWith(path, "/download")) {
    handleDownload(path + 9);
  } else if (startsWith(path, "/upload")) {
    handleUpload(path + 7);
  } else if (startsWith(path, "/objects.js")) {
    sendObjectsJs(path + 11);
  } else if (startsWith(path, "/update")) {
    handleApiRequest(path + 7, true);
  } else if (startsWith(path, "/json")) {
    handleApiRequest(path + 5, false);
  } else if (path[0] == '/') {
    sendClientFile(path + 1);
  } else {
    std::printf("Received invalid URL\n");
  }
}

void ServerWorker::sendError(int32_t code, const char* reason, const char* message) {
  if (webSocket_) {
    const int32_t n = static_cast<int32_t>(strnlen(message, 60000));
    std::memcpy(output_.get() + kFrameRoom, message, static_cast<size_t>(n));
    output_[kFrameRoom + n] = 0;
    const bool saved = continuation_;
    continuation_ = false;
    sendFrame(output_.get() + kFrameRoom, (n + 1) & ~1, true, code);
    continuation_ = saved;
    return;
  }
  char line[64];
  std::snprintf(line, sizeof line, "HTTP/1.0 %d %s\r\n", code, reason);
  char allow[320];
  allowOriginHeader(allow, sizeof allow);
  char header[512];
  const int n =
      std::snprintf(header, sizeof header, "%sContent-Type: text/html\r\n%s\r\n", line, allow);
  sendRaw(header, static_cast<size_t>(n));
  sendRaw(message, std::strlen(message));
}

void ServerWorker::sendFrame(uint8_t* data, int32_t length, bool final, int32_t status) {
  if (!webSocket_) {
    sendRaw(data, static_cast<size_t>(length));
    return;
  }
  uint8_t opcode = 0;
  if (!continuation_) {
    if (status >= 0) {
      data -= 2;
      data[0] = static_cast<uint8_t>(status >> 8);
      data[1] = static_cast<uint8_t>(status);
      length += 2;
      opcode = 2;
    } else {
      opcode = 1;
    }
  }
  uint8_t header[10];
  const int32_t h = writeFrameHeader(header, final, opcode, static_cast<uint64_t>(length));
  std::memcpy(data - h, header, static_cast<size_t>(h));
  sendRaw(data - h, static_cast<size_t>(h + length));
  continuation_ = !final;
}

void ServerWorker::appendOutput(const void* bytes, int32_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    int32_t room = kFrameRoom + kOutputCapacity - fill_;
    if (room <= 0) {
      sendFrame(output_.get() + kFrameRoom, fill_ - kFrameRoom, false, binaryReply_ ? 0 : -1);
      fill_ = kFrameRoom;
      room = kOutputCapacity;
    }
    const int32_t n = length < room ? length : room;
    std::memcpy(output_.get() + fill_, p, static_cast<size_t>(n));
    fill_ += n;
    p += n;
    length -= n;
  }
}

void ServerWorker::appendText(const char* text) {
  appendOutput(text, static_cast<int32_t>(std::strlen(text)));
}

void ServerWorker::finishTextReply() {
  sendFrame(output_.get() + kFrameRoom, fill_ - kFrameRoom, true, binaryReply_ ? 0 : -1);
  fill_ = kFrameRoom;
  continuation_ = false;
}

void ServerWorker::sendClientFile(const char* name) {
  const char* type = contentTypeOf(name);
  const size_t length = std::strlen(name);
  if (type == nullptr && endsWithNoCase(name, length, ".gz") && length < 128) {
    // A stored file asked for by its compressed name: the type of what it holds.
    char stem[128];
    std::memcpy(stem, name, length - 3);
    stem[length - 3] = '\0';
    type = contentTypeOf(stem);
  }
  if (type == nullptr) {
    if (std::strchr(name, '.') != nullptr) {
      sendError(403, "FORBIDDEN", "No access to this URL!");
      return;
    }
    name = "index.html";
    type = "";
  }
  if (std::strcmp(name, "SA.json") == 0 &&
      !(server_->webFolder() && access(".web/SA.json", R_OK) == 0)) {
    InstanceSession* instance = lockInstanceModel();
    Model* model = instance ? instance->getModel() : nullptr;
    std::string text = server_->structureFile(model);
    releaseInstanceModel();
    if (!text.empty()) {
      char header[320];
      const int n = std::snprintf(header, sizeof header,
                                  "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nCache-Control: "
                                  "hmax-age=3600\r\n\r\n",
                                  type);
      sendRaw(header, static_cast<size_t>(n));
      sendRaw(text.data(), text.size());
      return;
    }
  }
  if (!sendEmbeddedFile(name, type))
    sendError(404, "NOT FOUND", "Requested file not found inside Corvane Quillon binary!");
}

bool ServerWorker::sendEmbeddedFile(const char* requested, const char* type) {
  char name[128];
  std::snprintf(name, sizeof name, "%s", requested);
  char header[320];
  if (server_->webFolder() && safeWebFolderName(name)) {
    char path[160];
    std::snprintf(path, sizeof path, ".web/%s", name);
    if (FILE* f = std::fopen(path, "rb")) {
      const int n = std::snprintf(header, sizeof header,
                                  "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nCache-Control: "
                                  "hmax-age=3600\r\n\r\n",
                                  type);
      sendRaw(header, static_cast<size_t>(n));
      char piece[1024];
      size_t got;
      while ((got = std::fread(piece, 1, sizeof piece, f)) > 0) sendRaw(piece, got);
      std::fclose(f);
      return true;
    }
  }
  char gzName[136];
  std::snprintf(gzName, sizeof gzName, "%s.gz", name);
  const EmbeddedFile* file = findEmbeddedFile(gzName);
  bool encoded = file != nullptr;
  if (file == nullptr) file = findEmbeddedFile(name);
  if (file == nullptr) return false;
  const int n = std::snprintf(header, sizeof header,
                              "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nCache-Control: "
                              "hmax-age=3600\r\n%s\r\n",
                              type, encoded ? "Content-Encoding: gzip\r\n" : "");
  sendRaw(header, static_cast<size_t>(n));
  sendRaw(file->data, file->size);
  return true;
}

bool ServerWorker::acceptWebSocket() {
  char accept[64];
  if (!webSocketAccept(head_.webSocketKey.data, head_.webSocketKey.length, accept, sizeof accept))
    return false;
  char allow[320];
  allowOriginHeader(allow, sizeof allow);
  char reply[640];
  const int n = std::snprintf(reply, sizeof reply,
                              "HTTP/1.1 101 Web Socket Protocol Handshake\r\nContent-Type: "
                              "application/json\r\n%sUpgrade: websocket\r\nConnection: "
                              "Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n",
                              allow, accept);
  sendRaw(reply, static_cast<size_t>(n));
  return true;
}

bool ServerWorker::receiveExactly(uint8_t* to, int32_t n) {
  const int s = socket.load();
  int32_t got = 0;
  if (carriedRead_ < carriedLength_) {
    got = std::min(n, carriedLength_ - carriedRead_);
    std::memcpy(to, carried_.get() + carriedRead_, static_cast<size_t>(got));
    carriedRead_ += got;
  }
  while (got < n) {
    if (stopRequested() || s < 0) return false;
    ssize_t r = recv(s, to + got, static_cast<size_t>(n - got), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<int32_t>(r);
  }
  return true;
}

void ServerWorker::messageLoop() {
  uint8_t* frame = reinterpret_cast<uint8_t*>(receive_.get());
  while (!stopRequested()) {
    fill_ = kFrameRoom;
    continuation_ = false;
    binaryReply_ = false;
    headerSent_ = false;
    if (!receiveExactly(frame, 2)) break;
    FrameHeader h;
    int32_t headerLength;
    if (fakeWebSocket_) {
      // A fixed message: two bytes, a mask, eight payload bytes.
      headerLength = 6;
      h.fin = true;
      h.opcode = 1;
      h.masked = (frame[1] & 0x80) != 0;
      h.payloadLength = 8;
    } else {
      headerLength = frameHeaderLength(frame[0], frame[1]);
    }
    if (!receiveExactly(frame + 2, headerLength - 2)) break;
    if (fakeWebSocket_) {
      std::memcpy(h.mask, frame + 2, 4);
    } else {
      parseFrameHeader(frame, headerLength, &h);
      if (!h.fin) sendError(500, "SERVER ERROR", "500 Split messages are unsupported");
      if (!h.masked) sendError(500, "SERVER ERROR", "500 Invalid mask in real websocket");
    }
    if (h.payloadLength < 0 || h.payloadLength > kReceiveCapacity - 1 - headerLength) break;
    const int32_t n = static_cast<int32_t>(h.payloadLength);
    uint8_t* payload = frame + headerLength;
    if (!receiveExactly(payload, n)) break;
    payload[n] = 0;
    if (h.masked)
      for (int32_t i = 0; i < n; ++i) payload[i] ^= h.mask[i & 3];
    switch (h.opcode) {
      case 1:
      case 2: {
        char* text = reinterpret_cast<char*>(payload);
        route(text, static_cast<int32_t>(std::strlen(text)));
        continue;
      }
      case 8: {
        uint8_t reply[10];
        const int32_t hl = writeFrameHeader(reply, true, 8, static_cast<uint64_t>(n));
        reply[0] = frame[0];
        sendRaw(reply, static_cast<size_t>(hl));
        sendRaw(payload, static_cast<size_t>(n));
        return;
      }
      case 9: {
        uint8_t reply[10];
        const int32_t hl = writeFrameHeader(reply, true, 10, static_cast<uint64_t>(n));
        reply[0] = static_cast<uint8_t>((frame[0] & 0xF0) | 10);
        sendRaw(reply, static_cast<size_t>(hl));
        sendRaw(payload, static_cast<size_t>(n));
        continue;
      }
      case 10:
        continue;
      default:
        break;
    }
    break;
  }
  static const uint8_t kClose[2] = {0x88, 0x00};
  sendRaw(kClose, 2);
}

}  // namespace quillon
