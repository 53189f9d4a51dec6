// Streams to a real icecast2 on the loopback interface of a private
// network, decoded again by FFmpeg and measured.
#include <arpa/inet.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../aoip/network_test_support.h"
#include "../aoip/private_network.h"
#include "../e2e_tone_fit.h"
#include "audio_io/streaming/stream_libraries.h"
#include "audio_io/streaming/streaming_output_device.h"

namespace quillon {
namespace {

using net_test::Peer;

// Every test runs in a network namespace of its own: no other program can
// hold the port.
constexpr int32_t kPort = 18000;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

// Polls `done` every 50 ms for at most `seconds`.
template <typename Done>
bool within(double seconds, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// An icecast2 server with its own configuration. It will not run as root:
// it drops to nobody/nogroup before it opens its logs, so its folder is one
// of its own under /tmp, open to them (the test run's folder is not).
//
// When it is up: icecast2 listens on its port before it has opened its
// logs and long before it takes connections, so a connection that succeeds
// says nothing. Its own process must still run, its log must say it
// started (the main thread writes that line once the logs are open), and
// its status must hold the entries its statistics thread writes: it
// answers status requests before that thread has run, and a source that
// logs in then can be refused. The statistics thread's own log line is no
// sign: that thread starts before the logs are open, and its line is lost
// then. A request is given a long time to be answered, one at a time: a
// request given up early still counts as a client of the server until it
// writes the answer.
class Icecast {
 public:
  explicit Icecast(const std::string& sourcePassword) : password_(sourcePassword) {
    char folder[] = "/tmp/ql_icecast_XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      why_ = "no folder for the server";
      return;
    }
    folder_ = folder;
    chmod(folder, 0777);
    mkdir((folder_ + "/log").c_str(), 0777);
    chmod((folder_ + "/log").c_str(), 0777);
    writeConfiguration();
    up_ = start();
  }
  ~Icecast() {
    server_.reset();
    if (!folder_.empty()) nftw(folder_.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS);
  }
  // Starts the server (again) and waits until it is up, at most 30 s. A
  // server that leaves at once (its port still held by its last run) is
  // started again within that time.
  bool start() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      // The log tells this run's start: it begins empty.
      std::remove(logPath().c_str());
      server_ = std::make_unique<Peer>(
          std::vector<std::string>{"icecast2", "-c", folder_ + "/icecast.xml"});
      if (!server_->started()) {
        why_ = "icecast2 could not be run";
        return false;
      }
      bool left = false;
      const bool up = within(
          std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count(), [&] {
            if (server_->exited()) return left = true;
            return isUp();
          });
      if (up && !left) return true;
      server_.reset();
      if (!left) break;
      why_ = "icecast2 left at its start";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (why_.empty()) why_ = "icecast2 was not up within 30 s";
    return false;
  }
  void stop() { server_.reset(); }
  // Whether the constructor's start came up; else why not, with the log.
  bool up() const { return up_; }
  std::string whyNotUp() const {
    return why_ + "; last answer: " + lastAnswer_ + "\n" + errorLog();
  }
  // A page of the server (HTTP/1.0, the whole answer).
  std::string get(const std::string& path) const {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A server that stalls does not hold the test past its own bounds; one
    // that is slow under load is still waited for.
    timeval limit{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
      const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
      if (send(s, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, n);
      }
    }
    close(s);
    return answer;
  }
  // Waits until the server lists `mount` as a live source (at most 10 s),
  // so that a listener never asks for it before the source is up.
  bool waitForMount(const std::string& mount) const {
    const std::string listed =
        "\"listenurl\":\"http://127.0.0.1:" + std::to_string(kPort) + mount + "\"";
    return within(10.0, [&] { return get("/status-json.xsl").find(listed) != std::string::npos; });
  }
  const std::string& folder() const { return folder_; }
  // The server's error log so far, to show beside a failure.
  std::string errorLog() const {
    std::ifstream in(logPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string logPath() const { return folder_ + "/log/error.log"; }

  bool isUp() {
    if (errorLog().find(" server started") == std::string::npos) {
      why_ = "its log does not say it started";
      return false;
    }
    lastAnswer_ = get("/status-json.xsl");
    if (lastAnswer_.find("\"icestats\"") == std::string::npos) {
      why_ = "it does not answer a status request";
      return false;
    }
    // The server's own entries, which its statistics thread fills in.
    if (lastAnswer_.find("\"server_id\":\"Icecast") == std::string::npos) {
      why_ = "its statistics thread has not run";
      return false;
    }
    return true;
  }

  void writeConfiguration() const {
    // The client limit is far above what a test opens: the polls for the
    // status count as clients too.
    std::ofstream(folder_ + "/icecast.xml")
        << "<icecast>\n"
           "  <limits><clients>100</clients><sources>4</sources>"
           "<source-timeout>5</source-timeout><burst-size>0</burst-size></limits>\n"
           "  <authentication><source-password>"
        << password_
        << "</source-password><admin-user>admin</admin-user>"
           "<admin-password>admin-secret</admin-password></authentication>\n"
           "  <hostname>127.0.0.1</hostname>\n"
           "  <listen-socket><port>"
        << kPort
        << "</port><bind-address>127.0.0.1</bind-address>"
           "<shoutcast-mount>/icy.mp3</shoutcast-mount></listen-socket>\n"
           "  <fileserve>1</fileserve>\n"
           "  <paths><basedir>/usr/share/icecast2</basedir><logdir>"
        << folder_
        << "/log</logdir><webroot>/usr/share/icecast2/web</webroot>"
           "<adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
           "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
           "<loglevel>3</loglevel></logging>\n"
           "  <security><chroot>0</chroot><changeowner><user>nobody</user>"
           "<group>nogroup</group></changeowner></security>\n"
           "</icecast>\n";
    chmod((folder_ + "/icecast.xml").c_str(), 0644);
  }

  std::string password_;
  std::string folder_;
  std::unique_ptr<Peer> server_;
  bool up_ = false;
  std::string why_;
  std::string lastAnswer_;
};

// The stream device fed with a 1 kHz tone at half scale, at the pace of
// the wall clock, in place of the output rings. A pure tone that fits a
// whole number of periods into an MP3 frame makes every frame alike, and a
// listener who joins mid-stream can lock onto a false frame start that
// repeats with them: a faint dither (-80 dB) keeps the frames apart.
class ToneStream : public SCStreamingOutputDevice {
 public:
  using SCStreamingOutputDevice::SCStreamingOutputDevice;
  StreamSharedSettings common;

 protected:
  bool blockReady(int32_t frames) override {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
      start_ = now;
      started_ = true;
    }
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // Half a second ahead, as a filled output buffer would be.
    return static_cast<double>(framesMade_ + frames) <= (elapsed + 0.5) * 48000.0;
  }
  void readBlock(float* interleaved, int32_t frames) override {
    for (int32_t k = 0; k < frames; ++k, ++framesMade_) {
      noise_ = noise_ * 1664525u + 1013904223u;
      const double dither = (static_cast<double>(noise_ >> 8) / 16777216.0 - 0.5) * 2e-4;
      const float v = static_cast<float>(
          0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(framesMade_) / 48000.0) +
          dither);
      interleaved[2 * k] = v;
      interleaved[2 * k + 1] = v;
    }
  }
  const StreamSharedSettings* sharedSettings() override { return &common; }

 private:
  bool started_ = false;
  std::chrono::steady_clock::time_point start_;
  int64_t framesMade_ = 0;
  uint32_t noise_ = 1;
};

bool openAndRun(ToneStream& device) {
  device.sampleRate.requested = 48000;
  if (!device.open()) return false;
  device.state = kDeviceRunning;
  return device.start();
}

// Decodes five seconds of the mount, once the server lists it, and
// measures the tone.
void expectToneOnMount(const Icecast& server, const std::string& mount) {
  ASSERT_TRUE(server.waitForMount(mount))
      << mount << " never listed by the server: " << server.get("/status-json.xsl") << "\n"
      << server.errorLog();
  const std::string ending = mount.size() > 4 ? mount.substr(mount.size() - 4) : "";
  const std::string format = ending == ".ogg" ? "ogg" : ending == ".aac" ? "aac" : "mp3";
  const std::string wav = server.folder() + "/decoded.wav";
  // Read for five seconds of the stream's time; a stalled stream ends the
  // read after 15 s. The format is named and the probe kept short: at the
  // stream's rate the default probe waits long for its bytes.
  Peer decoder({"ffmpeg",      "-hide_banner",
                "-loglevel",   "error",
                "-rw_timeout", "15000000",
                "-icy",        "0",
                "-probesize",  "16384",
                "-f",          format,
                "-t",          "5",
                "-i",          "http://127.0.0.1:" + std::to_string(kPort) + mount,
                "-ac",         "1",
                "-ar",         "48000",
                "-c:a",        "pcm_s16le",
                "-y",          wav});
  EXPECT_EQ(decoder.wait(), 0);
  tone_fit::Wav decoded;
  ASSERT_TRUE(tone_fit::readWav(wav, decoded));
  ASSERT_GT(decoded.samples[0].size(), 4u * 48000u);
  // The encoders' start-up is skipped; the fit runs over two seconds.
  const tone_fit::SineFit f =
      tone_fit::fitSine(decoded.samples[0].data() + 96000, 96000, 48000.0, 1000.0);
  EXPECT_NEAR(f.frequency, 1000.0, 0.5);
  EXPECT_NEAR(20.0 * std::log10(f.amplitude / 0.5), 0.0, 1.0);
  std::remove(wav.c_str());
}

// The device's error text as its streaming thread leaves it.
std::string errorOf(const SCDevice& device) {
  char text[kDeviceTextBytes];
  loadSharedText(device.errorText, kDeviceTextBytes, text, sizeof text);
  return text;
}

StreamSettings serverSettings(const char* mount, int32_t codec) {
  StreamSettings s;
  s.port = kPort;
  std::snprintf(s.mount, sizeof s.mount, "%s", mount);
  std::snprintf(s.password, sizeof s.password, "%s", "hack-me-not");
  s.codec2 = codec;
  s.mp3Bitrate = 128;
  s.vorbisQuality = 0.4f;
  return s;
}

TEST(Streaming, IcecastMp3) {
  QL_RUN_IN_PRIVATE_NETWORK();
  loadStreamingLibraries();
  Icecast server("hack-me-not");
  ASSERT_TRUE(server.up()) << "icecast2 did not start: " << server.whyNotUp();
  ToneStream device(serverSettings("/live.mp3", kCodecMp3), 2);
  std::snprintf(device.common.tags[kTagSong].text, 96, "%s", "Morning Show");
  std::snprintf(device.common.name, sizeof device.common.name, "%s", "Quillon test");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(openAndRun(device)) << errorOf(device) << "\n" << server.errorLog();
  expectToneOnMount(server, "/live.mp3");
  const std::string status = server.get("/status-json.xsl");
  EXPECT_NE(status.find("\"title\":\"Morning Show\""), std::string::npos) << status;
  EXPECT_TRUE(device.outputLive());

  // The server goes away: the stream stops with the library's reason.
  server.stop();
  for (int k = 0; k < 200 && !device.hasErrorText(); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(errorOf(device).rfind("Stream has stopped (", 0), 0u) << errorOf(device);
  EXPECT_FALSE(device.outputLive());
  EXPECT_TRUE(device.needsReopen.load() || !device.referenced());
  device.stop();
  EXPECT_FALSE(device.open());
  EXPECT_EQ(errorOf(device).rfind("Error starting: ", 0), 0u) << errorOf(device);
  device.stop();

  // Back again: the reopen streams once more.
  ASSERT_TRUE(server.start()) << "icecast2 did not start again: " << server.whyNotUp();
  const uint64_t before = device.blocksSent();
  const auto reopened = std::chrono::steady_clock::now();
  ASSERT_TRUE(openAndRun(device)) << errorOf(device) << "\n" << server.errorLog();
  // It sends again, and is still streaming a second and a half on.
  EXPECT_TRUE(within(10.0, [&] { return device.blocksSent() > before; })) << errorOf(device);
  std::this_thread::sleep_until(reopened + std::chrono::milliseconds(1500));
  EXPECT_FALSE(device.hasErrorText()) << errorOf(device) << "\n" << server.errorLog();
  device.stop();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string tagLine =
      "Stream 127.0.0.1:" + std::to_string(kPort) + "//live.mp3: Set ID tags - song=Morning Show";
  EXPECT_NE(err.find(tagLine), std::string::npos) << err;
  // The password is in no line the device writes.
  EXPECT_EQ(err.find("hack-me-not"), std::string::npos) << err;
  EXPECT_EQ(errorOf(device).find("hack-me-not"), std::string::npos);
}

TEST(Streaming, IcecastVorbis) {
  QL_RUN_IN_PRIVATE_NETWORK();
  loadStreamingLibraries();
  Icecast server("hack-me-not");
  ASSERT_TRUE(server.up()) << "icecast2 did not start: " << server.whyNotUp();
  ToneStream device(serverSettings("/live.ogg", kCodecVorbis), 2);
  ASSERT_TRUE(openAndRun(device)) << errorOf(device) << "\n" << server.errorLog();
  expectToneOnMount(server, "/live.ogg");
  EXPECT_TRUE(device.outputLive());
  // The worker, between blocks or in one, leaves by itself at the stop.
  testing::internal::CaptureStderr();
  const auto begin = std::chrono::steady_clock::now();
  device.stop();
  const auto took = std::chrono::steady_clock::now() - begin;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_EQ(err.find("did not stop"), std::string::npos) << err;
}

// AAC through FFmpeg's encoder where the dedicated library is missing: a
// listener decodes the tone from the server.
TEST(Streaming, IcecastAac) {
  QL_RUN_IN_PRIVATE_NETWORK();
  loadStreamingLibraries();
  ASSERT_TRUE(streamCodecAvailable(kCodecAac));
  Icecast server("hack-me-not");
  ASSERT_TRUE(server.up()) << "icecast2 did not start: " << server.whyNotUp();
  StreamSettings s = serverSettings("/live.aac", kCodecAac);
  s.aacBitrate = 96;
  ToneStream device(s, 2);
  ASSERT_TRUE(openAndRun(device)) << errorOf(device) << "\n" << server.errorLog();
  expectToneOnMount(server, "/live.aac");
  EXPECT_TRUE(device.outputLive());
  device.stop();
}

TEST(Streaming, ShoutcastIcy) {
  QL_RUN_IN_PRIVATE_NETWORK();
  loadStreamingLibraries();
  // The server's source password is what the device sends for Shoutcast ID 5.
  Icecast server("hack-me-not:#5");
  ASSERT_TRUE(server.up()) << "icecast2 did not start: " << server.whyNotUp();
  StreamSettings s = serverSettings("/ignored", kCodecMp3);
  s.protocol = 2;
  s.shoutcastId = 5;
  ToneStream device(s, 2);
  ASSERT_TRUE(openAndRun(device)) << errorOf(device) << "\n" << server.errorLog();
  expectToneOnMount(server, "/icy.mp3");
  device.stop();

  // Without the ID the password does not match.
  s.shoutcastId = 0;
  ToneStream refused(s, 2);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(openAndRun(refused));
  testing::internal::GetCapturedStderr();
  refused.stop();
}

}  // namespace
}  // namespace quillon
