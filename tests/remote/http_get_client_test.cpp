/*
 * Runs HttpGetClient against canned replies from a one-shot loopback server on its own thread, and
 * checks the URL splitting without a connection. Each network test listens on a port the kernel
 * picks, starts serveOnce, connects the client's socket itself and then calls get. The server
 * thread must be joined before the listener is closed or the recorded request is read.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "http_client.h"
#include "remote/http_get_client.h"

namespace quillon {

namespace {

using namespace remote_test;

// A one-shot server on loopback: reads the request, answers `reply`, closes.
std::string serveOnce(int listener, const std::string& reply) {
  int c = accept(listener, nullptr, nullptr);
  std::string request;
  char buf[1024];
  // The client keeps its side open while it waits for the reply, so reading until end of stream
  // would stall both sides; the blank line ends the request instead. Searching the gathered text
  // finds it even when two reads split it.
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  sendAll(c, reply);
  // For a reply with neither a length nor chunks, this close is what marks the end of the body.
  close(c);
  return request;
}

TEST(HttpGetClient, UrlsSplitIntoHostAndPath) {
  std::string host = "keep", path = "keep";
  EXPECT_TRUE(HttpGetClient::parseUrl("http://feed.example/a/b/c.txt", &host, &path));
  EXPECT_EQ(host, "feed.example");
  EXPECT_EQ(path, "/a/b/c.txt");
  // In turn: no path after the host, another scheme, a cut-off prefix and an empty host. The
  // "keep" marker shows that a refusal leaves the host unwritten.
  for (const char* bad : {"http://feed.example", "https://h/x", "http:/", "http:///x"}) {
    host = path = "keep";
    EXPECT_FALSE(HttpGetClient::parseUrl(bad, &host, &path)) << bad;
    EXPECT_EQ(host, "keep");
  }
}

TEST(HttpGetClient, BodiesByLengthUntilCloseAndChunked) {
  struct Case {
    std::string reply;
    std::string body;  // after stripChunking
  };
  // Bytes past the announced length of 5 must be dropped. Chunk sizes are hexadecimal: 1a is 26,
  // the length of the alphabet.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", "hello"},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", "all of it"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
       "abcdefghijklmnopqrstuvwxyz"},
  };
  for (const Case& c : cases) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    listen(listener, 1);
    std::string request;
    std::thread server([&] { request = serveOnce(listener, c.reply); });
    HttpGetClient client("localhost");
    EXPECT_EQ(client.address, "127.0.0.1");
    client.socket = connectTo(ntohs(a.sin_port));
    char buffer[256];
    int32_t got = client.get("localhost", "/feed", buffer, sizeof buffer - 1);
    server.join();
    close(client.socket);
    close(listener);
    ASSERT_GE(got, 0);
    HttpGetClient::stripChunking(buffer, &got);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), c.body);
    EXPECT_EQ(request, "GET /feed HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  }
}

TEST(HttpGetClient, ReplyWithoutHeadEndIsAnError) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
  listen(listener, 1);
  std::thread server(
      [&] { serveOnce(listener, "HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'x')); });
  HttpGetClient client("127.0.0.1");
  client.socket = connectTo(ntohs(a.sin_port));
  char buffer[64];
  // The head runs past 5000 bytes with no blank line and the buffer holds 64, so a 200 status
  // alone must not count as success.
  EXPECT_EQ(client.get("h", "/", buffer, sizeof buffer), -1);
  server.join();
  close(client.socket);
  close(listener);
}

}  // namespace

}  // namespace quillon
