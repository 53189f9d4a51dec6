#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "http_client.h"
#include "params/switches.h"
#include "params/text_params.h"
#include "params/tree/param_ids.h"
#include "params/user_access.h"
#include "remote_server.h"

namespace quillon {

namespace {

using namespace remote_test;

// The digest a client sends for a typed password (any 64 digits serve).
const std::string kDigest = "5fe4e58c43a7e7c4381c06d6bd515755967610801c51b5b16265831959d06630";

std::string setMember(int32_t item, const std::string& value) {
  return "\"" + std::to_string(item) + "\":{\"new_value\":\"" + value + "\"}";
}

// The session id a page gets from "/objects.js" (-1: none).
int32_t pageSession(int port) {
  const std::string body = bodyOf(get(port, "/objects.js"));
  const size_t g = body.find("const GUI_INDEX = \"");
  return g == std::string::npos ? -1 : std::atoi(body.c_str() + g + 19);
}

class Sessions : public RemoteServer {
 protected:
  void SetUp() override {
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
  int32_t adminPage() {
    const int32_t session = pageSession(port);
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

// A page that gets a taken-over slot never inherits the log-in of the
// page that had it; the admin's page is told its session is gone. The same
// after the server is rebuilt.
TEST_F(Sessions, TakingOverASlotLogsItsViewOut) {
  auto* eq = dynamic_cast<PBool*>(model().getParam(PARAM_equalizer_on));
  ASSERT_NE(eq, nullptr);
  const std::string id = std::to_string(PARAM_equalizer_on);
  for (bool rebuild : {false, true}) {
    SCOPED_TRACE(rebuild ? "after a rebuild" : "one server");
    const int32_t admin = adminPage();
    const int32_t adminView = server->lookupSession(admin);
    ASSERT_TRUE(ask(admin, "{\"" + id + "\"}")[id].is_object());
    std::vector<int32_t> pages;
    if (rebuild) startServer();
    for (int i = 0; i < kSessionSlots; ++i) pages.push_back(pageSession(port));
    int32_t heir = -1;
    for (int32_t s : pages)
      if (server->lookupSession(s) == adminView) heir = s;
    ASSERT_GE(heir, 1);
    EXPECT_FALSE(instance->access->loggedIn(adminView));
    const uint8_t before = eq->live;
    EXPECT_EQ(ask(heir, "{" + setMember(PARAM_equalizer_on, before ? "0" : "1") + "}")[id],
              "parameter not visible");
    EXPECT_EQ(eq->live, before);
    EXPECT_EQ(statusLine(get(port, "/json" + std::to_string(admin) + "/{}")),
              "HTTP/1.0 409 SESSION ERROR");
  }
}

}  // namespace

}  // namespace quillon
