#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "http_client.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/services/user_access.h"
#include "params/tree/param_ids.h"
#include "remote_server.h"

namespace quillon::remote_test {

// The digest a client sends for a typed password (any 64 digits serve).
inline const std::string kDigest =
    "5fe4e58c43a7e7c4381c06d6bd515755967610801c51b5b16265831959d06630";

inline std::string setMember(int32_t item, const std::string& value) {
  return "\"" + std::to_string(item) + "\":{\"new_value\":\"" + value + "\"}";
}

// The session id a page gets from "/objects.js" (-1: none), asked from
// `from` (a loopback address; one address holds at most half the slots).
inline int32_t pageSession(int port, const char* from = nullptr) {
  const std::string body =
      bodyOf(roundTrip(port,
                       "GET /objects.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nReferer: http://127.0.0.1:" + std::to_string(port) + "/\r\n\r\n",
                       from));
  const size_t g = body.find("const GUI_INDEX = \"");
  return g == std::string::npos ? -1 : std::atoi(body.c_str() + g + 19);
}

// A server whose administrator has a password (protection on).
class Sessions : public RemoteServer {
 protected:
  void SetUp() override {
    whitelist = "127.0.0.0/8";
    RemoteServer::SetUp();
    // The administrator's password, applied from a script.
    json("{" + setMember(NOSAVEPARAM_PASSWORD_PROTECTIONON_ANY, "1") + "," +
         setMember(NOSAVEPARAM_PASSWORD_STRING_0, kDigest) + "," +
         setMember(NOSAVEPARAM_PASSWORD2_STRING_0, kDigest) + "," +
         setMember(NOSAVEPARAM_PASSWORD2_0 + kRemoteControlView, kDigest) + "}");
    json("{" + setMember(NOSAVEPARAM_PASSWORD_ACTIVATE, "1") + "}");
    auto* protection = dynamic_cast<PBool*>(model().getParam(PARAM_PASSWORD_PROTECTIONON_ANY));
    ASSERT_TRUE(protection != nullptr && protection->live == 1);
  }
  void TearDown() override {
    if (auto* p = dynamic_cast<PBool*>(model().getParam(PARAM_PASSWORD_PROTECTIONON_ANY)))
      p->setValue(0);
    if (auto* stored = dynamic_cast<PString*>(model().getParam(PARAM_PASSWORD_STRING_0)))
      stored->setText("");
    instance->access->commitLoadedAccounts();
    RemoteServer::TearDown();
  }
  // A page that loads the script and logs in as the administrator; its
  // session id.
  int32_t adminPage(const char* from = nullptr) {
    const int32_t session = pageSession(port, from);
    const int32_t view = server->lookupSession(session);
    const std::string path = "/json" + std::to_string(session) + "/";
    get(port, path + "{" + setMember(NOSAVEPARAM_PASSWORD2_0 + view, kDigest) + "}");
    get(port, path + "{" + setMember(NOSAVEPARAM_PASSWORD_LOGIN2_0 + view, "1") + "}");
    EXPECT_TRUE(instance->access->loggedIn(view)) << "view " << view;
    return session;
  }
  nlohmann::json ask(int32_t session, const std::string& request) {
    return nlohmann::json::parse(
        bodyOf(get(port, "/json" + std::to_string(session) + "/" + request)), nullptr, false);
  }
};

}  // namespace quillon::remote_test
