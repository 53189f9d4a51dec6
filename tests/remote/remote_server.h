#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "http_client.h"
#include "listening_server.h"
#include "params/instance_model.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/services/user_access.h"
#include "params/tree/param_ids.h"
#include "remote/http_server.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"
#include "runtime/timed_lock.h"

namespace quillon::remote_test {

// Under the thread sanitizer every request runs several times slower: the
// times a client waits for its answers stretch by this much there (the
// server's own deadlines do not).
inline constexpr int kSanitizerSlowdown = kInstrumentedSlowdown > 1 ? 3 : 1;

// The deadlines an attack is measured against, shrunk so that each attack
// is over within seconds.
inline ServerLimits shrunkLimits() {
  ServerLimits l;
  l.headMs = 2000;
  l.pingAfterMs = 1000;
  l.pongWaitMs = 1000;
  l.fakeIdleMs = 2000;
  l.sendMs = 2000;
  l.uploadMs = 4000;
  l.uploadIdleMs = 2000;
  return l;
}

// A running server over a real instance model, registered in the instance
// table as the program registers its own.
class RemoteServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base = new CommonBase();
    instance = new InstanceModel(createInstanceModel(base, 0));
    instanceTable.registerSession(instance->session);
  }
  static void TearDownTestSuite() {
    instanceTable.clearSession();
    destroyInstanceModel(*instance);
    delete instance;
    delete base;
  }
  void SetUp() override { startServer(); }
  void TearDown() override {
    server.reset();
    shared.reset();
  }
  void startServer() {
    if (!shared) shared.reset(new WebServerShared());
    server = listeningServer(
        [&](int p) { return new HttpServer(p, 0, whitelist.c_str(), *shared, limits); }, &port);
    ASSERT_TRUE(server);
  }
  Model& model() { return *instance->model; }
  // The JSON token's settings as a settings load leaves them: protection
  // and the token switch `on`, the token (or its stored hash) `text`; the
  // views check their log-ins again.
  void loadJsonToken(uint8_t on, const char* text) {
    auto* protection = dynamic_cast<PBool*>(model().getParam(PARAM_PASSWORD_PROTECTIONON_ANY));
    auto* tokenOn = dynamic_cast<PBool*>(model().getParam(PARAM_PASSWORD_JSON_TOKEN_ON));
    auto* token = dynamic_cast<PString*>(model().getParam(PARAM_PASSWORD_JSON_TOKEN));
    ASSERT_TRUE(protection && tokenOn && token);
    protection->setValue(on);
    tokenOn->setValue(on);
    token->setText(text);
    instance->access->commitLoadedAccounts();
  }
  // A "/json" request of the remote-control session; the reply's body.
  nlohmann::json json(const std::string& request, std::string* raw = nullptr) {
    std::string reply = get(port, "/json-1/" + request);
    if (raw) *raw = reply;
    size_t body = reply.find("\r\n\r\n");
    if (body == std::string::npos) return nullptr;
    return nlohmann::json::parse(reply.substr(body + 4), nullptr, false);
  }

  static inline CommonBase* base = nullptr;
  static inline InstanceModel* instance = nullptr;
  std::string whitelist = "10.1.2.3";
  ServerLimits limits = shrunkLimits();
  int port = 0;
  std::unique_ptr<WebServerShared> shared;
  std::unique_ptr<HttpServer> server;
};

inline std::string statusLine(const std::string& reply) {
  return reply.substr(0, reply.find("\r\n"));
}
inline std::string bodyOf(const std::string& reply) {
  size_t p = reply.find("\r\n\r\n");
  return p == std::string::npos ? "" : reply.substr(p + 4);
}
inline std::string hexWord(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", v);
  return text;
}

}  // namespace quillon::remote_test
