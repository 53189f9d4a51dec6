// The remote-control server's costs, in µs on x86-64: the whitelist match
// over 2,048 entries; "/json" with 20 ids and "/update" with 300 unchanged
// widgets and with a full refresh, each as the handler alone and as a whole
// request served on the bench thread (no connection, no pacing wait, no
// thread hand-off), and over loopback end to end against a real instance
// model; "/objects.js"; "/json" repeated with one valid token. Over
// loopback the views' pacing semaphores are posted all the time, so the
// wait for the next processed block is left out; the wall time there also
// holds the hand-offs from the listener to a worker and back to the client,
// which the calling thread's CPU time does not.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http_client.h"
#include "params/instance_model.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/services/user_access.h"
#include "params/tree/param_ids.h"
#include "remote/http_server.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"
#include "runtime/ipv4_whitelist.h"

namespace quillon {

namespace {

void whitelistMatch(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 2047; ++i)
    text += "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1 ";
  Ipv4Whitelist list;
  list.parse(text.c_str());
  uint32_t peer = 0xC0A80001u;  // listed nowhere: every entry is compared
  for (auto _ : state) {
    benchmark::DoNotOptimize(list.allows(peer));
    peer ^= 1;
  }
}
BENCHMARK(whitelistMatch)->Unit(benchmark::kMicrosecond);

struct Running {
  Running() {
    instance = createInstanceModel(&base, 0);
    instanceTable.registerSession(instance.session);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    close(s);
    port = ntohs(a.sin_port);
    server = new HttpServer(port, 0, "", shared);
    server->startAll();
    while (!server->listening()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    blocks = std::thread([this] {
      while (running) {
        shared.postViews();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  ~Running() {
    running = false;
    blocks.join();
    delete server;
    instanceTable.clearSession();
    destroyInstanceModel(instance);
  }
  std::string get(const std::string& path) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    shutdown(s, SHUT_WR);
    std::string reply;
    char buf[65536];
    for (ssize_t r; (r = recv(s, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(r));
    close(s);
    return reply;
  }
  CommonBase base;
  InstanceModel instance;
  WebServerShared shared;
  HttpServer* server = nullptr;
  int port = 0;
  std::atomic<bool> running{true};
  std::thread blocks;
};

Running& running() {
  static Running r;
  return r;
}

// Ids of settings with values, in registration order.
std::vector<int32_t> settingIds(int32_t count) {
  std::vector<int32_t> ids;
  Model& m = *running().instance.model;
  for (int32_t i = 0; i < m.count() && int32_t(ids.size()) < count; ++i)
    if (m.at(i)->hasValue() && m.at(i)->id > 0) ids.push_back(m.at(i)->id);
  return ids;
}

// Settings a view shows and "/json" answers with a member (switches, lists,
// numbers), spread evenly over the model.
std::vector<int32_t> shownSettingIds(int32_t count, int32_t view) {
  std::vector<int32_t> all;
  Model& m = *running().instance.model;
  for (int32_t i = 0; i < m.count(); ++i) {
    Parameter* p = m.at(i);
    const int32_t k = p->kind;
    if (p->hasValue() && p->id > 0 && p->visible.test(view) &&
        (p->visibilityMask & m.viewVisibilityMask[view]) != 0 && p->isActiveInView(view) &&
        (k == TYPE_BOOL || k == TYPE_ENUM || k == TYPE_FLOAT || k == TYPE_FLOATDB || k == TYPE_INT))
      all.push_back(p->id);
  }
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < count && !all.empty(); ++i)
    ids.push_back(all[size_t(i) * all.size() / size_t(count)]);
  return ids;
}

std::string updateRecords(bool full, int32_t view) {
  std::string text = "/";
  for (int32_t id : shownSettingIds(300, view)) {
    char word[16];
    std::snprintf(word, sizeof word, "%X/", uint32_t(id) | (full ? 1u << 20 : 0u));
    text += word;
  }
  return text;
}

// A "/json" request body asking for 20 settings the view shows.
std::string jsonTwentyIdsText(const std::string& prefix) {
  std::string text = prefix;
  text += '{';
  for (int32_t id : shownSettingIds(20, kRemoteControlView)) {
    text += '"';
    text += std::to_string(id);
    text += "\",";
  }
  text.back() = '}';
  return text;
}

void jsonTwentyIds(benchmark::State& state) {
  const std::string path = jsonTwentyIdsText("/json-1/");
  for (auto _ : state) benchmark::DoNotOptimize(running().get(path));
}
BENCHMARK(jsonTwentyIds)->Unit(benchmark::kMicrosecond);

// User management on with one JSON token, for as long as it lives.
struct TokenOn {
  explicit TokenOn(Running& r) : r(r) { load(1, "bench-token-7"); }
  ~TokenOn() { load(0, ""); }
  void load(uint8_t on, const char* text) {
    Model& m = *r.instance.model;
    dynamic_cast<PBool*>(m.getParam(PARAM_PASSWORD_PROTECTIONON_ANY))->setValue(on);
    dynamic_cast<PBool*>(m.getParam(PARAM_PASSWORD_JSON_TOKEN_ON))->setValue(on);
    dynamic_cast<PString*>(m.getParam(PARAM_PASSWORD_JSON_TOKEN))->setText(text);
    r.instance.access->commitLoadedAccounts();
  }
  Running& r;
};

// "/json" with the token and 20 ids, and the same request without the token.
std::string jsonTokenPath(bool withToken) {
  std::string path = withToken ? "/json-1.bench-token-7/{" : "/json-1/{";
  for (int32_t id : settingIds(20)) {
    path += '"';
    path += std::to_string(id);
    path += "\",";
  }
  path.back() = '}';
  return path;
}

int32_t occurrences(std::string_view reply, std::string_view word) {
  int32_t n = 0;
  for (size_t p = reply.find(word); p != std::string_view::npos; p = reply.find(word, p + 1)) ++n;
  return n;
}

// The token opens items a view without it is not shown.
int32_t hiddenCount(std::string_view reply) { return occurrences(reply, "not visible"); }

// With user management on, the same valid token on every request: only the
// first one hashes the password; the later ones match the remembered check.
void jsonWithToken(benchmark::State& state) {
  Running& r = running();
  TokenOn on(r);
  const std::string path = jsonTokenPath(true);
  if (hiddenCount(r.get(path)) >= hiddenCount(r.get(jsonTokenPath(false))))
    state.SkipWithError("token refused");
  for (auto _ : state) benchmark::DoNotOptimize(r.get(path));
}
BENCHMARK(jsonWithToken)->Unit(benchmark::kMicrosecond);

void widgetUpdate(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  Running& r = running();
  const int32_t session = r.server->allocateSession(0);
  const std::string path =
      "/update" + std::to_string(session) + updateRecords(full, r.server->lookupSession(session));
  r.get(path);  // the first request after loading clears the change flags
  for (auto _ : state) benchmark::DoNotOptimize(r.get(path));
}
BENCHMARK(widgetUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The work of one request on the model, on this thread (CPU time, without
// the socket and the pacing): the per-request model update with its
// visibility pass, and a token's log-in and log-out around a request.
void modelUpdate(benchmark::State& state) {
  Running& r = running();
  for (auto _ : state) r.instance.model->updateModel(r.instance.session, kRemoteControlView);
}
BENCHMARK(modelUpdate)->Unit(benchmark::kMicrosecond);

void tokenLogInAndOut(benchmark::State& state) {
  Running& r = running();
  TokenOn on(r);
  char typed[] = "bench-token-7";
  if (!r.instance.access->tokenLogIn(kRemoteControlView, typed)) state.SkipWithError("refused");
  for (auto _ : state) {
    r.instance.access->tokenLogIn(kRemoteControlView, typed);
    r.instance.access->tokenLogIn(kRemoteControlView, nullptr);
  }
}
BENCHMARK(tokenLogInAndOut)->Unit(benchmark::kMicrosecond);

// The handlers on this thread, without a connection, pacing or thread
// hand-off: "/update" (300 widgets, unchanged and full refresh) and the
// "/json" 20-id handler, on the running model with the instance held, as a
// worker holds it. `...InProcess` is the whole request as a worker serves it
// (instance lock, model update, handler, reply written to a local socket).
struct LocalWorker {
  LocalWorker() : worker(running().server, kWorkerCount) {}
  ServerWorker worker;
  std::string text;
  std::vector<char> scratch;
  // The handlers rewrite their text (URL decoding): a fresh copy each time.
  char* copy() {
    scratch.assign(text.begin(), text.end());
    scratch.push_back('\0');
    return scratch.data();
  }
};

// Records of an "/update" reply (16-bit words: kind, length after the six
// head words in two halves, ..., 9999); -1 when they do not chain up.
int32_t recordCount(std::string_view reply) {
  const auto* w = reinterpret_cast<const int16_t*>(reply.data());
  const int32_t words = int32_t(reply.size() / 2);
  int32_t count = 0;
  for (int32_t pos = 0; pos < words; ++count) {
    if (pos + 6 > words) return -1;
    pos += 6 + (uint16_t(w[pos + 1]) | int32_t(w[pos + 2]) << 16);
    if (pos >= words || w[pos] != 9999) return -1;
    ++pos;
  }
  return count;
}

int32_t memberCount(std::string_view reply) { return occurrences(reply, "\"enabled\""); }

void widgetUpdateHandler(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  Running& r = running();
  LocalWorker local;
  const int32_t view = r.server->lookupSession(r.server->allocateSession(0));
  local.text = updateRecords(full, view);
  InstanceSession* instance = getInstanceModel(0);
  if (instance == nullptr) return state.SkipWithError("no instance");
  // A view the model was brought up to date for, as each request does
  // before its handler; its first request takes the change flags.
  r.instance.model->updateModel(instance, view);
  local.worker.runHandler(instance, local.copy(), view, true);
  local.worker.runHandler(instance, local.copy(), view, true);
  if (recordCount(local.worker.pendingReply()) != (full ? 300 : 0))
    state.SkipWithError("unexpected reply");
  for (auto _ : state) {
    local.worker.runHandler(instance, local.copy(), view, true);
    benchmark::DoNotOptimize(local.worker.pendingReply().data());
  }
  releaseInstanceModel();
  state.counters["bytes"] = double(local.worker.pendingReply().size());
}
BENCHMARK(widgetUpdateHandler)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void jsonTwentyIdsHandler(benchmark::State& state) {
  LocalWorker local;
  local.text = jsonTwentyIdsText("/");
  InstanceSession* instance = getInstanceModel(0);
  if (instance == nullptr) return state.SkipWithError("no instance");
  local.worker.runHandler(instance, local.copy(), kRemoteControlView, false);
  if (memberCount(local.worker.pendingReply()) != 20) state.SkipWithError("unexpected reply");
  for (auto _ : state) {
    local.worker.runHandler(instance, local.copy(), kRemoteControlView, false);
    benchmark::DoNotOptimize(local.worker.pendingReply().data());
  }
  releaseInstanceModel();
}
BENCHMARK(jsonTwentyIdsHandler)->Unit(benchmark::kMicrosecond);

// A whole request served on this thread; the reply read back from a local
// socket pair.
struct LocalRequest : LocalWorker {
  LocalRequest() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    int size = 1 << 20;
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  ~LocalRequest() {
    close(ends[0]);
    close(ends[1]);
  }
  std::string_view serve() {
    worker.serveMessage(copy(), ends[0]);
    reply.clear();
    char buf[65536];
    for (ssize_t n; (n = recv(ends[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;)
      reply.append(buf, size_t(n));
    return reply;
  }
  int ends[2] = {-1, -1};
  std::string reply;
};

void jsonTwentyIdsInProcess(benchmark::State& state) {
  LocalRequest local;
  local.text = jsonTwentyIdsText("/json-1/");
  if (memberCount(local.serve()) != 20) state.SkipWithError("unexpected reply");
  for (auto _ : state) benchmark::DoNotOptimize(local.serve().data());
}
BENCHMARK(jsonTwentyIdsInProcess)->Unit(benchmark::kMicrosecond);

// The repeated token request as a worker serves it, on this thread: the
// view's log-in from the remembered check, the model update, the handler,
// the log-out, the reply.
void jsonWithTokenInProcess(benchmark::State& state) {
  TokenOn on(running());
  LocalRequest local;
  local.text = jsonTokenPath(false);
  const int32_t hiddenWithout = hiddenCount(local.serve());
  local.text = jsonTokenPath(true);
  if (hiddenCount(local.serve()) >= hiddenWithout) state.SkipWithError("token refused");
  for (auto _ : state) benchmark::DoNotOptimize(local.serve().data());
}
BENCHMARK(jsonWithTokenInProcess)->Unit(benchmark::kMicrosecond);

// Arguments: full refresh, and the megabytes swept through the caches,
// untimed, before each request (64: the unchanged request after the caches
// lost the model, as a worker woken on a busy or deeply idle machine meets it).
void widgetUpdateInProcess(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  Running& r = running();
  LocalRequest local;
  const int32_t session = r.server->allocateSession(0);
  local.text =
      "/update" + std::to_string(session) + updateRecords(full, r.server->lookupSession(session));
  local.serve();
  std::string_view reply = local.serve();
  if (recordCount(reply) != (full ? 300 : 0)) state.SkipWithError("unexpected reply");
  std::vector<uint8_t> sweep(size_t(state.range(1)) << 20, 1);
  uint32_t sum = 0;
  for (auto _ : state) {
    if (!sweep.empty()) {
      state.PauseTiming();
      for (size_t i = 0; i < sweep.size(); i += 64) sum += sweep[i]++;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(local.serve().data());
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(widgetUpdateInProcess)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 64})
    ->Unit(benchmark::kMicrosecond);

// The page's own path: one WebSocket held open, one message per request,
// over loopback (pacing semaphores posted all the time, as above). No
// connection set-up and no listener hand-off: the worker that holds the
// socket reads each message itself.
struct WebSocketClient {
  WebSocketClient() : socket(remote_test::openWebSocket(running().port)) {}
  ~WebSocketClient() {
    if (socket >= 0) close(socket);
  }
  std::string request(const std::string& text) {
    remote_test::sendAll(socket, remote_test::clientFrame(2, text));
    return remote_test::readServerFrame(socket).second;
  }
  int socket;
};

void widgetUpdateWebSocket(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  Running& r = running();
  WebSocketClient client;
  if (client.socket < 0) return state.SkipWithError("no WebSocket");
  const int32_t session = r.server->allocateSession(0);
  const std::string text =
      "/update" + std::to_string(session) + updateRecords(full, r.server->lookupSession(session));
  client.request(text);
  // Status word 0, then the records.
  const std::string reply = client.request(text);
  if (reply.size() < 2 || recordCount(std::string_view(reply).substr(2)) != (full ? 300 : 0))
    state.SkipWithError("unexpected reply");
  for (auto _ : state) benchmark::DoNotOptimize(client.request(text));
}
BENCHMARK(widgetUpdateWebSocket)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void jsonTwentyIdsWebSocket(benchmark::State& state) {
  WebSocketClient client;
  if (client.socket < 0) return state.SkipWithError("no WebSocket");
  const std::string text = jsonTwentyIdsText("/json-1/");
  if (memberCount(client.request(text)) != 20) state.SkipWithError("unexpected reply");
  for (auto _ : state) benchmark::DoNotOptimize(client.request(text));
}
BENCHMARK(jsonTwentyIdsWebSocket)->Unit(benchmark::kMicrosecond);

void objectsScript(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(running().get("/objects.js"));
}
BENCHMARK(objectsScript)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace quillon
