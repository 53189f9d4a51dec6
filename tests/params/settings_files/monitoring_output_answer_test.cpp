// The monitoring output's device question in the running program, with a
// JACK server on its dummy driver standing in for the sound cards: its own
// card ("system", four channels each way) and a second client with ports
// ("jack_thru"), which the card list offers as a second card. A view that
// moves the monitoring output to another card is told that its stereo
// treatment is reset; the question's answer "Understood" is preselected, so
// showing it answers it, and the answer's action puts "Treat as stereo
// device" back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "params/tree/param_ids.h"
#include "running_program.h"

namespace quillon {

namespace {

// A helper process that ends with this one; its output goes nowhere.
pid_t startQuiet(const std::vector<const char*>& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      dup2(quiet, 1);
      dup2(quiet, 2);
    }
    std::vector<const char*> argv = command;
    argv.push_back(nullptr);
    execvp(argv[0], const_cast<char**>(argv.data()));
    _exit(127);
  }
  return pid;
}

void endProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The ports the JACK server lists now.
std::string jackPorts() {
  std::string ports;
  FILE* list = popen("jack_lsp 2>/dev/null", "r");
  if (list == nullptr) return ports;
  char line[256];
  while (std::fgets(line, sizeof line, list) != nullptr) ports += line;
  pclose(list);
  return ports;
}

// The server and its second client, under a name of this process's (so that
// no other test's server is met), in the environment the program inherits.
class JackCards {
 public:
  JackCards() {
    const std::string name = "quillon-monitor-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    // The low-latency monitoring output opens its card at 44.1 kHz.
    server_ = startQuiet({"jackd", "--no-realtime", "-n", name.c_str(), "-d", "dummy", "-r",
                          "44100", "-p", "1024", "-C", "4", "-P", "4"});
  }
  ~JackCards() {
    endProcess(client_);
    endProcess(server_);
    unsetenv("JACK_DEFAULT_SERVER");
  }
  bool start() {
    if (!RunningProgram::waitUntil([] { return contains(jackPorts(), "system:playback_4"); }, 60))
      return false;
    client_ = startQuiet({"jack_thru"});
    return RunningProgram::waitUntil([] { return contains(jackPorts(), "jack_thru:input_2"); }, 60);
  }

 private:
  static bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
  }
  pid_t server_ = -1;
  pid_t client_ = -1;
};

TEST(MonitoringOutputAnswer, AnotherCardPutsTheStereoTreatmentBack) {
  SKIP_WITHOUT_PROGRAM();
  JackCards cards;
  ASSERT_TRUE(cards.start()) << "jackd (package jackd2) or jack_thru did not start";
  TempFolder home;
  RunningProgram program(home.path);
  ASSERT_TRUE(program.start());
  auto value = [&](int32_t id) { return program.read(id, "value"); };
  // The low-latency output runs beside a sound-card input: the main input
  // and the monitoring output on the server's own card, then the output on.
  program.set(NOSAVEPARAM_INPUT1_Device, "system");
  program.set(NOSAVEPARAM_LQLLOUTPUT_Device, "system");
  ASSERT_EQ(value(NOSAVEPARAM_LQLLOUTPUT_Device), "system");
  program.set(PARAM_LQLL_Enabled, "1");
  program.set(ID_LQLLOUTPUT_TREAT_AS_STEREO, "1");
  // Held through the model's updates while the card stays.
  usleep(3000000);
  ASSERT_EQ(value(PARAM_LQLL_Enabled), "1") << program.errors();
  ASSERT_EQ(value(ID_LQLLOUTPUT_TREAT_AS_STEREO), "1");

  program.set(NOSAVEPARAM_LQLLOUTPUT_Device, "jack_thru");
  EXPECT_EQ(value(NOSAVEPARAM_LQLLOUTPUT_Device), "jack_thru");
  EXPECT_TRUE(
      RunningProgram::waitUntil([&] { return value(ID_LQLLOUTPUT_TREAT_AS_STEREO) == "0"; }, 60))
      << "the stereo treatment stayed on another card";
  ASSERT_TRUE(program.stop());
}

}  // namespace

}  // namespace quillon
