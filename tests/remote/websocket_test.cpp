#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "fuzz/seeded_mutations.h"
#include "http_client.h"
#include "listening_server.h"
#include "parser_entries.h"
#include "remote/http_server.h"
#include "remote/http_text.h"
#include "remote/json_request.h"
#include "remote/multipart.h"

namespace quillon {

namespace {

using namespace remote_test;

// RFC 6455's worked example.
TEST(WebSocketHandshake, AcceptTextOfTheRfcSampleKey) {
  const char key[] = "dGhlIHNhbXBsZSBub25jZQ==";
  char accept[64];
  ASSERT_TRUE(webSocketAccept(key, sizeof key - 1, accept, sizeof accept));
  EXPECT_STREQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_FALSE(webSocketAccept(key, 0, accept, sizeof accept));
  // The key and the protocol's 36-character GUID fit 128 bytes: a key of
  // 92 characters is taken, one of 93 refused.
  const std::string longest(92, 'k'), tooLong(93, 'k');
  EXPECT_TRUE(webSocketAccept(longest.data(), 92, accept, sizeof accept));
  EXPECT_FALSE(webSocketAccept(tooLong.data(), 93, accept, sizeof accept));
}

// The server's headers, never masked: FIN bit, opcode, then the length in
// 7 bits, or 126 and 16 bits, or 127 and 64 bits, big-endian.
TEST(WebSocketHandshake, ServerFrameHeaders) {
  struct Case {
    bool fin;
    uint8_t opcode;
    uint64_t length;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {true, 1, 5, {0x81, 0x05}},
      {false, 2, 5, {0x02, 0x05}},
      {true, 2, 200, {0x82, 0x7E, 0x00, 0xC8}},
      {false, 0, 70000, {0x00, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x11, 0x70}},
  };
  for (const Case& c : cases) {
    uint8_t out[10] = {};
    const int32_t n = writeFrameHeader(out, c.fin, c.opcode, c.length);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.length;
  }
}

// RFC 6455 section 5.2: 2 bytes, plus 2 or 8 for the 126 and 127 length
// codes, plus 4 for a mask.
TEST(WebSocketHandshake, FrameHeaderLengths) {
  const int32_t cases[][3] = {{0x81, 0x05, 2}, {0x81, 0x85, 6}, {0x82, 125, 2},   {0x82, 126, 4},
                              {0x82, 0xFE, 8}, {0x82, 127, 10}, {0x82, 0xFF, 14}, {0x89, 0x80, 6}};
  for (const auto& c : cases)
    EXPECT_EQ(frameHeaderLength(static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1])), c[2])
        << c[0] << " " << c[1];
}

class WebSocketServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server = listeningServer([&](int p) { return new HttpServer(p, 0, "", shared); }, &port);
    ASSERT_TRUE(server);
    socket = openWebSocket(port, &handshake);
    ASSERT_GE(socket, 0);
  }
  void TearDown() override {
    close(socket);
    server.reset();
  }
  // One server frame: first byte, payload.
  std::pair<uint8_t, std::string> frame() { return readServerFrame(socket, &lastLengthCode); }

  WebServerShared shared;
  std::unique_ptr<HttpServer> server;
  int port = 0;
  int socket = -1;
  int lastLengthCode = 0;
  std::string handshake;
};

TEST_F(WebSocketServer, MessagesAreRoutedAndControlFramesAnswered) {
  EXPECT_EQ(handshake.rfind("HTTP/1.1 101 Web Socket Protocol Handshake\r\n", 0), 0u);
  EXPECT_NE(handshake.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"),
            std::string::npos);
  // A "/json" message: one final text frame, no status (no instance here).
  sendAll(socket, clientFrame(1, "/json-1/{}"));
  auto [b0, text] = frame();
  EXPECT_EQ(b0, 0x81);
  EXPECT_EQ(text, "\"DATA NOT AVAILABLE\"");
  // "/update": a binary frame starting with status 0.
  sendAll(socket, clientFrame(1, "/update-1/1/"));
  auto [b1, binary] = frame();
  EXPECT_EQ(b1, 0x82);
  ASSERT_GE(binary.size(), 2u);
  EXPECT_EQ(binary.substr(0, 2), std::string("\0\0", 2));
  // An error on a WebSocket: the status first, the text padded to even.
  sendAll(socket, clientFrame(1, "/upload-1/x"));
  auto [b2, error] = frame();
  EXPECT_EQ(b2, 0x82);
  EXPECT_EQ(error,
            std::string("\x01\x90", 2) + "Not a request for a WebSocket" + std::string(1, '\0'));
  // Ping with three bytes: pong with the same three.
  sendAll(socket, clientFrame(9, "abc"));
  auto [b3, pong] = frame();
  EXPECT_EQ(b3, 0x8A);
  EXPECT_EQ(pong, "abc");
  // Close 1000 is echoed, then the connection ends.
  sendAll(socket, clientFrame(8, std::string("\x03\xE8", 2)));
  auto [b4, code] = frame();
  EXPECT_EQ(b4, 0x88);
  EXPECT_EQ(code, std::string("\x03\xE8", 2));
  EXPECT_EQ(readAll(socket), "");
}

TEST_F(WebSocketServer, LongTextReplyUsesTheSixteenBitLength) {
  // An unknown key of 150 letters comes back in the error member.
  const std::string key(150, 'k');
  sendAll(socket, clientFrame(1, "/json-1/{\"1\":{\"" + key + "\":\"v\"}}"));
  auto [b0, text] = frame();
  EXPECT_EQ(b0, 0x81);
  EXPECT_EQ(lastLengthCode, 126);
  EXPECT_EQ(text, "\"DATA NOT AVAILABLE\"\"error 0\": {\"UNKNOWN_KEY_RECEIVED\": \"" + key + "\"}");
}

TEST_F(WebSocketServer, BadFramesEndTheConnectionWithAnEmptyClose) {
  // Unknown opcode 3.
  sendAll(socket, clientFrame(3, "x"));
  auto [b0, payload] = frame();
  EXPECT_EQ(b0, 0x88);
  EXPECT_EQ(payload, "");
  EXPECT_EQ(readAll(socket), "");
}

TEST_F(WebSocketServer, OversizedFrameIsRefused) {
  std::string f;
  f += static_cast<char>(0x81);
  f += static_cast<char>(0x80 | 127);
  f += std::string("\0\0\0\0\0\x10\0\0", 8);
  f += std::string("abcd", 4);
  sendAll(socket, f);
  auto [b0, payload] = frame();
  EXPECT_EQ(b0, 0x88);
  EXPECT_EQ(payload, "");
}

TEST_F(WebSocketServer, HandshakeFromAnotherSiteIsRefused) {
  int s = connectTo(port);
  sendAll(s, "GET /websocket HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                 "\r\nOrigin: http://elsewhere.example\r\nSec-WebSocket-Key: "
                 "dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  shutdown(s, SHUT_WR);
  std::string reply = readAll(s);
  close(s);
  EXPECT_EQ(reply.rfind("HTTP/1.0 403 FORBIDDEN", 0), 0u);
}

// The parsers take any bytes: the seeds of their fuzz programs and seeded
// mutations end in a result, never a read outside the buffer (the
// sanitizers watch).
TEST(RemoteParsers, MutatedInputsAreHandledSafely) {
  const fuzz_support::FuzzProgram programs[] = {
      {"request_head", fuzzRequestHead}, {"whitelist", fuzzWhitelist},
      {"json_request", fuzzJsonRequest}, {"widget_records", fuzzWidgetRecords},
      {"frame_header", fuzzFrameHeader}, {"multipart", fuzzMultipart},
      {"get_reply", fuzzGetReply},
  };
  for (const fuzz_support::FuzzProgram& p : programs) {
    EXPECT_GT(fuzz_support::runSeededMutations(p.entry, p.name, 100000, 20.0 / 7, p.atLeast),
              p.atLeast)
        << p.name;
  }
}

// The request head: only the head is searched, and the product prefix only
// in the path.
TEST(RemoteParsers, RequestHeadFields) {
  const std::string r =
      "GET /quillon/json-1/{} HTTP/1.1\r\nhost: h:8\r\nORIGIN: http://h:8\r\n"
      "Content-Length: 123456789012345678901234\r\n\r\nSec-WebSocket-Key: body";
  RequestHead h;
  ASSERT_TRUE(parseRequestHead(r.data(), static_cast<int32_t>(r.size()), &h));
  EXPECT_TRUE(h.complete);
  EXPECT_EQ(std::string(h.path.data, h.path.length), "/json-1/{}");
  EXPECT_EQ(std::string(h.host.data, h.host.length), "h:8");
  EXPECT_TRUE(h.webSocketKey.empty());
  EXPECT_EQ(h.contentLength, int64_t{1} << 40);
  EXPECT_FALSE(crossSiteRefused(h, false));
  struct Case {
    const char* origin;
    const char* fetchSite;
    bool clientFile;
    bool refused;
  };
  const Case cases[] = {
      {"http://h:8", "", false, false},       {"https://H:8", "", false, true},
      {"http://h:9", "", false, true},        {"null", "", false, true},
      {"http://h:8.evil", "", false, true},   {nullptr, "cross-site", false, true},
      {nullptr, "same-site", false, true},    {nullptr, "cross-site", true, false},
      {nullptr, "same-origin", false, false}, {nullptr, "none", false, false},
  };
  for (const Case& c : cases) {
    std::string req = "GET / HTTP/1.1\r\nHost: h:8\r\n";
    if (c.origin) req += std::string("Origin: ") + c.origin + "\r\n";
    if (c.fetchSite[0]) req += std::string("Sec-Fetch-Site: ") + c.fetchSite + "\r\n";
    req += "\r\n";
    RequestHead x;
    parseRequestHead(req.data(), static_cast<int32_t>(req.size()), &x);
    EXPECT_EQ(crossSiteRefused(x, c.clientFile), c.refused) << req;
  }
  // Host names compare without case over the whole alphabet.
  const char upper[] = "GET / HTTP/1.1\r\nHost: AZ:8\r\nOrigin: http://az:8\r\n\r\n";
  RequestHead x;
  parseRequestHead(upper, static_cast<int32_t>(sizeof upper - 1), &x);
  EXPECT_FALSE(crossSiteRefused(x, false));
  // A header with only blanks for a value is empty, not shorter than empty.
  const char blanks[] = "GET / HTTP/1.0\r\nOrigin: \r\nSec-WebSocket-Key: \t \r\n\r\n";
  parseRequestHead(blanks, static_cast<int32_t>(sizeof blanks - 1), &x);
  EXPECT_EQ(x.origin.length, 0);
  EXPECT_EQ(x.webSocketKey.length, 0);
}

// A peer's bytes in a log line: what a terminal or a log reader could take
// for control (control bytes, DEL, backslash) and what is not UTF-8
// (overlong forms, surrogates, past U+10FFFF, cut or broken sequences) are
// written as \xNN; whole characters pass; 80 bytes at most are taken.
TEST(RemoteParsers, PeerBytesInALogLineAreEscaped) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\nb\x1b[2Jc\x7f\\d", "a\\x0Ab\\x1B[2Jc\\x7F\\x5Cd"},
      {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"\xC0\xAF", "\\xC0\\xAF"},                    // overlong "/"
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},           // overlong, three bytes
      {"\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},  // overlong, four bytes
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xF1\x41\x41\x41", "\\xF1AAA"},              // a lead without its tail
      {"x\xE2\x82", "x\\xE2\\x82"},                  // cut at the end
      {"\x80 \xFF", "\\x80 \\xFF"},
      {std::string(100, 'a'), std::string(80, 'a') + "..."},
  };
  for (const Case& c : cases) {
    char out[512];
    const size_t n = escapeForLog(c.in.data(), c.in.size(), out, sizeof out);
    EXPECT_EQ(std::string(out, n), c.out) << c.in;
    EXPECT_EQ(std::strlen(out), n);
  }
  // A short buffer holds what fits, terminated.
  char small[6];
  EXPECT_EQ(escapeForLog("\n\n\n", 3, small, sizeof small), 5u);
  EXPECT_STREQ(small, "\\x0A\\");
}

TEST(RemoteParsers, UrlDecodingAndWebFolderNames) {
  const std::pair<const char*, const char*> decoded[] = {
      {"%7B%22a%22%7d", "{\"a\"}"},
      {"%4F%4f%2F", "OO/"},
      {"a+b", "a b"},
      {"%zz1",
       "\0"
       "1"},
      {"ab%4", "ab%4"},
      {"%", "%"},
  };
  for (const auto& [in, want] : decoded) {
    std::string s = in;
    int32_t n = urlDecodeInPlace(s.data());
    EXPECT_EQ(std::string(s.data(), static_cast<size_t>(n)),
              std::string(want, std::strlen(want) + (want[0] == '\0' ? 2 : 0)))
        << in;
  }
  for (const char* bad : {"../x", "css/../../x", "a\\b", "/etc/passwd", "a\x01", ".."})
    EXPECT_FALSE(safeWebFolderName(bad)) << bad;
  for (const char* good : {"css/styles.css", "a..b/c", "index.html"})
    EXPECT_TRUE(safeWebFolderName(good)) << good;
}

TEST(RemoteParsers, MultipartKeepsTheClientNameOutOfPaths) {
  const std::string body =
      "--b1\r\nContent-Disposition: form-data; name=\"f\"; filename=\"../../x\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n[Preset info]\r\nA=1\r\n--b1--\r\n";
  MultipartFile part;
  ASSERT_TRUE(parseMultipart(body.data(), static_cast<int32_t>(body.size()), &part));
  EXPECT_EQ(std::string(part.data, part.length), "[Preset info]\r\nA=1");
  EXPECT_STREQ(part.fileName, "../../x");
  const std::string cut = body.substr(0, body.size() - 8);
  EXPECT_FALSE(parseMultipart(cut.data(), static_cast<int32_t>(cut.size()), &part));
}

}  // namespace

}  // namespace quillon

namespace quillon {

namespace {

using namespace remote_test;

// FAKEWEBSOCKET: fixed 14-byte messages on a plain connection, unmasked by
// their mask bit, answered without frame headers; a message sent in the same
// write as the head (the client cannot know when the head was read) counts.
TEST(FakeWebSocket, FixedMessagesAreUnmaskedAndRouted) {
  for (const bool pause : {true, false}) {
    WebServerShared shared;
    int port = 0;
    auto server = listeningServer([&](int p) { return new HttpServer(p, 0, "", shared); }, &port);
    ASSERT_TRUE(server);
    int s = connectTo(port);
    ASSERT_GE(s, 0);
    std::string head = "GET FAKEWEBSOCKET HTTP/1.0\r\n\r\n";
    const std::string payload = "/x.txt  ";  // a refused file name, 8 bytes
    const uint8_t mask[4] = {1, 2, 3, 4};
    std::string message =
        std::string("\x81\x80", 2) + std::string(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < 8; ++i) message += static_cast<char>(payload[i] ^ mask[i & 3]);
    ASSERT_EQ(message.size(), 14u);
    if (pause) {
      sendAll(s, head);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      sendAll(s, message);
    } else {
      sendAll(s, head + message);
    }
    std::string reply = readExactly(s, 24);
    EXPECT_EQ(reply, "HTTP/1.0 403 FORBIDDEN\r\n") << (pause ? "after a pause" : "one write");
    close(s);
  }
}

}  // namespace

}  // namespace quillon
