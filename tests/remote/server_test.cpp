#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "params/instance_model.h"
#include "params/messages/warnings.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/services/device_services.h"
#include "params/services/structure_document.h"
#include "params/services/user_access.h"
#include "params/texts/help_texts.h"
#include "params/tree/param_ids.h"
#include "remote/http_server.h"
#include "remote_server.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

using namespace remote_test;

// Every route and its refusals, as a client sees them.
TEST_F(RemoteServer, RoutesAnswerAsTheClientExpects) {
  struct Case {
    std::string request;
    std::string status;     // the first line ("" for a closed connection)
    std::string header;     // a header line the reply carries ("" for none)
    std::string bodyStart;  // the start of the body
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string gzipMagic("\x1f\x8b", 2);
  const std::string gzip = "Accept-Encoding: gzip, deflate\r\n";
  const std::vector<Case> cases = {
      {"GET / HTTP/1.0\r\n" + host + gzip + "\r\n", "HTTP/1.0 200 OK", "Content-Encoding: gzip",
       gzipMagic},
      {"GET /index.html HTTP/1.0\r\n" + gzip + "\r\n", "HTTP/1.0 200 OK",
       "Content-Type: text/html; charset=UTF-8", gzipMagic},
      {"GET /css/styles.css HTTP/1.0\r\n" + gzip + "\r\n", "HTTP/1.0 200 OK",
       "Content-Type: text/css", gzipMagic},
      // A client that does not take gzip (or refuses it) gets the file inflated.
      {"GET /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "Vary: Accept-Encoding",
       "<!DOCTYPE html>"},
      {"GET /index.html HTTP/1.0\r\nAccept-Encoding: br, gzip;q=0\r\n\r\n", "HTTP/1.0 200 OK", "",
       "<!DOCTYPE html>"},
      // A refusal of the next coding is not gzip's.
      {"GET /index.html HTTP/1.0\r\nAccept-Encoding: gzip,deflate;q=0\r\n\r\n", "HTTP/1.0 200 OK",
       "Content-Encoding: gzip", gzipMagic},
      // A ".gz" name itself: the stored bytes, no encoding line.
      {"GET /js/dynamic-min.js.gz HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "", gzipMagic},
      {"GET /quillon/index.html HTTP/1.0\r\n" + gzip + "\r\n", "HTTP/1.0 200 OK",
       "Content-Encoding: gzip", gzipMagic},
      {"GET /notes.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 403 FORBIDDEN", "", "No access to this URL!"},
      {"GET /missing.css HTTP/1.0\r\n\r\n", "HTTP/1.0 404 NOT FOUND", "",
       "Requested file not found"},
      {"GET /css/../../x.css HTTP/1.0\r\n\r\n", "HTTP/1.0 404 NOT FOUND", "",
       "Requested file not found"},
      {"OPTIONS / HTTP/1.0\r\n\r\n", "HTTP/1.0 204 No Content", "", ""},
      {"PUT / HTTP/1.0\r\n\r\n", "HTTP/1.0 501 NOT IMPLEMENTED", "", "Unknown method"},
      {"GET /websocket HTTP/1.0\r\n\r\n", "HTTP/1.0 500 NO WEBSOCKETS", "", ""},
      {"GET /update0/1/ HTTP/1.0\r\n\r\n", "HTTP/1.0 409 SESSION ERROR", "",
       "Session is no longer active"},
      {"GET /json12345/{} HTTP/1.0\r\n\r\n", "HTTP/1.0 409 SESSION ERROR", "",
       "Session is no longer active"},
      {"GET /objects.js?-1 HTTP/1.0\r\n\r\n", "HTTP/1.0 409 SERVER ERROR", "",
       "Invalid session ID"},
      {"GET /download-1/preset/a/b/x.txt HTTP/1.0\r\n\r\n", "HTTP/1.0 403 FORBIDDEN", "",
       "No access to this URL!"},
      {"GET /download-1/preset/nothere.qls HTTP/1.0\r\n\r\n", "HTTP/1.0 404 NOT FOUND", "",
       "Preset does not exist!"},
      // The name matches without case; no FM stream runs here.
      {"GET /download-1/sdp/FM.SDP HTTP/1.0\r\n\r\n", "HTTP/1.0 404 NOT FOUND", "",
       "No stream for this SDP file"},
      {"GET /download-1/sdp/../x HTTP/1.0\r\n\r\n", "HTTP/1.0 403 FORBIDDEN", "", ""},
      {"GET /download-1/other HTTP/1.0\r\n\r\n", "HTTP/1.0 501 INTERNAL SERVER ERROR", "",
       "Bad download request"},
      {"POST /upload-1/preset.qls HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.0 501 INTERNAL SERVER ERROR", "", "No data received!"},
      {"POST /upload-1/preset.qls HTTP/1.0\r\nContent-Length: 600000\r\n\r\n",
       "HTTP/1.0 501 INTERNAL SERVER ERROR", "", "Unexpectedly large amount of data received!"},
      {"POST /upload-1/preset.qls/x HTTP/1.0\r\nContent-Length: 10\r\n\r\n",
       "HTTP/1.0 404 NOT FOUND", "", "Bad formatted request"},
      {"POST /upload-1/media HTTP/1.0\r\nContent-Length: 10\r\n\r\n", "HTTP/1.0 501 UPLOAD ERROR",
       "", "File was not saved"},
      // Another web site through the engineer's browser.
      {"GET /json-1/{} HTTP/1.0\r\n" + host + "Origin: http://elsewhere.example\r\n\r\n",
       "HTTP/1.0 403 FORBIDDEN", "", ""},
      {"GET /json-1/{} HTTP/1.0\r\n" + host + "Sec-Fetch-Site: cross-site\r\n\r\n",
       "HTTP/1.0 403 FORBIDDEN", "", ""},
      {"GET /json-1/{} HTTP/1.0\r\n" + host + "Origin: http://127.0.0.1:" + std::to_string(port) +
           "\r\n\r\n",
       "HTTP/1.0 200 OK", "Access-Control-Allow-Origin: http://127.0.0.1:" + std::to_string(port),
       "{ "},
      // A link from elsewhere still opens the pages.
      {"GET /index.html HTTP/1.0\r\n" + host + gzip + "Sec-Fetch-Site: cross-site\r\n\r\n",
       "HTTP/1.0 200 OK", "", gzipMagic},
      // A Referer naming the product prefix does not reroute the request.
      {"GET /notes.txt HTTP/1.0\r\nReferer: http://h/quillon/index.html\r\n\r\n",
       "HTTP/1.0 403 FORBIDDEN", "", ""},
      {"GE", "HTTP/1.0 500 SERVER ERROR", "", "500 Server error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    std::string reply = roundTrip(port, c.request);
    EXPECT_EQ(statusLine(reply), c.status);
    if (!c.header.empty()) {
      EXPECT_NE(reply.find(c.header + "\r\n"), std::string::npos) << reply;
    }
    EXPECT_EQ(bodyOf(reply).substr(0, c.bodyStart.size()), c.bodyStart);
    EXPECT_EQ(reply.find("Access-Control-Allow-Origin: *"), std::string::npos);
  }
}

// A head that never ends within the buffer is refused whole, not routed cut.
TEST_F(RemoteServer, OverlongHeadGetsTheServerError) {
  std::string request = "GET /json-1/{} HTTP/1.0\r\nX-Fill: " + std::string(40000, 'a');
  std::string reply = roundTrip(port, request);
  EXPECT_EQ(statusLine(reply), "HTTP/1.0 500 SERVER ERROR");
}

// A peer outside the whitelist gets the access-denied page with its own
// address at the end; a listed one is served.
TEST_F(RemoteServer, PeerOutsideTheWhitelistIsToldItsAddress) {
  std::string reply = roundTrip(port, "GET / HTTP/1.0\r\n\r\n", "127.0.0.2");
  ASSERT_EQ(statusLine(reply), "HTTP/1.0 403 FORBIDDEN");
  EXPECT_NE(reply.find("<b>Your IP address is: 127.0.0.2</b><BR/></BODY></HTML>\r\n\r\n"),
            std::string::npos);
  whitelist = "10.1.2.3 127.0.0.0/24";  // read again at the next connection
  shared->whitelistSource.store(whitelist.c_str());
  reply = roundTrip(port, "GET /index.html HTTP/1.0\r\n\r\n", "127.0.0.2");
  EXPECT_EQ(statusLine(reply), "HTTP/1.0 200 OK");
}

// A setting set by id reaches the model and the settings record; a list of
// ids answers one member each.
TEST_F(RemoteServer, JsonSetsASettingThatReachesTheRecord) {
  auto* eq = dynamic_cast<PBool*>(model().getParam(PARAM_equalizer_on));
  ASSERT_NE(eq, nullptr);
  for (int value : {1, 0, 1}) {
    const std::string id = std::to_string(PARAM_equalizer_on);
    nlohmann::json reply =
        json("{\"" + id + "\":{\"new_value\":\"" + std::to_string(value) + "\"}}");
    ASSERT_TRUE(reply.is_object()) << reply;
    EXPECT_EQ(reply[id]["value"], std::to_string(value));
    EXPECT_EQ(eq->live, value);
    EXPECT_EQ(loadSetting(instance->settings->PARAM_equalizer_on), value);
  }
  const std::string a = std::to_string(PARAM_equalizer_on), b = std::to_string(PARAM_Bypass);
  nlohmann::json list = json("{\"" + a + "\",'" + b + "'}");
  ASSERT_TRUE(list.is_object());
  EXPECT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[b].contains("value"));
  EXPECT_EQ(list[a]["enabled"], "1");
}

// The input level correction of a new instance reads 0 dB in both texts
// (its range is 1 to 40 as a gain, so the record's zero is no value of it),
// and a gain set by id reaches the record and reads back in dB.
TEST_F(RemoteServer, InputCorrectionStartsAtZeroDecibels) {
  const std::string gain = std::to_string(PARAM_INPUT1_Gain);
  const std::string balance = std::to_string(PARAM_INPUT1_Gain_Balance);
  nlohmann::json fresh = json("{\"" + gain + "\",\"" + balance + "\"}");
  ASSERT_TRUE(fresh.is_object()) << fresh;
  // "%+.1f dB" of 0 loses its sign: no signed zero.
  EXPECT_EQ(fresh[gain]["value_text"], " 0.0 dB");
  EXPECT_EQ(fresh[gain]["value"], "0");
  EXPECT_EQ(fresh[balance]["value_text"], " 0.00 dB");
  EXPECT_EQ(fresh[balance]["value"], "0");
  EXPECT_EQ(loadSetting(instance->settings->PARAM_INPUT1_Gain), 1.0f);
  EXPECT_EQ(loadSetting(instance->settings->PARAM_INPUT1_Gain_Balance), 1.0f);

  // "new_value" is the gain itself, as the settings file stores it.
  const struct {
    const char* typed;
    const char* text;
    double gain;
  } cases[] = {{"2", "+6.0 dB", 2.0}, {"10", "+20.0 dB", 10.0}, {"1", " 0.0 dB", 1.0}};
  for (const auto& c : cases) {
    nlohmann::json reply =
        json("{\"" + gain + "\":{\"new_value\":\"" + std::string(c.typed) + "\"}}");
    ASSERT_TRUE(reply.is_object()) << reply;
    EXPECT_EQ(reply[gain]["value_text"], c.text) << c.typed;
    EXPECT_NEAR(std::stod(reply[gain]["value"].get<std::string>()), 20.0 * std::log10(c.gain), 1e-3)
        << c.typed;
    EXPECT_NEAR(loadSetting(instance->settings->PARAM_INPUT1_Gain), c.gain, 1e-5) << c.typed;
  }
}

// While no instance is registered (a program starting or stopping) requests
// are still answered, and none keeps the instance table locked: the
// instance that registers next is reached by the next request.
TEST_F(RemoteServer, RequestsWithoutAnInstanceLeaveTheTableFree) {
  const std::string id = std::to_string(PARAM_equalizer_on);
  instanceTable.clearSession();
  bool tableFree = true;
  for (int i = 0; i < 2 && tableFree; ++i) {
    const std::string reply = get(port, "/json-1/{\"" + id + "\"}");
    EXPECT_EQ(statusLine(reply), "HTTP/1.0 200 OK") << reply;
    tableFree = pthread_mutex_trylock(&instanceTable.lock) == 0;
    if (tableFree) pthread_mutex_unlock(&instanceTable.lock);
    EXPECT_TRUE(tableFree) << "request " << i << " left the instance table locked";
  }
  if (!tableFree) return;  // registering would wait for the lock for ever
  instanceTable.registerSession(instance->session);
  EXPECT_TRUE(json("{\"" + id + "\"}")[id].is_object());
}

// An upload's body that comes after its head, in pieces with pauses and its
// last byte alone, is read whole before the file is looked at: the reply
// is the refusal of a body that is no preset file, not "Not all data
// arrived!".
TEST_F(RemoteServer, UploadBodyArrivingSlowlyInPiecesIsReadWhole) {
  const std::string body(100, 'x');
  const int s = connectTo(port);
  ASSERT_GE(s, 0);
  timeval t{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  sendAll(s, "POST /upload-1/preset.qls HTTP/1.0\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sendAll(s, body.substr(0, 60));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sendAll(s, body.substr(60, 39));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sendAll(s, body.substr(99));
  const std::string reply = readAll(s);
  close(s);
  EXPECT_EQ(reply.find("Not all data arrived!"), std::string::npos) << reply;
  EXPECT_NE(reply.find("File was not saved"), std::string::npos) << reply;
}

// The request language's errors, as members of a reply that stays JSON.
TEST_F(RemoteServer, JsonErrorsAreMembersOfAValidReply) {
  const std::string id = std::to_string(PARAM_equalizer_on);
  std::string raw;
  json("{}", &raw);
  EXPECT_EQ(bodyOf(raw), "{  }");
  struct Case {
    std::string request;
    std::vector<std::pair<std::string, std::string>> members;
  };
  const std::vector<Case> cases = {
      {"{{{{{{{{",
       {{"error 0", "ERROR_TOO_MANY_OPENING_BRACKETS"},
        {"error 1", "ERROR_NOT_ALL_BRACKETS_MATCHED"}}},
      {"{\"" + id + "\"}}", {{"error 0", "ERROR_TOO_MANY_CLOSING_BRACKETS"}}},
      {"{,}", {{"error 0", "ERROR_NO_ID_SENT"}, {"error 1", "ERROR_NOT_ALL_BRACKETS_MATCHED"}}},
      {"{\"1::",
       {{"error 0", "ERROR_REACHED_END_WITHOUT_CLOSING_QUOTE"},
        {"error 1", "ERROR_NOT_ALL_BRACKETS_MATCHED"}}},
      {"{\"" + id + "\"::",
       {{"error 0", "ERROR_SEMICOLON_FOUND_WITHOUT_KEY"},
        {"error 1", "ERROR_NOT_ALL_BRACKETS_MATCHED"}}},
      {"{\"" + id + "\"", {{"error 0", "ERROR_NOT_ALL_BRACKETS_MATCHED"}}},
      {"{\"" + std::to_string(OUTPUT_GONIO1) + "\"}",
       {{std::to_string(OUTPUT_GONIO1), "ERROR_UNSUPPORTED_PARAMETER_TYPE: TYPE_GONIO"}}},
      {"{\"1048000\"}", {{"1048000", "ERROR_UNKNOWN_ID"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    nlohmann::json reply = json(c.request, &raw);
    ASSERT_TRUE(reply.is_object()) << raw;
    for (const auto& [key, value] : c.members) EXPECT_EQ(reply[key], value) << raw;
  }
  // An unknown key: the item is still answered, then the error names it.
  nlohmann::json reply = json("{\"" + id + "\":{\"colour\":\"red\"}}", &raw);
  ASSERT_TRUE(reply.is_object()) << raw;
  EXPECT_TRUE(reply[id].contains("value"));
  EXPECT_EQ(reply["error 0"]["UNKNOWN_KEY_RECEIVED"], "colour");
}

// Warnings and questions carry no value and no JSON record: "/json" names
// their kind as one it does not take, whether the notice is shown in the
// view or not, and a value sent for one neither presses a button nor hides
// it (the notices are answered through their widget records).
TEST_F(RemoteServer, JsonAnswersNoticesAsKindsItDoesNotTake) {
  struct Case {
    int32_t id;
    const char* kind;
    const char* press;  // a value that would press one of its buttons
  };
  const Case cases[] = {
      {PARAM_WARNING_BS412AC, "TYPE_WARNING", "4"},       // Close
      {ID_WARNMINI_NEWVERSION, "TYPE_WARNINGMINI", "0"},  // the default press
      {PARAM_WARNING_MBBANDS, "TYPE_QUESTION", "3"},      // "Yes"
  };
  constexpr int32_t kRemoteView = 10;
  auto expected = [](const Case& c) {
    return std::string("ERROR_UNSUPPORTED_PARAMETER_TYPE: ") + c.kind;
  };
  std::string list;
  for (const Case& c : cases) {
    Parameter* notice = model().getParam(c.id);
    ASSERT_NE(notice, nullptr) << c.id;
    ASSERT_EQ(Parameter::kindName(notice->kind), std::string(c.kind));
    list += (list.empty() ? "\"" : ",\"") + std::to_string(c.id) + "\"";
  }
  std::string raw;
  for (const bool shown : {false, true}) {
    for (const Case& c : cases) model().getParam(c.id)->setVisibleInView(kRemoteView, shown);
    nlohmann::json reply = json("{" + list + "}", &raw);
    ASSERT_TRUE(reply.is_object()) << raw;
    for (const Case& c : cases) EXPECT_EQ(reply[std::to_string(c.id)], expected(c)) << raw;
  }
  for (const Case& c : cases) {
    const std::string id = std::to_string(c.id);
    nlohmann::json reply = json("{\"" + id + "\":{\"new_value\":\"" + c.press + "\"}}", &raw);
    ASSERT_TRUE(reply.is_object()) << raw;
    EXPECT_EQ(reply[id], expected(c)) << raw;
    EXPECT_TRUE(model().getParam(c.id)->visible.test(kRemoteView)) << id;
    model().getParam(c.id)->setVisibleInView(kAllViews, false);
  }
}

// Number settings (registered without a kind of their own) are read and set
// through "/json" like switches: they once carried the buffer display's kind
// and every one was refused as unsupported.
TEST_F(RemoteServer, JsonReadsAndSetsNumberSettings) {
  const std::string floatId = std::to_string(PARAM_NCME_BASS_ReleaseMultiplier);
  const std::string intId = std::to_string(PARAM_NCME_BASS_rms_size);
  std::string raw;
  nlohmann::json reply = json("{\"" + floatId + "\",\"" + intId + "\"}", &raw);
  ASSERT_TRUE(reply.is_object()) << raw;
  ASSERT_TRUE(reply[floatId].is_object()) << raw;
  ASSERT_TRUE(reply[intId].is_object()) << raw;
  EXPECT_TRUE(reply[floatId].contains("value")) << raw;
  const std::string before = reply[intId]["value"];
  const std::string wanted = before == "12" ? "13" : "12";
  json("{\"" + intId + "\":{\"new_value\":\"" + wanted + "\"}}", &raw);
  reply = json("{\"" + intId + "\"}", &raw);
  ASSERT_TRUE(reply.is_object()) << raw;
  EXPECT_EQ(reply[intId]["value"], wanted) << raw;
  json("{\"" + intId + "\":{\"new_value\":\"" + before + "\"}}", &raw);
}

// With user management on the remote-control view sees nothing without
// the token; with it, values; the next request without it is refused again.
TEST_F(RemoteServer, JsonTokenOpensOneRequestOnly) {
  auto* token = dynamic_cast<PString*>(model().getParam(PARAM_PASSWORD_JSON_TOKEN));
  ASSERT_TRUE(token);
  loadJsonToken(1, "abc123");
  const std::string id = std::to_string(PARAM_equalizer_on);
  auto ask = [&](const std::string& session) {
    std::string reply = get(port, "/json" + session + "/{\"" + id + "\"}");
    return nlohmann::json::parse(bodyOf(reply), nullptr, false);
  };
  EXPECT_EQ(ask("-1")[id], "parameter not visible");
  EXPECT_TRUE(ask("-1.abc123")[id].contains("value"));
  EXPECT_EQ(ask("-1")[id], "parameter not visible");
  EXPECT_EQ(ask("-1.wrong")[id], "parameter not visible");
  // A token remembered from an earlier check no longer opens once the
  // stored token changed.
  EXPECT_TRUE(ask("-1.abc123")[id].contains("value"));
  token->setText("other");
  EXPECT_EQ(ask("-1.abc123")[id], "parameter not visible");
  EXPECT_TRUE(ask("-1.other")[id].contains("value"));
  std::string unclosed = get(port, "/json-1.abc123");
  EXPECT_NE(unclosed.find("token opened but not closed"), std::string::npos);
  EXPECT_EQ(unclosed.find("abc123\""), std::string::npos);
  // Without the token a widget update of the remote-control view changes
  // nothing it may not see.
  auto* eq = dynamic_cast<PBool*>(model().getParam(PARAM_equalizer_on));
  const uint8_t before = eq->live;
  get(port, "/update-1/" + hexWord(PARAM_equalizer_on) + "," + (before ? "0" : "1") + "/");
  EXPECT_EQ(eq->live, before);
  loadJsonToken(0, "");
}

// Requests with a token log the view in and out again each time: what
// changed between two of them, in a setting another item's state follows
// or in an item's own category, shows in the next reply all the same.
TEST_F(RemoteServer, ChangesBetweenTokenRequestsShowInTheNextReply) {
  // The rotator is enabled while the phase effects are on.
  auto* phase = dynamic_cast<PBool*>(model().getParam(PARAM_AllPhase_Enabled));
  Parameter* rotator = model().getParam(PARAM_PhaseRotator_Enabled);
  Parameter* eq = model().getParam(PARAM_equalizer_on);
  ASSERT_TRUE(phase && rotator && eq);
  loadJsonToken(1, "abc123");
  const uint8_t phaseBefore = phase->live;
  const uint32_t category = eq->visibilityMask;
  const std::string r = std::to_string(PARAM_PhaseRotator_Enabled);
  const std::string e = std::to_string(PARAM_equalizer_on);
  auto ask = [&](const std::string& session) {
    std::string reply = get(port, "/json" + session + "/{\"" + r + "\",\"" + e + "\"}");
    return nlohmann::json::parse(bodyOf(reply), nullptr, false);
  };
  // Bit 7 is a category no account's rights reach.
  struct Step {
    uint8_t phaseOn;
    uint32_t eqCategory;
    const char* rotatorEnabled;
    bool eqShown;
  };
  const Step steps[] = {
      {1, category, "1", true}, {0, category, "0", true}, {0, category, "0", true},
      {1, category, "1", true}, {1, 1u << 7, "1", false}, {0, 1u << 7, "0", false},
      {0, category, "0", true}, {1, category, "1", true},
  };
  for (const Step& step : steps) {
    phase->setValue(step.phaseOn);
    eq->setCategoryMask(step.eqCategory);
    nlohmann::json reply = ask("-1.abc123");
    ASSERT_TRUE(reply[r].is_object()) << reply.dump();
    EXPECT_EQ(reply[r]["enabled"], step.rotatorEnabled) << int(step.phaseOn);
    EXPECT_EQ(reply[e].is_object(), step.eqShown) << reply.dump();
    if (!step.eqShown) {
      EXPECT_EQ(reply[e], "parameter not visible");
    }
    // Logged out again in between.
    EXPECT_EQ(ask("-1")[r], "parameter not visible");
  }
  phase->setValue(phaseBefore);
  eq->setCategoryMask(category);
  loadJsonToken(0, "");
}

// A log-in of the remote-control view made by one request lasts for that
// request only: turning the accounts on from a script logs the script's
// view in as the administrator, and its next request sees nothing again.
TEST_F(RemoteServer, RemoteControlLogInEndsWithItsRequest) {
  // The digest a client sends for a typed password (any text serves here).
  const std::string digest = "5fe4e58c43a7e7c4381c06d6bd515755967610801c51b5b16265831959d06630";
  const std::string id = std::to_string(PARAM_equalizer_on);
  auto set = [&](int32_t item, const std::string& value) {
    return "\"" + std::to_string(item) + "\":{\"new_value\":\"" + value + "\"}";
  };
  json("{" + set(NOSAVEPARAM_PASSWORD_PROTECTIONON_ANY, "1") + "," +
       set(NOSAVEPARAM_PASSWORD_STRING_0, digest) + "," +
       set(NOSAVEPARAM_PASSWORD2_STRING_0, digest) + "," +
       set(NOSAVEPARAM_PASSWORD2_0 + kRemoteControlView, digest) + "}");
  std::string raw;
  nlohmann::json applied =
      json("{" + set(NOSAVEPARAM_PASSWORD_ACTIVATE, "1") + ",\"" + id + "\"}", &raw);
  auto* protection = dynamic_cast<PBool*>(model().getParam(PARAM_PASSWORD_PROTECTIONON_ANY));
  ASSERT_NE(protection, nullptr);
  EXPECT_EQ(protection->live, 1) << raw;
  // Within the applying request the view had the administrator's rights.
  EXPECT_TRUE(applied[id].contains("value")) << raw;
  EXPECT_EQ(json("{\"" + id + "\"}")[id], "parameter not visible");
  EXPECT_EQ(json("{\"" + id + "\"}")[id], "parameter not visible");
  protection->setValue(0);
  if (auto* stored = dynamic_cast<PString*>(model().getParam(PARAM_PASSWORD_STRING_0)))
    stored->setText("");
  instance->access->commitLoadedAccounts();
  EXPECT_TRUE(json("{\"" + id + "\"}")[id].contains("value"));
}

// Repeated wrong tokens from one address stop being checked for a while.
TEST_F(RemoteServer, FailedTokensLockTheAddressOut) {
  LoginGuard guard;
  const uint32_t a = 0x7F000001u, b = 0x7F000002u;
  for (int i = 0; i < 4; ++i) guard.failed(a);
  EXPECT_FALSE(guard.blocked(a));
  guard.failed(a);
  EXPECT_TRUE(guard.blocked(a));
  EXPECT_FALSE(guard.blocked(b));
}

int64_t guardNowMs = 1000000;
int64_t guardClock() { return guardNowMs; }

// Failures count within a minute of the first: four, then one more past
// the minute, block nothing; a block lasts a minute. At most two password
// hashes run at once: a third waits for one to end.
TEST_F(RemoteServer, LoginGuardCountsAMinuteAndHashesTwoAtOnce) {
  LoginGuard guard;
  guard.setClock(guardClock);
  const uint32_t a = 0x7F000002u;
  for (int i = 0; i < 4; ++i) guard.failed(a);
  guardNowMs += 61000;
  guard.failed(a);
  EXPECT_FALSE(guard.blocked(a));
  for (int i = 0; i < 4; ++i) guard.failed(a);
  EXPECT_TRUE(guard.blocked(a));
  guardNowMs += 59000;
  EXPECT_TRUE(guard.blocked(a));
  guardNowMs += 1000;
  EXPECT_FALSE(guard.blocked(a));

  guard.beginHash();
  guard.beginHash();
  std::atomic<bool> third{false};
  std::thread waiting([&] {
    guard.beginHash();
    third = true;
    guard.endHash();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(third.load());
  guard.endHash();
  waiting.join();
  EXPECT_TRUE(third.load());
  guard.endHash();
}

// "/objects.js": the constants, the session, the widget table.
TEST_F(RemoteServer, ObjectsScriptCarriesSessionAndWidgetTable) {
  std::string reply = get(port, "/objects.js");
  ASSERT_EQ(statusLine(reply), "HTTP/1.0 200 OK");
  std::string body = bodyOf(reply);
  EXPECT_EQ(body.rfind("let WEBSOCKETS_SUPPORTED = true;\n", 0), 0u);
  EXPECT_EQ(body.back(), '\n');
  size_t g = body.find("const GUI_INDEX = \"");
  ASSERT_NE(g, std::string::npos);
  const long session = std::strtol(body.c_str() + g + 19, nullptr, 10);
  EXPECT_GE(session, 1);
  EXPECT_NE(body.find("T[" + std::to_string(OUTPUT_GONIO1) + "]=16;"), std::string::npos);
  // The page keeps its session when it sends it back.
  std::string again = bodyOf(get(port, "/objects.js?" + std::to_string(session)));
  EXPECT_NE(again.find("const GUI_INDEX = \"" + std::to_string(session) + "\";"),
            std::string::npos);
  // And may use it for its requests.
  EXPECT_EQ(statusLine(get(port, "/json" + std::to_string(session) + "/{}")), "HTTP/1.0 200 OK");
}

// Under a flood of new pages a newcomer's slot lasts its grace time: the
// flooders' addresses, which asked for slots more often, give up theirs
// (the newest of those that asked most) and never take the newcomer's; an
// address that logged in before takes an unknown one's. Past the grace the
// slot goes as before.
TEST_F(RemoteServer, NewPageKeepsItsSlotThroughAFlood) {
  InstanceSession* session = instance->session;
  auto from = [&](uint32_t address) { return server->allocateSession(0, session, address); };
  // Four flooding addresses take every slot and ask on.
  for (int round = 0; round < 5; ++round)
    for (uint32_t f = 1; f <= 4; ++f) from(0x0B000000u + f);
  const int32_t newcomer = from(0x0C000001u);
  ASSERT_GE(newcomer, 1);
  const int32_t view = server->sessionView(newcomer);
  for (int round = 0; round < 50; ++round)
    for (uint32_t f = 1; f <= 4; ++f) from(0x0B000000u + f);
  EXPECT_EQ(server->sessionView(newcomer), view);
  // A second newcomer takes a flooder's slot, not the first one's; so do
  // pages of fresh addresses asking once each.
  const int32_t second = from(0x0C000002u);
  ASSERT_GE(second, 1);
  EXPECT_NE(server->sessionView(second), view);
  for (uint32_t a = 0; a < 100; ++a) from(0x0D000000u + a);
  EXPECT_EQ(server->sessionView(newcomer), view);
  EXPECT_GE(server->sessionView(second), 1);
  // Every slot now held by pages that asked once: a page that asks as
  // seldom is told to come back, an administrator's address is not.
  EXPECT_EQ(from(0x0C000003u), -3);
  server->logins().known().add(0x0C000004u);
  const int32_t admin = from(0x0C000004u);
  EXPECT_GE(admin, 1);
  EXPECT_EQ(from(0x0C000003u), -3);
  // Past the grace, with the page no longer asking, its slot goes.
  limits.sessionGraceMs = 300;
  server.reset();
  startServer();
  const int32_t idle = from(0x0C000001u);
  ASSERT_GE(idle, 1);
  for (uint32_t a = 0; a < 7; ++a) from(0x0F000000u + a);
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * limits.sessionGraceMs));
  from(0x0F000100u);
  EXPECT_EQ(server->sessionView(idle), -1);
}

// Eight slots: the ninth page takes over the oldest, ids never repeat.
TEST_F(RemoteServer, NinthSessionTakesTheOldestSlot) {
  std::vector<int32_t> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(server->allocateSession(0));
  for (int i = 0; i < 9; ++i)
    for (int j = i + 1; j < 9; ++j) EXPECT_NE(ids[i], ids[j]);
  EXPECT_EQ(server->lookupSession(ids[0]), -1);  // taken over
  EXPECT_EQ(server->lookupSession(ids[8]), 1);   // slot 0, view 1
  EXPECT_EQ(server->lookupSession(ids[1]), 2);
  EXPECT_EQ(server->lookupSession(-1), kRemoteControlView);
  // The oldest is the slot used longest ago, whichever it is: every page
  // but view 2's asks again, and the next page takes view 2.
  for (int i = 2; i <= 8; ++i) EXPECT_GE(server->lookupSession(ids[i]), 1);
  const int32_t next = server->allocateSession(0);
  EXPECT_EQ(server->lookupSession(next), 2);
  EXPECT_EQ(server->lookupSession(ids[1]), -1);
  for (int i = 2; i <= 8; ++i) EXPECT_GE(server->lookupSession(ids[i]), 1);
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

using namespace remote_test;

std::vector<uint16_t> words(const std::string& body) {
  std::vector<uint16_t> w(body.size() / 2);
  for (size_t i = 0; i < w.size(); ++i)
    w[i] = static_cast<uint16_t>(static_cast<uint8_t>(body[2 * i]) |
                                 (static_cast<uint8_t>(body[2 * i + 1]) << 8));
  return w;
}

// A browser view's change, sent as the client sends a switch (the id, then
// the value), is in the settings record the processing reads when the
// request has been answered.
TEST_F(RemoteServer, BrowserChangeReachesTheSettingsRecord) {
  auto* eq = dynamic_cast<PBool*>(model().getParam(PARAM_equalizer_on));
  ASSERT_NE(eq, nullptr);
  const int32_t session = server->allocateSession(0);
  ASSERT_GE(server->lookupSession(session), 1);
  const std::string path = "/update" + std::to_string(session) + "/" + hexWord(PARAM_equalizer_on);
  for (int value : {1, 0, 1}) {
    ASSERT_EQ(statusLine(get(port, path + "," + std::to_string(value) + "/")), "HTTP/1.0 200 OK");
    EXPECT_EQ(eq->live, value);
    EXPECT_EQ(loadSetting(instance->settings->PARAM_equalizer_on), value);
  }
}

// The widget protocol: a full record on request, nothing while nothing
// changed, the value again after a change from another view.
TEST_F(RemoteServer, WidgetRecordsFollowChanges) {
  auto* eq = dynamic_cast<PBool*>(model().getParam(PARAM_equalizer_on));
  ASSERT_NE(eq, nullptr);
  eq->setValue(1);
  const int32_t session = server->allocateSession(0);
  const int32_t view = server->lookupSession(session);
  ASSERT_GE(view, 1);
  const std::string path = "/update" + std::to_string(session) + "/";
  const uint32_t id = PARAM_equalizer_on;

  std::string reply = get(port, path + hexWord(id | (1u << 20)) + "/");
  ASSERT_EQ(statusLine(reply), "HTTP/1.0 200 OK");
  EXPECT_NE(reply.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  std::vector<uint16_t> w = words(bodyOf(reply));
  ASSERT_GE(w.size(), 7u);
  EXPECT_EQ(w[0], static_cast<uint16_t>(eq->widgetKind()));
  EXPECT_EQ(w[3] | (w[4] << 16), id);
  const uint16_t state = w[5];
  EXPECT_EQ(state & (8 | 32 | 4), 8 | 32 | 4) << state;  // refresh, name, shown
  const uint32_t after = w[1] | (w[2] << 16);
  ASSERT_EQ(w.size(), 6 + after + 1);
  EXPECT_EQ(w.back(), 9999);
  // Help word, the switch's one extra word, then the name.
  const std::string name = eq->name();
  size_t p = 6;
  EXPECT_EQ(w[p++], 0);
  ++p;
  ASSERT_EQ(w[p++], name.size());
  std::string decoded;
  for (size_t i = 0; i < (name.size() + 1) / 2; ++i) {
    decoded += static_cast<char>(w[p] >> 8);
    decoded += static_cast<char>(w[p++] & 0xFF);
  }
  EXPECT_EQ(decoded.substr(0, name.size()), name);
  EXPECT_EQ(w[p++], 1);  // the value
  EXPECT_EQ(p, w.size() - 1);

  // Nothing changed: no record at all.
  EXPECT_EQ(bodyOf(get(port, path + hexWord(id) + "/")), "");
  // A change from the remote-control view reaches this view once.
  json("{\"" + std::to_string(id) + "\":{\"new_value\":\"0\"}}");
  w = words(bodyOf(get(port, path + hexWord(id) + "/")));
  ASSERT_GE(w.size(), 8u);
  EXPECT_EQ(w[6], 0);  // the new value
  EXPECT_EQ(w.back(), 9999);
  EXPECT_EQ(bodyOf(get(port, path + hexWord(id) + "/")), "");
  // A value sent by the page is applied as its change.
  get(port, path + hexWord(id) + ",1/");
  EXPECT_EQ(eq->live, 1);
  // An unknown id: the UNKNOWN record.
  w = words(bodyOf(get(port, path + "FFFFF/")));
  const std::vector<uint16_t> unknown = {38, 0, 0, 0xFFFF, 15, 0, 9999};
  EXPECT_EQ(w, unknown);
}

// The in-process entries the benches measure give the bytes a client gets
// over the network: "/json" members and errors, "/update" full refresh,
// and nothing for unchanged widgets.
TEST_F(RemoteServer, RequestsServedOnTheCallingThreadAnswerAsOverTheNetwork) {
  const int32_t ids[] = {PARAM_equalizer_on, PARAM_AllPhase_Enabled};
  std::string members = "{";
  std::string records = "/";
  for (int32_t id : ids) {
    members += "\"" + std::to_string(id) + "\",";
    records += hexWord(uint32_t(id) | (1u << 20)) + "/";
  }
  members += "\"1048575\"}";  // an unknown id: an error member
  const int32_t session = server->allocateSession(0);
  const int32_t view = server->lookupSession(session);
  ASSERT_GE(view, 1);
  const std::string update = "/update" + std::to_string(session);

  ServerWorker local(server.get(), kWorkerCount);
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  auto serveHere = [&](std::string path) {
    local.serveMessage(path.data(), ends[0]);
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = recv(ends[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;)
      reply.append(buf, size_t(n));
    return reply;
  };
  auto handlerHere = [&](std::string text, int32_t v, bool isUpdate) {
    InstanceSession* held = getInstanceModel(0);
    EXPECT_NE(held, nullptr);
    if (held == nullptr) return std::string();
    model().updateModel(held, v);
    local.runHandler(held, text.data(), v, isUpdate);
    std::string reply(local.pendingReply());
    releaseInstanceModel();
    return reply;
  };

  const std::string json = bodyOf(get(port, "/json-1/" + members));
  ASSERT_NE(json.find("\"enabled\""), std::string::npos) << json;
  ASSERT_NE(json.find("ERROR_UNKNOWN_ID"), std::string::npos) << json;
  EXPECT_EQ(serveHere("/json-1/" + members), json);
  EXPECT_EQ(handlerHere("/" + members, kRemoteControlView, false), json);

  const std::string full = bodyOf(get(port, update + records));
  ASSERT_GT(full.size(), 2 * 7 * std::size(ids));
  EXPECT_EQ(serveHere(update + records), full);
  EXPECT_EQ(handlerHere(records, view, true), full);
  std::string unchanged = "/";
  for (int32_t id : ids) unchanged += hexWord(uint32_t(id)) + "/";
  EXPECT_EQ(handlerHere(unchanged, view, true), "");
  EXPECT_EQ(serveHere(update + unchanged), "");
  EXPECT_EQ(bodyOf(get(port, update + unchanged)), "");
  close(ends[0]);
  close(ends[1]);
}

// The visibility pass skips its work while the model stands still: a change
// from each kind of producer still reaches the next "/json" and, once, the
// next "/update" of another view.
TEST_F(RemoteServer, ChangesFromEveryProducerReachTheNextRequests) {
  auto* phase = dynamic_cast<PBool*>(model().getParam(PARAM_AllPhase_Enabled));
  auto* hearItem = dynamic_cast<PBool*>(model().getParam(PARAM_GUI_enable_hear_and_difference));
  ASSERT_TRUE(phase && hearItem && instance->devices);
  const uint8_t phaseBefore = phase->live;
  const uint8_t hearBefore = hearItem->live;
  auto hear = [&](uint8_t on) {
    // What the value pass stores from the switch, which the rules read.
    hearItem->setValue(on);
    storeSetting(instance->settings->PARAM_GUI_enable_hear_and_difference, on);
  };
  struct Row {
    const char* producer;
    std::function<void()> change;
    int32_t item;
    bool enabled;
  };
  const Row rows[] = {
      {"setting from another view", [&] { phase->setValue(1); }, PARAM_PhaseRotator_Enabled, true},
      {"setting from another view off", [&] { phase->setValue(0); }, PARAM_PhaseRotator_Enabled,
       false},
      {"record field", [&] { hear(1); }, PARAM_BassBoost_Hear, true},
      {"record field off", [&] { hear(0); }, PARAM_BassBoost_Hear, false},
      {"device state", [&] { instance->devices->setState(PassState::RateByHost, 0, 1); },
       PARAM_INPUT_SampleRate, false},
      {"device state off", [&] { instance->devices->setState(PassState::RateByHost, 0, 0); },
       PARAM_INPUT_SampleRate, true},
  };
  const int32_t session = server->allocateSession(0);
  const std::string update = "/update" + std::to_string(session) + "/";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.producer);
    const std::string id = std::to_string(row.item);
    const std::string word = hexWord(static_cast<uint32_t>(row.item)) + "/";
    // Two quiet requests first: the model stands still, the view has seen
    // everything.
    for (int i = 0; i < 2; ++i) {
      json("{\"" + id + "\"}");
      get(port, update + word);
    }
    row.change();
    nlohmann::json reply = json("{\"" + id + "\"}");
    ASSERT_TRUE(reply[id].is_object()) << reply.dump();
    EXPECT_EQ(reply[id]["enabled"], row.enabled ? "1" : "0");
    std::vector<uint16_t> w = words(bodyOf(get(port, update + word)));
    ASSERT_GE(w.size(), 7u);
    EXPECT_EQ(w[3] | (w[4] << 16), static_cast<uint32_t>(row.item));
    EXPECT_EQ((w[5] & 2) != 0, row.enabled) << w[5];
    EXPECT_EQ(bodyOf(get(port, update + word)), "");
  }
  phase->setValue(phaseBefore);
  hear(hearBefore);
}

// A help request fills the help box with the item's name and help text and
// shows it in the asking view; a full record says whether there is a text.
TEST_F(RemoteServer, HelpRequestFillsTheHelpBox) {
  auto* box = dynamic_cast<PWarningBase*>(model().getParam(ID_QlHelpBox));
  ASSERT_NE(box, nullptr);
  const int32_t session = server->allocateSession(0);
  const int32_t view = server->lookupSession(session);
  const std::string path = "/update" + std::to_string(session) + "/";
  // The first line: the list always shows at least one.
  const int32_t scheduleTime = NOSAVEPARAM_PollQlsTimeScheduleTime_0;
  ASSERT_NE(model().getParam(scheduleTime), nullptr);
  box->setVisibleInView(view, false);
  get(port, path + hexWord(static_cast<uint32_t>(scheduleTime) | (1u << 21)) + "/");
  EXPECT_EQ(box->title, "Time");  // the entry's shown name
  EXPECT_EQ(box->message, "Time schedule (example times: 'mon 10:30', '22:45', 'sat sun 12:00')");
  EXPECT_TRUE(box->visible.test(view));
  EXPECT_FALSE(box->visible.test(view == 1 ? 2 : 1));

  // The FM levels, the signal choices and every MPX-over-IP destination
  // row: the text of each, from the first and the last of a family.
  const struct {
    int32_t id;
    const char* part;
  } helped[] = {{PARAM_FM_PilotVolume, "19 kHz stereo pilot"},
                {PARAM_FM_RdsVolume, "4 % is 3 kHz"},
                {PARAM_FM_PreemphasisTime, "75 µs in the Americas"},
                {PARAM_DSO_WinampOutput, "What the HD output carries"},
                {PARAM_QualityLatency_BlockSize_LQLL, "monitoring output"},
                {PARAM_TSLX_Decoder_Port_RistMode_0, "Simple profile"},
                {PARAM_TSLX_Decoder_Port_RistMode_0 + 99, "Simple profile"},
                {PARAM_TSLX_Interface_0 + 99, "\"Automatic\""}};
  for (const auto& h : helped) {
    ASSERT_NE(model().getParam(h.id), nullptr) << h.id;
    get(port, path + hexWord(static_cast<uint32_t>(h.id) | (1u << 21)) + "/");
    EXPECT_EQ(box->title, model().getParam(h.id)->name()) << h.id;
    EXPECT_NE(box->message.find(h.part), std::string::npos) << h.id << ": " << box->message;
  }
  EXPECT_EQ(helpText(PARAM_TSLX_Interface_0 + 100), std::string()) << "past the last row";

  // An item without a help text: its name and an empty text.
  get(port, path + hexWord(PARAM_equalizer_on | (1u << 21)) + "/");
  EXPECT_EQ(box->title, model().getParam(PARAM_equalizer_on)->name());
  EXPECT_EQ(box->message, "");
  box->setVisibleInView(view, false);

  // The full record's help word (the word after the six head words).
  Parameter* item = model().getParam(scheduleTime);
  item->setVisibleInView(view, true);
  const std::vector<uint16_t> w = words(
      bodyOf(get(port, path + hexWord(static_cast<uint32_t>(scheduleTime) | (1u << 20)) + "/")));
  ASSERT_GE(w.size(), 8u);
  ASSERT_EQ(w[5] & 8, 8) << "not a full record: state " << w[5];
  EXPECT_EQ(w[6], 1);
}

// A parameter with sub-values (say the bands of a display) reports which
// changed through the record's sub-result slots, and one with a second
// trigger asks for a record by itself.
class SubValueSwitch : public PBool {
 public:
  SubValueSwitch(Model* model, int32_t id)
      : PBool(model, ~0u, ~0u, id, 0, 0, "SubVal", nullptr, nullptr, "Sub-value switch", 0) {}
  int applyRemoteValue(RemoteRequest*, const int32_t*, int32_t, RecordContext* context) override {
    const int32_t slot = reportSlot;
    if (slot >= 0) context->subResults[slot][0] = 3;
    return 0;
  }
  void appendChangedValue(RemoteRequest*, RecordContext*, int16_t* out, int32_t* pos) override {
    out[(*pos)++] = 555;  // the sub-values' words
  }
  bool viewFlag2(int32_t view) override { return view == triggerView; }
  // Set by the test, read by a server worker.
  std::atomic<int32_t> reportSlot{-1};
  std::atomic<int32_t> triggerView{-1};
};

TEST_F(RemoteServer, SubValuesAndSecondTriggerWriteARecord) {
  int32_t id = 100000;
  while (model().getParam(id) != nullptr) --id;
  auto* p = new SubValueSwitch(&model(), id);
  model().addItem(p, model().count());
  ASSERT_EQ(model().getParam(id), p);
  const int32_t session = server->allocateSession(0);
  const int32_t view = server->lookupSession(session);
  p->setVisibleInView(view, true);
  const std::string path = "/update" + std::to_string(session) + "/";
  const uint32_t first = static_cast<uint32_t>(id);
  get(port, path + hexWord(first | (1u << 20)) + "/");  // the page's first request
  ASSERT_TRUE(p->isActiveInView(view));
  ASSERT_EQ(bodyOf(get(port, path + hexWord(first) + "/")), "");

  // {slot the parameter reports, sub-values the client asks for, record?}
  struct Case {
    int32_t slot;
    uint32_t asked;
    bool record;
  };
  const Case cases[] = {
      {-1, 4, false},                              // nothing reported
      {0, 0, false},                               // reported, but the client asks for no sub-value
      {1, 1, false},                               // reported beyond the sub-values asked for
      {1, 2, true},   {3, 4, true}, {3, 9, true},  // more than four asked: four
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << ", asked " << c.asked);
    p->reportSlot = c.slot;
    const std::vector<uint16_t> w =
        words(bodyOf(get(port, path + hexWord(first | (c.asked << 22)) + "/")));
    if (!c.record) {
      EXPECT_TRUE(w.empty());
      continue;
    }
    ASSERT_EQ(w.size(), 8u);
    EXPECT_EQ(w[1] | (w[2] << 16), 1u);
    EXPECT_EQ(static_cast<int32_t>(w[3] | (w[4] << 16)), id);
    EXPECT_EQ(w[5] & 7, 7);  // active, enabled, shown
    EXPECT_EQ(w[6], 555);
    EXPECT_EQ(w[7], 9999);
  }
  // The second trigger writes the record's head without a value, for its
  // own view only.
  p->reportSlot = -1;
  p->triggerView = view;
  std::vector<uint16_t> w = words(bodyOf(get(port, path + hexWord(first) + "/")));
  ASSERT_EQ(w.size(), 7u);
  EXPECT_EQ(w[1] | (w[2] << 16), 0u);
  EXPECT_EQ(static_cast<int32_t>(w[3] | (w[4] << 16)), id);
  EXPECT_EQ(w[6], 9999);
  p->triggerView = view + 1;
  EXPECT_EQ(bodyOf(get(port, path + hexWord(first) + "/")), "");
  p->triggerView = -1;
  p->setVisibleInView(view, false);
}

// Forty clients at once, some over HTTP and some over a WebSocket (which
// holds its worker, so fewer than ten), each setting its own switch many
// times through "/json": every reply is its own, no update is lost, and the
// last value reaches each other view's next "/update" once.
TEST_F(RemoteServer, ConcurrentClientsGetTheirOwnReplies) {
  // The view's WebSocket waits unread while the clients run: no ping may
  // close it meanwhile.
  limits.pingAfterMs = 600000;
  startServer();
  std::atomic<bool> running{true};
  // Blocks are processed meanwhile: the pacing semaphores are posted.
  std::thread blocks([&] {
    while (running) {
      shared->postViews();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  // Stopped however the test ends (a failed assertion returns early).
  struct StopBlocks {
    std::atomic<bool>& running;
    std::thread& blocks;
    ~StopBlocks() {
      running = false;
      blocks.join();
    }
  } stopBlocks{running, blocks};
  // Forty switches that keep what a user sets (no rule of the passes
  // overrides them), so each client's reply can be checked.
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < model().count() && ids.size() < 40; ++i) {
    Parameter* p = model().at(i);
    auto* b = dynamic_cast<PBool*>(p);
    if (b == nullptr || p->id <= 0 || model().getParam(p->id) != p || !p->editableInView(10) ||
        !p->visible.test(10) || !p->isActiveInView(10) || p->guarded || b->style == 2)
      continue;
    const std::string id = std::to_string(p->id);
    bool keeps = true;
    for (int v : {1, 0}) {
      json("{\"" + id + "\":{\"new_value\":\"" + std::to_string(v) + "\"}}");
      keeps = keeps && b->live == v;
    }
    if (keeps) ids.push_back(p->id);
  }
  ASSERT_EQ(ids.size(), 40u);

  // Two browser views, one read over HTTP and one over a WebSocket; each
  // takes its full records first, so only later changes are pending.
  const int32_t httpSession = server->allocateSession(0);
  const int32_t socketSession = server->allocateSession(0);
  const std::string httpPath = "/update" + std::to_string(httpSession) + "/";
  const std::string socketPath = "/update" + std::to_string(socketSession) + "/";
  const int viewSocket = openWebSocket(port);
  ASSERT_GE(viewSocket, 0);
  auto socketUpdate = [&](const std::string& path) {
    sendAll(viewSocket, clientFrame(1, path));
    auto [first, payload] = readReplyFrame(viewSocket);
    EXPECT_EQ(first, 0x82);
    EXPECT_EQ(payload.substr(0, 2), std::string("\0\0", 2));  // status 0
    return payload.size() >= 2 ? payload.substr(2) : std::string();
  };
  for (int32_t id : ids) {
    const std::string full = hexWord(static_cast<uint32_t>(id) | (1u << 20)) + "/";
    get(port, httpPath + full);
    socketUpdate(socketPath + full);
  }

  // The round count can be raised from the environment; the default keeps
  // the test within a minute under the sanitizers on a loaded machine.
  int rounds = 20;
  if (const char* text = std::getenv("QL_REMOTE_ROUNDS")) rounds = std::max(1, std::atoi(text));
  constexpr int kWebSocketClients = 4;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 40; ++c) {
    clients.emplace_back([&, c] {
      const std::string id = std::to_string(ids[c]);
      const int socket = c < kWebSocketClients ? openWebSocket(port) : -1;
      if (c < kWebSocketClients && socket < 0) {
        ++wrong;
        ADD_FAILURE() << "client " << c << ": no WebSocket";
        return;
      }
      for (int r = 0; r < rounds; ++r) {
        const int value = (r + c) % 2;
        const std::string request =
            "/json-1/{\"" + id + "\":{\"new_value\":\"" + std::to_string(value) + "\"}}";
        // On a loaded machine a request may wait longer than the instance
        // lock's 7.5 s: the server then answers without data and changes
        // nothing, and the request is sent again. A reply for another id or
        // value is the fault looked for.
        for (int attempt = 0; attempt < 5; ++attempt) {
          std::string reply;
          if (socket >= 0) {
            sendAll(socket, clientFrame(1, request));
            auto [first, text] = readReplyFrame(socket);
            reply = first == 0x81 ? text : "frame " + std::to_string(first);
          } else {
            const int s = connectTo(port);
            if (s < 0) {
              reply = "no connection";
            } else {
              sendAll(s, "GET " + request + " HTTP/1.0\r\n" + kScriptHeader + "\r\n");
              shutdown(s, SHUT_WR);
              reply = readAll(s);
              close(s);
              if (reply.empty()) reply = "closed without a reply";
            }
          }
          const std::string body = socket >= 0 ? reply : bodyOf(reply);
          if (body == "\"DATA NOT AVAILABLE\"") continue;
          auto j = nlohmann::json::parse(body, nullptr, false);
          if (!j.is_object() || j.size() != 1 || !j.contains(id) || !j[id].is_object() ||
              j[id].value("value", "") != std::to_string(value)) {
            if (wrong++ < 3) ADD_FAILURE() << "client " << c << ": " << reply.substr(0, 300);
          }
          break;
        }
      }
      if (socket >= 0) close(socket);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int c = 0; c < 40; ++c) {
    const int last = (rounds - 1 + c) % 2;
    EXPECT_EQ(dynamic_cast<PBool*>(model().getParam(ids[c]))->live, last);
    // Each other view gets the last value once, then nothing more.
    const std::string one = hexWord(static_cast<uint32_t>(ids[c])) + "/";
    for (bool overSocket : {false, true}) {
      const std::string body =
          overSocket ? socketUpdate(socketPath + one) : bodyOf(get(port, httpPath + one));
      const std::vector<uint16_t> w = words(body);
      ASSERT_GE(w.size(), 8u) << "client " << c << (overSocket ? " (WebSocket view)" : "");
      EXPECT_EQ(w[3] | (w[4] << 16), ids[c]);
      EXPECT_EQ(w[6], last) << "client " << c;
      EXPECT_EQ(w.back(), 9999);
      const std::string again =
          overSocket ? socketUpdate(socketPath + one) : bodyOf(get(port, httpPath + one));
      EXPECT_EQ(again, "") << "client " << c << (overSocket ? " (WebSocket view)" : "");
    }
  }
  close(viewSocket);
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

// "SA.json": the structure document the window reads, nested pages with
// their groups' items, the meter bar with the level meters, and the
// browser's own keys.
TEST_F(RemoteServer, StructureFileIsTheWindowsDocument) {
  std::string reply = get(port, "/SA.json");
  ASSERT_EQ(statusLine(reply), "HTTP/1.0 200 OK");
  EXPECT_NE(reply.find("Content-Type: application/json\r\n"), std::string::npos);
  auto structure = nlohmann::json::parse(bodyOf(reply), nullptr, false);
  ASSERT_TRUE(structure.is_object());
  EXPECT_EQ(structure, makeStructureDocument(model()));
  ASSERT_GT(structure["pages"].size(), 5u);
  int found = 0;
  int pages = 0;
  bool ordered = true;
  std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& page) {
    ++pages;
    const int64_t parent = model().indexOf(page["page"][0].get<int32_t>());
    for (const auto& element : page.value("pageContents", nlohmann::json::array())) {
      if (element.contains("page")) {
        ordered = ordered && model().indexOf(element["page"][0].get<int32_t>()) > parent;
        walk(element);
        continue;
      }
      for (const auto& item : element["sectionContents"])
        for (const auto& w : item.value("menuWidgets", nlohmann::json::array()))
          found += w["widget"][0] == PARAM_equalizer_on;
    }
  };
  for (const auto& page : structure["pages"]) walk(page);
  EXPECT_TRUE(ordered);
  EXPECT_GT(pages, 100);
  EXPECT_EQ(found, 1);
  // The meter bar carries the main input and output level meters.
  std::set<int32_t> meters;
  for (const auto& bar : structure["meterPage"]["meterBars"])
    for (const auto& menu : bar["meterBarMenus"])
      for (const auto& w : menu["menuWidgets"])
        if (w.contains("widget")) meters.insert(w["widget"][0].get<int32_t>());
  EXPECT_EQ(meters.count(OUTPUT_LEVEL_INPUT), 1u);
  EXPECT_EQ(meters.count(OUTPUT_LEVEL_HARDLIMIT), 1u);
  // The client hashes a password with the user name it is linked to.
  const auto& passwords = structure["passwords"];
  EXPECT_EQ(passwords[std::to_string(NOSAVEPARAM_PASSWORD2_0 + 3)], NOSAVEPARAM_USERNAME2_0 + 3);
  EXPECT_EQ(passwords[std::to_string(NOSAVEPARAM_PASSWORD_STRING_0)],
            NOSAVEPARAM_PASSWORD_USERNAME_0);
  EXPECT_FALSE(passwords.contains(std::to_string(PARAM_PASSWORD_JSON_TOKEN)));
}

}  // namespace

}  // namespace quillon
