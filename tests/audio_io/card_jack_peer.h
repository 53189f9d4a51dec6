#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

// A jackd on the dummy driver under a name of its own, so that a test never
// meets another server. JACK_DEFAULT_SERVER names it for every client of
// this process, PortAudio's JACK host API included.
class JackServer {
 public:
  explicit JackServer(std::string name, int32_t rate = 48000, int32_t period = 256);
  ~JackServer();
  // Starts jackd and waits until a client can connect (false after 10 s).
  bool start();
  void stop();
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int32_t rate_;
  int32_t period_;
  pid_t pid_ = -1;
};

// A JACK client that plays a sine on its two outputs and records its two
// inputs, going through the program's JACK wrappers.
class JackPeer {
 public:
  JackPeer(double frequency, double amplitude, int32_t recordSeconds);
  ~JackPeer();
  bool open(const std::string& server, const char* clientName);
  void close();
  // The ports of other clients than this one and "system", sorted by name:
  // `inputs` are the ports that take audio in (a capture side).
  bool otherPorts(std::vector<std::string>& inputs, std::vector<std::string>& outputs);
  // Feeds this client's outputs into `inputs` and `outputs` into this
  // client's inputs, replacing any connection from or to "system".
  bool connectTo(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);
  // Records from now on, replacing what was recorded.
  void startRecording();
  void stopRecording();
  // Recorded frames of channel 0 or 1.
  std::vector<float> recorded(int32_t channel) const;
  int32_t rate() const { return rate_; }
  bool serverGone() const { return serverGone_.load(); }

 private:
  static int process(jack_nframes_t frames, void* self);
  static void shutdown(void* self);

  double frequency_;
  double amplitude_;
  double phase_ = 0.0;
  int32_t rate_ = 48000;
  jack_client_t* client_ = nullptr;
  jack_port_t* out_[2] = {};
  jack_port_t* in_[2] = {};
  std::string clientName_;
  std::vector<float> record_[2];
  std::atomic<int32_t> recordedFrames_{0};
  std::atomic<bool> recording_{false};
  std::atomic<bool> serverGone_{false};
};

// How well a stretch of samples is one steady sine.
struct SineFit {
  double frequency = 0.0;
  double amplitude = 0.0;
  double residualDb = 0.0;  // residual RMS against the sine's RMS
};
// Least-squares fit of DC + sine over `samples` at `rate`, the frequency
// searched within `low` .. `high` Hz.
SineFit fitSine(const float* samples, int32_t count, double rate, double low, double high);

// The longest run of consecutive blocks of `blockFrames` whose fits all
// pass: frequency within `frequencyTolerance` of `frequency`, amplitude
// within `levelToleranceDb` of `amplitude`, residual below `residualDb`.
// Returns its length in seconds; `worst` gets the failing block's fit that
// ended the longest run's search, for the message.
double longestCleanSine(const std::vector<float>& samples, double rate, double frequency,
                        double frequencyTolerance, double amplitude, double levelToleranceDb,
                        double residualDb, int32_t blockFrames, std::string* report);

}  // namespace quillon
