#pragma once

// The program as a user runs it: `quillon --no-gui -p PORT` in a home folder
// of its own, asked through its JSON interface on 127.0.0.1 and ended with
// SIGTERM (which saves its settings file).
//
//   RunningProgram program(home.path);
//   ASSERT_TRUE(program.start());
//   std::string reply = program.json("{\"508\":{\"new_value\":\"1\"}}");
//   program.stop();

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "../../remote/http_client.h"
#include "settings_files_fixture.h"

namespace quillon {

// Under the emulator the program is an ARM executable that this process
// cannot start.
#ifdef QL_CROSS_EMULATED
#define SKIP_WITHOUT_PROGRAM() GTEST_SKIP() << "the program cannot be started under the emulator"
#else
#define SKIP_WITHOUT_PROGRAM() static_cast<void>(0)
#endif

class RunningProgram {
 public:
  // The program's standard output and error go to `logs` (the home folder
  // when empty): two programs on one home keep theirs apart.
  explicit RunningProgram(std::string home, std::string logs = "")
      : home_(std::move(home)), logs_(logs.empty() ? home_ : std::move(logs)) {}
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }

  // Starts the program and waits (at most 120 s: the sanitizer's build on
  // busy cores starts slowly) until its web server answers. False when it
  // did not get there.
  bool start() {
    // A port found free can be taken by another program (a test beside
    // this one) before the program binds it: then another is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = remote_test::freePort();
      const Started started = startOnPort();
      if (started != Started::PortTaken) return started == Started::Answering;
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
      child_ = -1;
    }
    return false;
  }

 private:
  enum class Started { Answering, PortTaken, Failed };
  Started startOnPort() {
    const std::string errors = logs_ + "/stderr.txt";
    const std::string output = logs_ + "/stdout.txt";
    const std::string port = std::to_string(port_);
    child_ = fork();
    if (child_ == 0) {
      int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      dup2(out, 1);
      if (chdir(home_.c_str()) != 0) _exit(126);
      setenv("HOME", home_.c_str(), 1);
      execl(QL_PROGRAM, QL_PROGRAM, "--no-gui", "-p", port.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (child_ < 0) return Started::Failed;
    const std::string opened = "Opened web server http socket on port " + port;
    const std::string taken = "Opening web server http socket on port " + port + " failed";
    for (int i = 0; i < 1200; ++i) {
      const std::string text = readFile(output);
      if (text.find(opened) != std::string::npos) return Started::Answering;
      if (text.find(taken) != std::string::npos) return Started::PortTaken;
      if (waitpid(child_, &status_, WNOHANG) == child_) {
        child_ = -1;
        return Started::Failed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Started::Failed;
  }

 public:
  // Ends the program as SIGTERM does and waits (at most 90 s) for it; true
  // when it ended with status 0. Otherwise how it ended and what it wrote
  // to standard error are printed, since the home folder goes with the test.
  bool stop() {
    if (child_ <= 0) return false;
    kill(child_, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 900 && !ended; ++i) {
      ended = waitpid(child_, &status_, WNOHANG) == child_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ended) {
      kill(child_, SIGKILL);
      waitpid(child_, &status_, 0);
    }
    child_ = -1;
    const bool clean = ended && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    if (!clean) {
      const std::string how =
          !ended                 ? "did not end within 90 s after SIGTERM"
          : WIFEXITED(status_)   ? "exited with status " + std::to_string(WEXITSTATUS(status_))
          : WIFSIGNALED(status_) ? "ended by signal " + std::to_string(WTERMSIG(status_))
                                 : "ended with wait status " + std::to_string(status_);
      std::fprintf(stderr, "The program %s; its standard error:\n%s\n", how.c_str(),
                   errors().c_str());
    }
    return clean;
  }

  // Waits (at most `seconds`) for the program to end by itself; true when
  // it ended with status 0.
  bool waitForExit(double seconds) {
    if (child_ <= 0) return false;
    const bool ended =
        waitUntil([&] { return waitpid(child_, &status_, WNOHANG) == child_; }, seconds);
    if (!ended) return false;
    child_ = -1;
    return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  }

  // One GET on its own connection; the body of the reply ("" when none).
  std::string get(const std::string& path) const {
    const std::string reply = remote_test::get(port_, path);
    const size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? "" : reply.substr(body + 4);
  }

  // A "/json" request of the remote-control view, its body percent-encoded.
  // A reply without the instance (its settings not in place yet just after
  // the start, or its lock held past the server's wait on a loaded machine)
  // changed nothing: the request is sent again, for two minutes at most.
  std::string json(const std::string& body) const {
    std::string reply;
    waitUntil([&] { return (reply = jsonOnce(body)) != "\"DATA NOT AVAILABLE\""; }, 120);
    return reply;
  }
  std::string jsonOnce(const std::string& body) const {
    std::string path = "/json-1/";
    for (unsigned char c : body) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
        path += static_cast<char>(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        path += hex;
      }
    }
    return get(path);
  }

  // Sets an item by its JSON text form; the reply.
  std::string set(int32_t id, const std::string& value) const {
    return json("{\"" + std::to_string(id) + "\":{\"new_value\":\"" + value + "\"}}");
  }

  // A member's field of a "/json" reply: `"key": "value"` after the item's
  // id; "?" when the reply has no such field.
  static std::string field(const std::string& reply, int32_t id, const std::string& key) {
    const size_t item = reply.find("\"" + std::to_string(id) + "\": {");
    if (item == std::string::npos) return "?";
    const std::string mark = "\"" + key + "\": \"";
    const size_t at = reply.find(mark, item);
    if (at == std::string::npos) return "?";
    const size_t from = at + mark.size();
    const size_t end = reply.find('"', from);
    return end == std::string::npos ? "?" : reply.substr(from, end - from);
  }
  std::string read(int32_t id, const std::string& key) const {
    return field(json("{\"" + std::to_string(id) + "\"}"), id, key);
  }

  // Polls `done` every 100 ms for at most `seconds`.
  template <typename Done>
  static bool waitUntil(Done done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  std::string errors() const { return readFile(logs_ + "/stderr.txt"); }
  const std::string& home() const { return home_; }

 private:
  std::string home_;
  std::string logs_;
  pid_t child_ = -1;
  int status_ = -1;
  int port_ = 0;
};

}  // namespace quillon
