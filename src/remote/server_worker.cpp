#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "remote/http_server.h"
#include "remote/web_files.h"

namespace quillon {

namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The bytes a gzip stream holds.
bool inflateGzip(const void* data, size_t size, std::string* out) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  z.avail_in = static_cast<uInt>(size);
  char piece[16384];
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(piece);
    z.avail_out = sizeof piece;
    r = inflate(&z, Z_NO_FLUSH);
    out->append(piece, sizeof piece - z.avail_out);
  }
  inflateEnd(&z);
  return r == Z_STREAM_END;
}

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
  deferred_.reserve(static_cast<size_t>(kOutputCapacity) + 4096);
}

ServerWorker::~ServerWorker() {
  stop();
  // A request's every wait is bounded and gives up on the stop: a worker
  // its join left running (a reply built slowly on a loaded machine) ends
  // soon, and its buffers go after it.
  waitUntilEnded();
  socket.store(-1);
  connection.reset();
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
    if (!connection) continue;
    serveConnection();
  }
}

void ServerWorker::serveConnection() {
  dead_ = false;
  keep_ = false;
  deferred_.clear();
  replyDeadlineMs_ = nowMs() + server_->limits().sendMs;
  // Nothing of the worker's last request passes to this one.
  const Connection& current = *connection;
  fill_ = kFrameRoom;
  continuation_ = false;
  webSocket_ = current.kind == Connection::Kind::kWebSocket;
  fakeWebSocket_ = current.kind == Connection::Kind::kFake;
  binaryReply_ = false;
  headerSent_ = false;
  headOnly_ = false;
  statusSent_ = false;
  replyClosed_ = false;
  proven_ = current.proven;
  std::snprintf(origin_, sizeof origin_, "%s", current.origin.c_str());
  if (connection->kind == Connection::Kind::kHead) {
    serveHead();
  } else if (connection->kind == Connection::Kind::kBody) {
    serveBody();
  } else {
    serveFrame();
  }
  releaseInstanceModel();
  if (keep_ && !dead_ && !stopRequested()) {
    std::unique_ptr<Connection> c;
    {
      std::lock_guard<std::mutex> hold(closeGuard);
      socket.store(-1);
      c = std::move(connection);
    }
    c->sinceMs = nowMs();
    server_->giveBack(std::move(c));
    busy.store(0, std::memory_order_release);
  } else {
    closeConnection();
  }
  server_->wakeListener();
}

void ServerWorker::closeConnection() {
  releaseInstanceModel();
  {
    std::lock_guard<std::mutex> hold(closeGuard);
    socket.store(-1);
    if (connection) {
      shutdown(connection->socket, SHUT_RDWR);
      connection.reset();
    }
  }
  busy.store(0, std::memory_order_release);
}

bool ServerWorker::sendWithin(const char* p, size_t length, int32_t ms) {
  const int s = socket.load();
  if (s < 0 || dead_) return false;
  const int64_t deadline = std::min(replyDeadlineMs_, nowMs() + ms);
  while (length > 0) {
    const ssize_t n = send(s, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int64_t left = deadline - nowMs();
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left > 0 && !stopRequested()) {
      pollfd w{s, POLLOUT, 0};
      poll(&w, 1, static_cast<int>(std::min<int64_t>(left, 250)));
      continue;
    }
    // A peer that does not read its reply in time is given up.
    dead_ = true;
    return false;
  }
  return true;
}

void ServerWorker::flushDeferred(int32_t ms) {
  if (deferred_.empty()) return;
  sendWithin(deferred_.data(), deferred_.size(), ms);
  deferred_.clear();
}

namespace {
// On every HTTP reply: no page of another site may frame the client (a
// click on a hidden control), and no reply is read as another type than
// it says.
constexpr char kReplyGuards[] =
    "X-Frame-Options: SAMEORIGIN\r\nContent-Security-Policy: frame-ancestors 'self'\r\n"
    "X-Content-Type-Options: nosniff\r\n";
}  // namespace

void ServerWorker::sendRaw(const void* bytes, size_t length) {
  if (dead_ || length == 0 || replyClosed_) return;
  const char* text = static_cast<const char*>(bytes);
  if (!webSocket_ && !fakeWebSocket_ && length >= 7 && std::memcmp(text, "HTTP/1.", 7) == 0) {
    if (statusSent_) {
      // One reply per request: a second status line on the same
      // connection would be read as the answer to a request never sent.
      replyClosed_ = true;
      return;
    }
    statusSent_ = true;
    const char* lineEnd = static_cast<const char*>(std::memchr(text, '\n', length));
    if (lineEnd != nullptr) {
      const size_t first = static_cast<size_t>(lineEnd - text) + 1;
      sendBytes(text, first);
      sendBytes(kReplyGuards, sizeof kReplyGuards - 1);
      sendBytes(text + first, length - first);
      return;
    }
  }
  sendBytes(text, length);
}

void ServerWorker::sendBytes(const void* bytes, size_t length) {
  if (dead_ || length == 0) return;
  if (instanceHeld_) {
    // No send waits on a peer while the instance is locked: the reply is
    // kept and sent after the release; only one outgrowing the output
    // buffer goes out now, with a short limit.
    deferred_.append(static_cast<const char*>(bytes), length);
    if (deferred_.size() > static_cast<size_t>(kOutputCapacity))
      flushDeferred(server_->limits().lockedFlushMs);
    return;
  }
  sendWithin(static_cast<const char*>(bytes), length, server_->limits().sendMs);
}

void ServerWorker::allowOriginHeader(char* out, size_t size) const {
  if (origin_[0] == '\0') {
    out[0] = '\0';
    return;
  }
  std::snprintf(out, size, "Access-Control-Allow-Origin: %s\r\nVary: Origin\r\n", origin_);
}

void ServerWorker::serveHead() {
  Connection& c = *connection;
  received_ = static_cast<int32_t>(std::min<size_t>(c.in.size(), kReceiveCapacity - 1));
  std::memcpy(receive_.get(), c.in.data(), static_cast<size_t>(received_));
  receive_[received_] = '\0';
  parseRequestHead(receive_.get(), received_, &head_);
  // What came behind the head (a body, or a client's first messages) stays
  // with the connection.
  c.in.erase(0, static_cast<size_t>(head_.complete ? head_.headLength : received_));
  // Fewer than 4 bytes, or a head that never ended within the buffer: a cut
  // head could have lost the lines the checks below need.
  if (received_ < 4 || (!head_.complete && received_ >= kReceiveCapacity - 1)) {
    sendError(500, "SERVER ERROR", "500 Server error");
    return;
  }
  // Two Hosts or Origins or lengths, a header line or a line end a proxy
  // could read otherwise, or a head the peer never ended: whichever one a
  // check read, another part could act on the other.
  if (!head_.complete || !headWellFormed(head_)) {
    sendError(400, "BAD REQUEST", "Malformed request head");
    return;
  }
  if (head_.method == HttpMethod::kOther) {
    server_->requestLog().line("Received data that wasn't get or post");
    sendError(501, "NOT IMPLEMENTED", "Unknown method");
    return;
  }
  // No transfer coding is known here (a body comes with its length).
  if (head_.transferEncoding) {
    sendError(501, "NOT IMPLEMENTED", "Transfer codings are not implemented");
    return;
  }
  headOnly_ = head_.method == HttpMethod::kHead;
  // A foreign name pointed at this machine's address (DNS rebinding)
  // would make the processor that site's own.
  if (!server_->knownHost(head_.host)) {
    sendError(403, "FORBIDDEN", "Unknown host name");
    return;
  }
  if (head_.method == HttpMethod::kOptions) {
    server_->requestLog().line(
        "Received OPTIONS request, this should only happen when running the web client in "
        "development mode");
    static const char kReply[] = "HTTP/1.0 204 No Content\r\nAllow: GET, POST\r\n\r\n";
    sendRaw(kReply, sizeof kReply - 1);
    return;
  }
  const bool api = apiPath(head_.path.data, head_.path.length);
  if (crossSiteRefused(head_, !api)) {
    sendError(403, "FORBIDDEN", "Requests from other web sites are refused");
    return;
  }
  // A browser always names the page's origin in a WebSocket handshake (and
  // one of another site was refused above); no page can write frames into
  // a FAKEWEBSOCKET connection.
  // Nor does any browser send a POST without an Origin (a script does).
  proven_ = sameOriginProof(head_) || !head_.webSocketKey.empty() || head_.fakeWebSocket ||
            (head_.method == HttpMethod::kPost && head_.origin.data == nullptr);
  if (!head_.origin.empty() && head_.origin.length < static_cast<int32_t>(sizeof origin_)) {
    std::memcpy(origin_, head_.origin.data, static_cast<size_t>(head_.origin.length));
    origin_[head_.origin.length] = '\0';
  }
  char* path = const_cast<char*>(head_.path.data);
  const int32_t pathLength = head_.path.length;
  if (head_.fakeWebSocket) {
    c.kind = Connection::Kind::kFake;
    c.proven = true;
    keep_ = true;
    return;
  }
  if (!head_.webSocketKey.empty() && acceptWebSocket()) {
    c.proven = true;
    // The connection waits with the listener for its first message.
    c.kind = Connection::Kind::kWebSocket;
    keep_ = true;
    return;
  }
  path[pathLength] = '\0';
  if (headOnly_ && (apiPath(path, pathLength) || path[0] != '/')) {
    // HEAD is for files: nothing else is done for it.
    static const char kReply[] = "HTTP/1.0 405 METHOD NOT ALLOWED\r\nAllow: GET, POST\r\n\r\n";
    sendRaw(kReply, sizeof kReply - 1);
    return;
  }
  route(path, pathLength);
}

void ServerWorker::closeWith(uint16_t code) {
  const uint8_t frame[4] = {0x88, 0x02, static_cast<uint8_t>(code >> 8),
                            static_cast<uint8_t>(code)};
  sendRaw(frame, sizeof frame);
  keep_ = false;
}

void ServerWorker::serveFrame() {
  Connection& c = *connection;
  static const uint8_t kClose[2] = {0x88, 0x00};
  const int32_t available = static_cast<int32_t>(c.in.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.in.data());
  int32_t total = kFakeMessageLength;
  if (webSocket_) total = wholeFrameLength(bytes, available, kReceiveCapacity);
  if (total <= 0 || total > available) {
    // Too long for the buffer, or cut off by the peer's end.
    sendRaw(kClose, 2);
    return;
  }
  uint8_t* frame = reinterpret_cast<uint8_t*>(receive_.get());
  std::memcpy(frame, bytes, static_cast<size_t>(total));
  c.in.erase(0, static_cast<size_t>(total));
  FrameHeader h;
  if (fakeWebSocket_) {
    h.fin = true;
    h.opcode = 1;
    h.masked = (frame[1] & 0x80) != 0;
    h.headerLength = 6;
    h.payloadLength = 8;
    std::memcpy(h.mask, frame + 2, 4);
  } else {
    parseFrameHeader(frame, total, &h);
    if (!h.masked) {
      // A client must mask its frames (RFC 6455 5.1): told, then closed,
      // never routed.
      sendError(500, "SERVER ERROR", "500 Invalid mask in real websocket");
      closeWith(1002);
      return;
    }
    // RFC 6455 5.2 and 5.5: no extension was agreed, so no RSV bit; a
    // control frame is never fragmented and carries at most 125 bytes.
    if ((frame[0] & 0x70) != 0 || (h.opcode >= 8 && (!h.fin || h.payloadLength > 125))) {
      closeWith(1002);
      return;
    }
  }
  const int32_t n = static_cast<int32_t>(h.payloadLength);
  uint8_t* payload = frame + h.headerLength;
  c.served = true;
  payload[n] = 0;
  if (h.masked)
    for (int32_t i = 0; i < n; ++i) payload[i] ^= h.mask[i & 3];
  keep_ = true;
  switch (h.opcode) {
    case 0:
    case 1:
    case 2: {
      // Fragments of one message are joined and routed once (RFC 6455 5.4).
      const bool continuation = h.opcode == 0;
      if (continuation != (c.messageOpcode != 0)) {
        closeWith(1002);
        return;
      }
      if (!continuation && h.fin) {
        // A text message is UTF-8 (RFC 6455 8.1).
        if (webSocket_ && h.opcode == 1 && !validUtf8(payload, static_cast<size_t>(n))) {
          closeWith(1007);
          return;
        }
        char* text = reinterpret_cast<char*>(payload);
        route(text, static_cast<int32_t>(std::strlen(text)));
        return;
      }
      if (c.message.size() + static_cast<size_t>(n) > static_cast<size_t>(kReceiveCapacity - 1)) {
        closeWith(1009);
        return;
      }
      if (!continuation) c.messageOpcode = h.opcode;
      c.message.append(reinterpret_cast<const char*>(payload), static_cast<size_t>(n));
      if (!h.fin) return;
      const bool isText = c.messageOpcode == 1;
      std::memcpy(frame, c.message.data(), c.message.size());
      frame[c.message.size()] = 0;
      const size_t whole = c.message.size();
      c.message.clear();
      c.messageOpcode = 0;
      if (isText && !validUtf8(frame, whole)) {
        closeWith(1007);
        return;
      }
      char* text = reinterpret_cast<char*>(frame);
      route(text, static_cast<int32_t>(std::strlen(text)));
      return;
    }
    case 8: {
      // A close carries nothing, or a code a peer may send and a UTF-8
      // reason (RFC 6455 5.5.1, 7.4).
      if (n == 1 ||
          (n >= 2 && !closeCodeValid(static_cast<uint16_t>((payload[0] << 8) | payload[1])))) {
        closeWith(1002);
        return;
      }
      if (n > 2 && !validUtf8(payload + 2, static_cast<size_t>(n - 2))) {
        closeWith(1007);
        return;
      }
      uint8_t reply[10];
      const int32_t hl = writeFrameHeader(reply, true, 8, static_cast<uint64_t>(n));
      sendRaw(reply, static_cast<size_t>(hl));
      sendRaw(payload, static_cast<size_t>(n));
      keep_ = false;
      return;
    }
    case 9: {
      uint8_t reply[10];
      const int32_t hl = writeFrameHeader(reply, true, 10, static_cast<uint64_t>(n));
      sendRaw(reply, static_cast<size_t>(hl));
      sendRaw(payload, static_cast<size_t>(n));
      return;
    }
    case 10:
      return;
    default:
      sendRaw(kClose, 2);
      keep_ = false;
      return;
  }
}

void ServerWorker::route(char* path, int32_t length) {
  if (webSocket_ || fakeWebSocket_) {
    const bool api = startsWith(path, "/update") || startsWith(path, "/json");
    if (!api && (webSocket_ || startsWith(path, "/upload"))) {
      // One framed reply per message: files, the script, transfers and a
      // second handshake are HTTP requests of their own.
      const bool file = path[0] == '/' &&
                        (std::strchr(path, '.') == nullptr || contentTypeOf(path + 1) != nullptr);
      const bool named = apiPath(path, length) || file;
      if (named) {
        sendError(400, "BAD REQUEST", "Not a request for a WebSocket");
      } else {
        sendError(404, "NOT FOUND", "Unknown request");
      }
      return;
    }
  }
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
    server_->requestLog().line("Received invalid URL");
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

void ServerWorker::sendClientFile(char* name) {
  // A query is not part of the name.
  char* query = std::strchr(name, '?');
  if (query != nullptr) *query++ = '\0';
  const char* file = name;
  const char* type = contentTypeOf(file);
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
    file = "index.html";
    type = "text/html; charset=UTF-8";
  }
  if (std::strcmp(file, "SA.json") == 0 &&
      !(server_->webFolder() && access(".web/SA.json", R_OK) == 0)) {
    // Asked with the page's session ("SA.json?N"): what its view may see.
    int32_t view = -1;
    if (query != nullptr) {
      const char* c = query;
      view = server_->sessionView(readDecimal(&c));
      if (view == kRemoteControlView) view = -1;
    }
    InstanceSession* instance = lockInstanceModel();
    Model* model = instance ? instance->getModel() : nullptr;
    // Without a session the list is a logged-out view's.
    const bool protectedPages = userManagementOn(instance);
    uint32_t rights = ~0u;
    if (model != nullptr && view >= 0) rights = model->viewVisibilityMask[view];
    if (model != nullptr && view < 0 && protectedPages) rights = kLoggedInBit;
    std::string text = server_->structureFile(model, rights);
    releaseInstanceModel();
    if (!text.empty()) {
      char header[320];
      // It follows the view's log-in: never kept.
      const int n = std::snprintf(header, sizeof header,
                                  "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nCache-Control: "
                                  "no-store\r\n\r\n",
                                  type);
      sendRaw(header, static_cast<size_t>(n));
      if (!headOnly_) sendRaw(text.data(), text.size());
      return;
    }
  }
  if (!sendEmbeddedFile(file, type))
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
                                  "max-age=3600\r\n\r\n",
                                  type);
      sendRaw(header, static_cast<size_t>(n));
      char piece[1024];
      size_t got;
      while (!headOnly_ && (got = std::fread(piece, 1, sizeof piece, f)) > 0) sendRaw(piece, got);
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
  // A client that does not take gzip gets the file inflated.
  std::string inflated;
  if (encoded && !head_.acceptsGzip) {
    if (!inflateGzip(file->data, file->size, &inflated)) return false;
    encoded = false;
  }
  const int n = std::snprintf(header, sizeof header,
                              "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nCache-Control: "
                              "max-age=3600\r\nVary: Accept-Encoding\r\n%s\r\n",
                              type, encoded ? "Content-Encoding: gzip\r\n" : "");
  sendRaw(header, static_cast<size_t>(n));
  if (headOnly_) return true;
  if (encoded || inflated.empty()) {
    sendRaw(file->data, file->size);
  } else {
    sendRaw(inflated.data(), inflated.size());
  }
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

}  // namespace quillon
