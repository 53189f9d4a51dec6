// Forty (and a hundred) clients of the web interface at once, as a
// station's pages and
// scripts use it, while a real instance processes a programme: the
// program's start-up as bench/params_whole_chain.cpp does it (a first
// start, the factory presets), a plug-in host feeding a stereo programme in
// 512-frame chunks at the pace of 48 kHz and taking the output, every
// processed block pacing the web views as in the program. N WebSockets
// (8 page sessions, the rest on the remote-control session), four from
// each of the stations' addresses (127.0.1.x), each ask "/update" for 50
// widgets every 250 ms, and scripts ask "/json" over HTTP every 500 ms. Reported: clients served,
// the reply time from the send to the reply's last byte (pacing included) as median, p95 and p99,
// HTTP answers, the server threads' CPU time per second, the blocks processed per second and
// whether the audio kept up.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "plugin_host.h"
#include "program_fixture.h"
#include "remote/http_server.h"
#include "runtime/services.h"
#include "support/music_programme.h"

namespace quillon {

namespace {

using namespace remote_test;
using Clock = std::chrono::steady_clock;

// CPU seconds of the web server's threads ("Server", "Server worker N"),
// read from /proc.
double serverCpuSeconds() {
  double seconds = 0.0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return seconds;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string stat = std::string("/proc/self/task/") + entry->d_name + "/stat";
    FILE* f = std::fopen(stat.c_str(), "r");
    if (f == nullptr) continue;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char* open = std::strchr(line, '(');
    const char* close = std::strrchr(line, ')');
    if (!read || open == nullptr || close == nullptr || std::strncmp(open + 1, "Server", 6) != 0)
      continue;
    unsigned long long user = 0, system = 0;
    if (std::sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &system) == 2)
      seconds += static_cast<double>(user + system) / tick;
  }
  closedir(tasks);
  return seconds;
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", v);
  return text;
}

// The views' pacing: every processed block of the instance posts them.
std::atomic<WebServerShared*> pacedViews{nullptr};

void manyClients(benchmark::State& state) {
  constexpr int kWindowSeconds = 5;
  const int clientCount = static_cast<int>(state.range(0));
  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  WebServerShared shared;
  pacedViews.store(&shared, std::memory_order_release);
  program.beforeDerive = [](CommonBase&) {
    serviceHooks.postWebViews = [] {
      if (WebServerShared* views = pacedViews.load(std::memory_order_acquire)) views->postViews();
    };
  };
  program.beforeLoop = [](InstanceIo& io) { routeThroughPluginHost(io); };
  if (!program.start(true)) {
    state.SkipWithError("the program did not start");
    return;
  }
  PluginHost host;
  if (!host.connect(program, kNormalOutput)) {
    state.SkipWithError(host.error.c_str());
    program.stop();
    return;
  }
  host.realTimeChunk = 512;
  const int port = freePort();
  auto* server = new HttpServer(port, 0, "127.0.0.0/8", shared);
  server->startAll();
  while (!server->listening()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The programme outlasts the clients' window by the start and the
  // instance's latency.
  const std::vector<float> in =
      musicProgramme(static_cast<int64_t>(kWindowSeconds + 4) * PluginHost::kRate);
  host.taken.reserve(in.size());
  std::atomic<bool> kept{false};
  std::thread audio([&] { kept = host.exchange(in, kWindowSeconds + 30.0); });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Fifty widgets a page shows.
  std::string widgets = "/";
  Model* model = program.model();
  for (int32_t i = 0, n = 0; i < model->count() && n < 50; ++i) {
    if (model->at(i)->id <= 0) continue;
    widgets += hex(static_cast<uint32_t>(model->at(i)->id)) + "/";
    ++n;
  }
  std::vector<std::string> sessions;
  auto from = [](int c) { return "127.0.1." + std::to_string(1 + c / 4); };
  for (int i = 0; i < 8; ++i) {
    const std::string body =
        roundTrip(port,
                  "GET /objects.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                      kScriptHeader + "\r\n",
                  from(i).c_str());
    const size_t g = body.find("const GUI_INDEX = \"");
    sessions.push_back(g == std::string::npos ? "-1"
                                              : std::to_string(std::atoi(body.c_str() + g + 19)));
  }
  for (auto _ : state) {
    std::mutex lock;
    std::vector<double> times;
    std::atomic<int> served{0}, httpAsked{0}, httpAnswered{0};
    const auto end = Clock::now() + std::chrono::seconds(kWindowSeconds);
    const double cpuStart = serverCpuSeconds();
    const uint32_t blocksStart = shared.blocks.load();
    std::vector<std::thread> clients;
    for (int c = 0; c < clientCount; ++c) {
      clients.emplace_back([&, c] {
        const int s = openWebSocket(port, nullptr, from(c).c_str());
        if (s < 0) return;
        const std::string path = "/update" + (c < 8 ? sessions[c] : std::string("-1")) + widgets;
        bool ok = true;
        auto next = Clock::now() + std::chrono::milliseconds(c * 240 / clientCount);
        while (ok && Clock::now() < end) {
          std::this_thread::sleep_until(next);
          next += std::chrono::milliseconds(250);
          const auto sent = Clock::now();
          sendAll(s, clientFrame(1, path));
          ok = readReplyFrame(s).first == 0x82;
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
          std::lock_guard<std::mutex> hold(lock);
          times.push_back(ms);
        }
        if (ok) ++served;
        close(s);
      });
    }
    for (int c = 0; c < 4; ++c) {
      clients.emplace_back([&, c] {
        auto next = Clock::now() + std::chrono::milliseconds(c * 125);
        while (Clock::now() < end) {
          std::this_thread::sleep_until(next);
          next += std::chrono::milliseconds(500);
          ++httpAsked;
          if (get(port, "/json-1/{}").rfind("HTTP/1.0 200 OK", 0) == 0) ++httpAnswered;
        }
      });
    }
    for (auto& t : clients) t.join();
    const double cpu = (serverCpuSeconds() - cpuStart) / kWindowSeconds;
    const double blocks = static_cast<double>(shared.blocks.load() - blocksStart) / kWindowSeconds;
    std::sort(times.begin(), times.end());
    auto at = [&](double q) {
      return times.empty() ? 0.0 : times[std::min(times.size() - 1, size_t(q * times.size()))];
    };
    state.counters["served"] = served.load();
    state.counters["median_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
    state.counters["p99_ms"] = at(0.99);
    state.counters["http_asked"] = httpAsked.load();
    state.counters["http_answered"] = httpAnswered.load();
    state.counters["server_cpu_per_s"] = cpu;
    state.counters["blocks_per_s"] = blocks;
  }
  audio.join();
  state.counters["audio_kept_up"] = kept.load() ? 1 : 0;
  if (!kept.load()) std::printf("audio: %s\n", host.error.c_str());
  delete server;
  program.stop();
  pacedViews.store(nullptr, std::memory_order_release);
}
BENCHMARK(manyClients)
    ->Arg(40)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

}  // namespace quillon
