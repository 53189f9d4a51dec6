#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "http_client.h"
#include "remote/http_server.h"

namespace quillon::remote_test {

// A server listening on a loopback port. A port free a moment ago can be
// taken by another test's connection before the listener binds it (the
// server then only schedules a retry), so a few ports are tried.
// `make(port)` builds the server; null when none listened.
template <class Make>
std::unique_ptr<HttpServer> listeningServer(Make make, int* port) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    *port = freePort();
    std::unique_ptr<HttpServer> server(make(*port));
    if (!server->startAll()) continue;
    for (int i = 0; i < 200 && !server->listening(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (server->listening()) return server;
  }
  return nullptr;
}

}  // namespace quillon::remote_test
