// Forty clients of the web interface at once, as a station's pages and
// scripts use it: 40 WebSockets (8 page sessions, 32 on the remote-control
// session) each asking "/update" for 50 widgets every 250 ms, and scripts
// asking "/json" over HTTP every 500 ms, while blocks are processed at the
// pace of 512-frame chunks at 48 kHz. Reported: clients served, the reply
// time from the send to the reply's last byte (pacing included) as median,
// p95 and p99, HTTP answers, and the process's CPU time per second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "params/model.h"
#include "params/parameter.h"
#include "params/tree/instance_model.h"
#include "remote/http_server.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"

namespace quillon {

namespace {

using namespace remote_test;
using Clock = std::chrono::steady_clock;

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", v);
  return text;
}

void fortyClients(benchmark::State& state) {
  CommonBase base;
  InstanceModel instance = createInstanceModel(&base, 0);
  instanceTable.registerSession(instance.session);
  WebServerShared shared;
  const int port = freePort();
  auto* server = new HttpServer(port, 0, "", shared);
  server->startAll();
  while (!server->listening()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::atomic<bool> running{true};
  // One block per 512 frames at 48 kHz.
  std::thread blocks([&] {
    auto next = Clock::now();
    while (running) {
      shared.postViews();
      next += std::chrono::microseconds(10667);
      std::this_thread::sleep_until(next);
    }
  });
  // Fifty widgets a page shows.
  std::string widgets = "/";
  Model* model = instance.model;
  for (int32_t i = 0, n = 0; i < model->count() && n < 50; ++i) {
    if (model->at(i)->id <= 0) continue;
    widgets += hex(static_cast<uint32_t>(model->at(i)->id)) + "/";
    ++n;
  }
  std::vector<std::string> sessions;
  for (int i = 0; i < 8; ++i) {
    const std::string body = get(port, "/objects.js");
    const size_t g = body.find("const GUI_INDEX = \"");
    sessions.push_back(g == std::string::npos ? "-1"
                                              : std::to_string(std::atoi(body.c_str() + g + 19)));
  }
  for (auto _ : state) {
    std::mutex lock;
    std::vector<double> times;
    std::atomic<int> served{0}, httpAsked{0}, httpAnswered{0};
    const auto end = Clock::now() + std::chrono::seconds(5);
    const double cpuStart = cpuSeconds();
    std::vector<std::thread> clients;
    for (int c = 0; c < 40; ++c) {
      clients.emplace_back([&, c] {
        const int s = openWebSocket(port);
        if (s < 0) return;
        const std::string path = "/update" + (c < 8 ? sessions[c] : std::string("-1")) + widgets;
        bool ok = true;
        auto next = Clock::now() + std::chrono::milliseconds(c * 6);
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
    const double cpu = (cpuSeconds() - cpuStart) / 5.0;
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
    state.counters["cpu_per_s"] = cpu;
  }
  running = false;
  blocks.join();
  delete server;
  instanceTable.clearSession();
  destroyInstanceModel(instance);
}
BENCHMARK(fortyClients)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

}  // namespace quillon
