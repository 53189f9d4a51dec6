// The remote-control server's costs, in µs on x86-64: the whitelist match
// over 2,048 entries, "/json" with 20 ids, "/update" with 300 unchanged
// widgets and with a full refresh, "/objects.js", each over loopback against
// a real instance model, and "/json" repeated with one valid token. The
// views' pacing semaphores are posted all the time, so the wait for the next
// processed block is left out.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "params/model.h"
#include "params/parameter.h"
#include "params/switches.h"
#include "params/text_params.h"
#include "params/tree/instance_model.h"
#include "params/tree/param_ids.h"
#include "params/user_access.h"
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
    const std::string request = "GET " + path + " HTTP/1.1\r\n\r\n";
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

void jsonTwentyIds(benchmark::State& state) {
  std::string path = "/json-1/{";
  for (int32_t id : settingIds(20)) path += "\"" + std::to_string(id) + "\",";
  path.back() = '}';
  for (auto _ : state) benchmark::DoNotOptimize(running().get(path));
}
BENCHMARK(jsonTwentyIds)->Unit(benchmark::kMicrosecond);

// With user management on, the same valid token on every request: only the
// first one hashes the password; the later ones match the remembered check.
void jsonWithToken(benchmark::State& state) {
  Running& r = running();
  Model& m = *r.instance.model;
  auto* protection = dynamic_cast<PBool*>(m.getParam(PARAM_PASSWORD_PROTECTIONON_ANY));
  auto* tokenOn = dynamic_cast<PBool*>(m.getParam(PARAM_PASSWORD_JSON_TOKEN_ON));
  auto* token = dynamic_cast<PString*>(m.getParam(PARAM_PASSWORD_JSON_TOKEN));
  auto load = [&](uint8_t on, const char* text) {
    protection->setValue(on);
    tokenOn->setValue(on);
    token->setText(text);
    r.instance.access->commitLoadedAccounts();
  };
  load(1, "bench-token-7");
  std::string path = "/json-1.bench-token-7/{";
  for (int32_t id : settingIds(20)) path += "\"" + std::to_string(id) + "\",";
  path.back() = '}';
  // The token opens items a view without it is not shown.
  auto hidden = [](const std::string& reply) {
    size_t n = 0;
    for (size_t p = reply.find("not visible"); p != std::string::npos;
         p = reply.find("not visible", p + 1))
      ++n;
    return n;
  };
  std::string without = path;
  without.erase(path.find('.'), path.find('/', path.find('.')) - path.find('.'));
  if (hidden(r.get(path)) >= hidden(r.get(without))) state.SkipWithError("token refused");
  for (auto _ : state) benchmark::DoNotOptimize(r.get(path));
  load(0, "");
}
BENCHMARK(jsonWithToken)->Unit(benchmark::kMicrosecond);

void widgetUpdate(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  Running& r = running();
  const int32_t session = r.server->allocateSession(0);
  std::string path = "/update" + std::to_string(session) + "/";
  for (int32_t id : settingIds(300)) {
    char word[16];
    std::snprintf(word, sizeof word, "%X/", uint32_t(id) | (full ? 1u << 20 : 0u));
    path += word;
  }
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
  Model& m = *r.instance.model;
  auto* protection = dynamic_cast<PBool*>(m.getParam(PARAM_PASSWORD_PROTECTIONON_ANY));
  auto* tokenOn = dynamic_cast<PBool*>(m.getParam(PARAM_PASSWORD_JSON_TOKEN_ON));
  auto* token = dynamic_cast<PString*>(m.getParam(PARAM_PASSWORD_JSON_TOKEN));
  protection->setValue(1);
  tokenOn->setValue(1);
  token->setText("bench-token-7");
  r.instance.access->commitLoadedAccounts();
  char typed[] = "bench-token-7";
  if (!r.instance.access->tokenLogIn(kRemoteControlView, typed)) state.SkipWithError("refused");
  for (auto _ : state) {
    r.instance.access->tokenLogIn(kRemoteControlView, typed);
    r.instance.access->tokenLogIn(kRemoteControlView, nullptr);
  }
  protection->setValue(0);
  tokenOn->setValue(0);
  token->setText("");
  r.instance.access->commitLoadedAccounts();
}
BENCHMARK(tokenLogInAndOut)->Unit(benchmark::kMicrosecond);

void objectsScript(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(running().get("/objects.js"));
}
BENCHMARK(objectsScript)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace quillon
