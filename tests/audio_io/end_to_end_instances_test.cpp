// Three instances of the program started at once, each its own process with
// its own settings file, input and Web/HD output on the JACK server's card,
// and the server coming up just after them (as when a machine starts them
// all together). Each instance must find the card by itself: its ports
// appear within a bounded time of the server's start and carry the tone a
// peer of its own plays into them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "card_jack_peer.h"
#include "program_fixture.h"

namespace quillon {
namespace {

constexpr double kPeerToneHz = 1000.0;
constexpr double kPeerToneAmplitude = 0.1;  // -20 dBFS
constexpr int32_t kInstances = 3;
// From the server's start: the card looked for again 1 s, 2 s, 4 s, 8 s
// after the first look finds it at most 8 s after it came up, plus the
// card library's restart and the stream's start.
constexpr double kPortsWithinSeconds = 12.0;

std::string readInstanceText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A TCP port free now on 127.0.0.1, for an instance's web server.
int freeWebPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

// The settings of an instance whose main input and Web/HD output are on
// the JACK cards `input` and `output`, the processing bypassed (the tone
// comes back at its level).
std::string cardSettings(const std::string& input, const std::string& output) {
  return "[Soundcard - Input]\nDevice ID=" + input +
         "\nSample rate=48000\n"
         "[Soundcard - Normal output]\nEnabled=1\nDevice ID=" +
         output +
         "\n"
         "[Quillon Configuration]\nBypass Quillon=1\n";
}

// One instance: `quillon --no-gui` in a home folder of its own whose
// settings file is `settingsText` (by default the main input and the Web/HD
// output on the JACK server's own card).
class ProgramInstance {
 public:
  explicit ProgramInstance(const std::string& settingsText = cardSettings("system", "system")) {
    char folder[] = "/tmp/quillon-instance-XXXXXX";
    home_ = mkdtemp(folder) != nullptr ? folder : "";
    std::ofstream settings(home_ + "/.quillon.rc");
    settings << settingsText;
  }
  ~ProgramInstance() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!home_.empty()) std::system(("rm -rf '" + home_ + "'").c_str());
  }
  ProgramInstance(const ProgramInstance&) = delete;
  ProgramInstance& operator=(const ProgramInstance&) = delete;

  bool start() {
    if (home_.empty()) return false;
    const std::string port = std::to_string(freeWebPort());
    const std::string errors = home_ + "/stderr.txt";
    pid_ = fork();
    if (pid_ == 0) {
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int out = open((home_ + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      dup2(out, 1);
      if (chdir(home_.c_str()) != 0) _exit(126);
      setenv("HOME", home_.c_str(), 1);
      execl(QL_PROGRAM, QL_PROGRAM, "--no-gui", "-p", port.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid_ > 0;
  }
  // What the instance wrote to standard error so far.
  std::string errors() const { return readInstanceText(home_ + "/stderr.txt"); }
  bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // SIGTERM, as a service manager ends it; true when it ended with status 0
  // within 30 s.
  bool stop() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGTERM);
    int status = 0;
    const bool ended =
        ProgramFixture::waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 30.0);
    if (!ended) return false;
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  std::string home_;
  pid_t pid_ = -1;
};

// The PortAudio clients of the server and their capture (`inputs`) and
// playback (`outputs`) ports, as one peer sees them.
struct ProgramClient {
  std::string name;
  std::vector<std::string> inputs, outputs;
};

std::vector<ProgramClient> instanceClients(JackPeer& peer) {
  std::vector<std::string> inputs, outputs;
  std::vector<ProgramClient> clients;
  peer.otherPorts(inputs, outputs);
  auto add = [&clients](const std::string& port, bool input) {
    const std::string name = port.substr(0, port.find(':'));
    if (name.rfind("PortAudio", 0) != 0) return;  // another peer
    ProgramClient* client = nullptr;
    for (ProgramClient& c : clients)
      if (c.name == name) client = &c;
    if (client == nullptr) client = &clients.emplace_back(ProgramClient{name, {}, {}});
    (input ? client->inputs : client->outputs).push_back(port);
  };
  for (const std::string& port : inputs) add(port, true);
  for (const std::string& port : outputs) add(port, false);
  return clients;
}

// The last half second a peer took in is the tone on both channels, at its
// level within 1 dB, 40 dB above whatever else is there.
bool instanceToneIsBack(const JackPeer& peer, std::string* why) {
  const int32_t half = peer.rate() / 2;
  for (int32_t channel = 0; channel < 2; ++channel) {
    const std::vector<float> samples = peer.recorded(channel);
    if (samples.size() < static_cast<size_t>(half)) {
      if (why != nullptr) *why = "nothing recorded";
      return false;
    }
    const SineFit fit =
        fitSine(samples.data() + samples.size() - half, half, peer.rate(), 990.0, 1010.0);
    const double levelDb = 20.0 * std::log10(std::max(fit.amplitude, 1e-9) / kPeerToneAmplitude);
    if (std::abs(fit.frequency - kPeerToneHz) > 0.5 || std::abs(levelDb) > 1.0 ||
        fit.residualDb > -40.0) {
      if (why != nullptr) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "channel %d: %.2f Hz, %.2f dB from the tone, residual %.1f dB", channel,
                      fit.frequency, levelDb, fit.residualDb);
        *why = text;
      }
      return false;
    }
  }
  return true;
}

TEST(EndToEnd, InstancesStartedTogetherEachFindTheirJackCard) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts jackd and the program";
#endif
  // The server's name goes to the instances through JACK_DEFAULT_SERVER,
  // which the server object sets in this process before they are forked.
  JackServer server("quillon-instances-" + std::to_string(getpid()), 48000, 1024);
  std::vector<std::unique_ptr<ProgramInstance>> instances;
  for (int32_t i = 0; i < kInstances; ++i) instances.push_back(std::make_unique<ProgramInstance>());
  for (auto& instance : instances) ASSERT_TRUE(instance->start());
  // The server comes up once every instance has looked for its card and
  // not found it: the case of a server that starts a moment after them.
  for (int32_t i = 0; i < kInstances; ++i) {
    ASSERT_TRUE(ProgramFixture::waitUntil(
        [&] {
          return instances[i]->errors().find("Input: Sound card not detected") != std::string::npos;
        },
        60.0))
        << "instance " << i + 1 << " did not report its missing card:\n"
        << instances[i]->errors();
  }
  ASSERT_TRUE(server.start()) << "jackd (package jackd2) did not start";
  const auto up = std::chrono::steady_clock::now();

  std::vector<std::unique_ptr<JackPeer>> peers;
  for (int32_t i = 0; i < kInstances; ++i) {
    peers.push_back(std::make_unique<JackPeer>(kPeerToneHz, kPeerToneAmplitude, 20));
    ASSERT_TRUE(peers[i]->open(server.name(), ("quillon-peer-" + std::to_string(i)).c_str()));
  }
  std::vector<ProgramClient> clients;
  const bool ports = ProgramFixture::waitUntil(
      [&] {
        clients = instanceClients(*peers[0]);
        int32_t complete = 0;
        for (const ProgramClient& c : clients)
          complete += c.inputs.size() >= 2 && c.outputs.size() >= 2;
        return complete >= kInstances;
      },
      30.0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - up).count();
  std::printf("%zu of %d instances had their JACK ports %.2f s after the server's start\n",
              clients.size(), kInstances, seconds);
  std::string reports;
  for (int32_t i = 0; i < kInstances; ++i)
    reports += "instance " + std::to_string(i + 1) + ":\n" + instances[i]->errors();
  ASSERT_TRUE(ports) << "not every instance's JACK ports appeared\n" << reports;
  EXPECT_LE(seconds, kPortsWithinSeconds);

  // Each instance carries the tone its own peer plays into it.
  for (int32_t i = 0; i < kInstances; ++i)
    ASSERT_TRUE(peers[i]->connectTo(clients[i].inputs, clients[i].outputs));
  for (int32_t i = 0; i < kInstances; ++i) {
    peers[i]->startRecording();
    std::string why;
    EXPECT_TRUE(ProgramFixture::waitUntil(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          return instanceToneIsBack(*peers[i], &why);
        },
        15.0))
        << clients[i].name << " did not carry the tone: " << why;
    peers[i]->stopRecording();
  }
  for (auto& peer : peers) peer->close();
  for (int32_t i = 0; i < kInstances; ++i) {
    EXPECT_TRUE(instances[i]->running()) << "instance " << i + 1 << " ended:\n" << reports;
    EXPECT_TRUE(instances[i]->stop()) << "instance " << i + 1 << " did not end cleanly";
  }
}

// How often `text` stands in `log`.
size_t countOf(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

// A card the program wants while another process holds it: the program
// starts with its input on a card that plays (the JACK client
// "quillon-source", whose tone it takes in) and its Web/HD output on a card
// that is not to be had (the client "quillon-late" is not there yet, as an
// ALSA card another instance holds is missing from the list made at the
// start). The card that plays is not cut off while the other stays away;
// once the other can be had the program takes it by itself, with the
// back-off of a failed open (1 s doubling to 30 s), and the tone reaches it.
// Each state change is said once.
TEST(EndToEnd, CardHeldElsewhereIsTakenOnceFreeWhileAnotherPlays) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts jackd and the program";
#endif
  // The longest wait of the back-off, the card library's restart (it waits
  // up to 5 s after a stream's close for a card to be let go) and the
  // stream's start.
  constexpr double kTakenWithinSeconds = 30.0 + 5.0 + 5.0;
  JackServer server("quillon-held-" + std::to_string(getpid()), 48000, 1024);
  ASSERT_TRUE(server.start()) << "jackd (package jackd2) did not start";
  JackPeer source(kPeerToneHz, kPeerToneAmplitude, 20);
  ASSERT_TRUE(source.open(server.name(), "quillon-source"));
  ProgramInstance instance(cardSettings("quillon-source", "quillon-late"));
  ASSERT_TRUE(instance.start());
  ASSERT_TRUE(ProgramFixture::waitUntil(
      [&] {
        return instance.errors().find("Web/HD Output: Sound card not detected") !=
               std::string::npos;
      },
      60.0))
      << "the output's missing card was not reported:\n"
      << instance.errors();
  // The input plays: the program's capture ports take the source's tone.
  ASSERT_TRUE(ProgramFixture::waitUntil(
      [&] {
        std::vector<std::string> inputs, outputs;
        source.otherPorts(inputs, outputs);
        for (const std::string& port : inputs)
          if (port.rfind("PortAudio", 0) == 0) return true;
        return false;
      },
      30.0))
      << instance.errors();
  // While the card stays away the back-off looks for it at 1, 3, 7 and 15 s
  // without cutting off the card that plays.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  EXPECT_EQ(countOf(instance.errors(), "the card library restarts"), 0u) << instance.errors();

  JackPeer late(kPeerToneHz, kPeerToneAmplitude, 20);
  ASSERT_TRUE(late.open(server.name(), "quillon-late"));
  const auto free = std::chrono::steady_clock::now();
  late.startRecording();
  std::string why;
  const bool back = ProgramFixture::waitUntil(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return instanceToneIsBack(late, &why);
      },
      kTakenWithinSeconds + 15.0);
  late.stopRecording();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - free).count();
  std::printf("the held card carried the tone %.2f s after it could be had\n", seconds);
  const std::string log = instance.errors();
  ASSERT_TRUE(back) << "the card was not taken: " << why << "\n" << log;
  EXPECT_LE(seconds, kTakenWithinSeconds);
  // Said once each: missing, found free, every card there again.
  EXPECT_EQ(countOf(log, "a card in use is not in the list"), 1u) << log;
  EXPECT_EQ(countOf(log, "\"quillon-late\" can be had now"), 1u) << log;
  EXPECT_EQ(countOf(log, "every card in use is there again"), 1u) << log;
  late.close();
  source.close();
  EXPECT_TRUE(instance.running()) << log;
  EXPECT_TRUE(instance.stop()) << "the instance did not end cleanly";
}

// The JACK server of the program's input and Web/HD output stops and
// starts again 3 s later, twice, while the program's client is connected
// (its peer is another process): each time the program's ports are back
// within 5 s of the server's start and carry the tone again, and the
// program never crashes (it once closed, in the card library's restart, a
// client libjack had already freed, and its ports never came back).
TEST(EndToEnd, JackServerStoppedAndStartedTwiceBringsTheCardBack) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts jackd and the program";
#endif
  constexpr double kBackWithinSeconds = 5.0;
  // The tone comes about 2 s after the ports' connection (the stream's
  // start, the output's fade-in, the clock following); a loaded machine
  // has taken 10 s. Bounded as the in-process test bounds it.
  constexpr double kToneWithinSeconds = 20.0;
  JackServer server("quillon-back-" + std::to_string(getpid()), 48000, 1024);
  ASSERT_TRUE(server.start()) << "jackd (package jackd2) did not start";
  ProgramInstance instance;
  ASSERT_TRUE(instance.start());
  JackPeer peer(kPeerToneHz, kPeerToneAmplitude, 20);
  // The program's client with both its capture and playback ports.
  auto programPorts = [&](ProgramClient* client) {
    for (const ProgramClient& c : instanceClients(peer)) {
      if (c.inputs.size() >= 2 && c.outputs.size() >= 2) {
        *client = c;
        return true;
      }
    }
    return false;
  };
  // The tone the peer plays comes back through the program.
  auto toneBack = [&](double seconds, std::string* why) {
    peer.startRecording();
    const bool back = ProgramFixture::waitUntil(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          return instanceToneIsBack(peer, why);
        },
        seconds);
    peer.stopRecording();
    return back;
  };
  ASSERT_TRUE(peer.open(server.name(), "quillon-peer"));
  ProgramClient client;
  ASSERT_TRUE(ProgramFixture::waitUntil([&] { return programPorts(&client); }, 60.0))
      << instance.errors();
  ASSERT_TRUE(peer.connectTo(client.inputs, client.outputs));
  std::string why;
  ASSERT_TRUE(toneBack(20.0, &why)) << why << "\n" << instance.errors();

  for (int32_t round = 1; round <= 2; ++round) {
    peer.close();
    server.stop();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(server.start()) << "round " << round;
    const auto up = std::chrono::steady_clock::now();
    ASSERT_TRUE(peer.open(server.name(), "quillon-peer"));
    const bool ports = ProgramFixture::waitUntil([&] { return programPorts(&client); }, 30.0);
    const double portsSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - up).count();
    ASSERT_TRUE(ports) << "round " << round << ": the program's JACK ports did not come back\n"
                       << instance.errors();
    ASSERT_TRUE(peer.connectTo(client.inputs, client.outputs));
    const auto connected = std::chrono::steady_clock::now();
    const bool tone = toneBack(kToneWithinSeconds, &why);
    const double toneSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - connected).count();
    std::printf(
        "round %d: ports back %.2f s after the server's start, the tone %.2f s after "
        "they were connected\n",
        round, portsSeconds, toneSeconds);
    EXPECT_TRUE(tone) << "round " << round << ": " << why << "\n" << instance.errors();
    EXPECT_LE(portsSeconds, kBackWithinSeconds) << "round " << round;
  }
  peer.close();
  const std::string log = instance.errors();
  EXPECT_EQ(log.find("An exception occurred"), std::string::npos) << log;
  EXPECT_TRUE(instance.running()) << log;
  EXPECT_TRUE(instance.stop()) << "the instance did not end cleanly\n" << log;
}

}  // namespace
}  // namespace quillon
