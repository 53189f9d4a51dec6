/*
 * Runs a jackd for the tests, plays and records sines through it, and measures how steady a
 * recorded sine is. The server has to be started before a peer can open, because the clients here
 * refuse to start one themselves. A peer's process callback runs on JACK's thread and shares the
 * record buffers with the test's thread through recording_ and recordedFrames_. The recorded
 * samples then go to longestCleanSine, which cuts them into blocks and has fitSine search the best
 * frequency of each with fitAt.
 */
#include "card_jack_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace quillon {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Opens and closes a throwaway client. JackNoStartServer keeps libjack from launching a server of
// its own, so a client means that a server of this name is already up.
bool serverAnswers(const std::string& name) {
  jack_status_t status{};
  jack_client_t* probe = jack_client_open(
      "quillon-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
      name.c_str());
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
}

}  // namespace

JackServer::JackServer(std::string name, int32_t rate, int32_t period)
    : name_(std::move(name)), rate_(rate), period_(period) {
  // Set at construction, before start(), and left in place by stop(). With two servers in one
  // process the one constructed last is the default.
  setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
}

JackServer::~JackServer() { stop(); }

bool JackServer::start() {
  // argv keeps pointers into these strings, so they have to live until the spawn call has
  // returned.
  const std::string rate = std::to_string(rate_);
  const std::string period = std::to_string(period_);
  const char* argv[] = {"jackd", "--no-realtime", "-n", name_.c_str(),  "-d",   "dummy",
                        "-r",    rate.c_str(),    "-p", period.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // jackd's banner and its dummy driver's xrun lines are of no interest.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid_, "jackd", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  // Up to 100 tries with 100 ms between them. A jackd that could not be executed may also show up
  // here, as a child that exits at once, and not in rc.
  for (int i = 0; i < 100; ++i) {
    if (serverAnswers(name_)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped, so its number may be given to another process; forgetting it
      // keeps stop() from signalling that one.
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // After a timeout the child still runs and pid_ still names it, so stop() or the destructor ends
  // it.
  return false;
}

void JackServer::stop() {
  // The guard matters beyond saving work: kill() with -1 would signal every process the user may
  // signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Gives jackd 50 * 100 ms = 5 s to leave by itself before SIGKILL. The blocking waitpid after
  // that reaps it, so no zombie stays behind.
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Room is counted at 192000 frames per second, because the server's rate is not known yet. 10 s
// reserve 1920000 frames per channel, which is 40 s at 48 kHz.
JackPeer::JackPeer(double frequency, double amplitude, int32_t recordSeconds)
    : frequency_(frequency), amplitude_(amplitude) {
  // Sized once: the process callback only writes into it.
  for (auto& r : record_) r.assign(static_cast<size_t>(recordSeconds) * 192000, 0.0f);
}

JackPeer::~JackPeer() { close(); }

// Drops an earlier client first. JackUseExactName makes a name already taken fail instead of being
// changed. When a port cannot be registered, the client stays open until close() or the next
// open().
bool JackPeer::open(const std::string& server, const char* clientName) {
  close();
  serverGone_ = false;
  jack_status_t status{};
  client_ = jack_client_open(
      clientName,
      static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName), &status,
      server.c_str());
  if (client_ == nullptr) return false;
  clientName_ = jack_get_client_name(client_);
  rate_ = static_cast<int32_t>(jack_get_sample_rate(client_));
  const char* outNames[2] = {"out_1", "out_2"};
  const char* inNames[2] = {"in_1", "in_2"};
  for (int c = 0; c < 2; ++c) {
    out_[c] =
        jack_port_register(client_, outNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    in_[c] = jack_port_register(client_, inNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (out_[c] == nullptr || in_[c] == nullptr) return false;
  }
  // Callbacks have to be set before jack_activate, which starts the calls to process. By then the
  // rate and all four ports it reads are in place.
  jack_set_process_callback(client_, &JackPeer::process, this);
  jack_on_shutdown(client_, &JackPeer::shutdown, this);
  return jack_activate(client_) == 0;
}

void JackPeer::close() {
  if (client_ == nullptr) return;
  // After the server's loss the client is just forgotten, without any further JACK call on it.
  if (!serverGone_) {
    jack_deactivate(client_);
    jack_client_close(client_);
  }
  client_ = nullptr;
}

void JackPeer::shutdown(void* self) { static_cast<JackPeer*>(self)->serverGone_ = true; }

// Runs on JACK's realtime thread, so it neither allocates nor locks. The phase carries over from
// block to block, which keeps the sine free of jumps.
int JackPeer::process(jack_nframes_t frames, void* self) {
  auto* peer = static_cast<JackPeer*>(self);
  const double step = kTwoPi * peer->frequency_ / peer->rate_;
  auto* left = static_cast<float*>(jack_port_get_buffer(peer->out_[0], frames));
  auto* right = static_cast<float*>(jack_port_get_buffer(peer->out_[1], frames));
  for (jack_nframes_t k = 0; k < frames; ++k) {
    const float v = static_cast<float>(peer->amplitude_ * std::sin(peer->phase_));
    left[k] = v;
    right[k] = v;
    peer->phase_ += step;
    // One subtraction is enough while the frequency is below the rate. At 1 kHz and 48 kHz the
    // step is about 0.131 rad, and the phase wraps every 48 frames.
    if (peer->phase_ >= kTwoPi) peer->phase_ -= kTwoPi;
  }
  if (peer->recording_.load(std::memory_order_acquire)) {
    const int32_t at = peer->recordedFrames_.load(std::memory_order_relaxed);
    // A full buffer ends the recording quietly: with room for 100 frames a block of 256 stores
    // 100, and later blocks store none.
    const int32_t room = static_cast<int32_t>(peer->record_[0].size()) - at;
    const int32_t n = std::min<int32_t>(room, static_cast<int32_t>(frames));
    for (int c = 0; c < 2; ++c) {
      const auto* in = static_cast<const float*>(jack_port_get_buffer(peer->in_[c], frames));
      std::copy(in, in + n, peer->record_[c].begin() + at);
    }
    // Stored after both channels are copied; the release pairs with the acquire in recorded(), so
    // a reader sees finished samples up to this count.
    peer->recordedFrames_.store(at + n, std::memory_order_release);
  }
  return 0;
}

bool JackPeer::otherPorts(std::vector<std::string>& inputs, std::vector<std::string>& outputs) {
  inputs.clear();
  outputs.clear();
  if (client_ == nullptr) return false;
  const std::string own = clientName_ + ":";
  for (int pass = 0; pass < 2; ++pass) {
    const unsigned long flags = pass == 0 ? JackPortIsInput : JackPortIsOutput;
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    // JACK returns null, not an empty array, when no port matches.
    if (ports == nullptr) continue;
    for (const char** p = ports; *p != nullptr; ++p) {
      const std::string port = *p;
      if (port.rfind(own, 0) == 0 || port.rfind("system:", 0) == 0) continue;
      (pass == 0 ? inputs : outputs).push_back(port);
    }
    std::free(ports);  // what jack_free does
  }
  std::sort(inputs.begin(), inputs.end());
  std::sort(outputs.begin(), outputs.end());
  return !inputs.empty() && !outputs.empty();
}

bool JackPeer::connectTo(const std::vector<std::string>& inputs,
                         const std::vector<std::string>& outputs) {
  const char* systemOut[2] = {"system:capture_1", "system:capture_2"};
  const char* systemIn[2] = {"system:playback_1", "system:playback_2"};
  bool ok = true;
  for (size_t c = 0; c < std::min<size_t>(2, inputs.size()); ++c) {
    // The result is ignored, since the link may not exist. Only a failed jack_connect makes the
    // call return false. Lists longer than two ports are cut to the first two.
    for (const char* s : systemOut) jack_disconnect(client_, s, inputs[c].c_str());
    ok &= jack_connect(client_, jack_port_name(out_[c]), inputs[c].c_str()) == 0;
  }
  for (size_t c = 0; c < std::min<size_t>(2, outputs.size()); ++c) {
    for (const char* s : systemIn) jack_disconnect(client_, outputs[c].c_str(), s);
    ok &= jack_connect(client_, outputs[c].c_str(), jack_port_name(in_[c])) == 0;
  }
  return ok;
}

void JackPeer::startRecording() {
  recording_.store(false, std::memory_order_release);
  // A callback that still saw the flag set gets time to finish. Its late store would otherwise put
  // the old count back after the reset. A period of 256 frames at 48 kHz lasts 5.3 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  recordedFrames_.store(0, std::memory_order_release);
  recording_.store(true, std::memory_order_release);
}

void JackPeer::stopRecording() {
  recording_.store(false, std::memory_order_release);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::vector<float> JackPeer::recorded(int32_t channel) const {
  const int32_t n = recordedFrames_.load(std::memory_order_acquire);
  return std::vector<float>(record_[channel].begin(), record_[channel].begin() + n);
}

namespace {

// Residual energy of the best DC + a sin + b cos fit at angular step w.
double fitAt(const float* x, int32_t n, double w, double* a, double* b, double* dc) {
  // Normal equations of the three-parameter least squares.
  double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, xs = 0, xc = 0, x1 = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double s = std::sin(w * i);
    const double c = std::cos(w * i);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    s1 += s;
    c1 += c;
    xs += x[i] * s;
    xc += x[i] * c;
    x1 += x[i];
  }
  // One row per unknown, in the order a, b, dc, with the right-hand side in the fourth column.
  const double m[3][4] = {{ss, sc, s1, xs}, {sc, cc, c1, xc}, {s1, c1, static_cast<double>(n), x1}};
  double g[3][4];
  std::memcpy(g, m, sizeof g);
  // Gauss-Jordan elimination with row pivoting. It leaves a diagonal matrix, so each unknown is
  // its right-hand side divided by its diagonal element.
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 3; ++r)
      if (std::fabs(g[r][col]) > std::fabs(g[pivot][col])) pivot = r;
    for (int k = 0; k < 4; ++k) std::swap(g[col][k], g[pivot][k]);
    for (int r = 0; r < 3; ++r) {
      if (r == col || g[col][col] == 0) continue;
      const double f = g[r][col] / g[col][col];
      for (int k = 0; k < 4; ++k) g[r][k] -= f * g[col][k];
    }
  }
  *a = g[0][3] / g[0][0];
  *b = g[1][3] / g[1][1];
  *dc = g[2][3] / g[2][2];
  double residual = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double e = x[i] - (*a * std::sin(w * i) + *b * std::cos(w * i) + *dc);
    residual += e * e;
  }
  return residual;
}

}  // namespace

// Golden-section search over the angular step. It relies on the residual having a single minimum
// between low and high, so the range has to be narrow around the expected frequency.
SineFit fitSine(const float* samples, int32_t count, double rate, double low, double high) {
  double lo = kTwoPi * low / rate;
  double hi = kTwoPi * high / rate;
  const double golden = 0.6180339887498949;
  double a = 0, b = 0, dc = 0;
  double x1 = hi - golden * (hi - lo);
  double x2 = lo + golden * (hi - lo);
  double f1 = fitAt(samples, count, x1, &a, &b, &dc);
  double f2 = fitAt(samples, count, x2, &a, &b, &dc);
  for (int i = 0; i < 60 && hi - lo > 1e-12; ++i) {
    // The minimum lies in the part next to the better point. The golden ratio lets the surviving
    // inner point serve again, so a step costs one new fit. A range of 4 Hz at 48 kHz reaches
    // 1e-12 after about 42 steps.
    if (f1 < f2) {
      hi = x2;
      x2 = x1;
      f2 = f1;
      x1 = hi - golden * (hi - lo);
      f1 = fitAt(samples, count, x1, &a, &b, &dc);
    } else {
      lo = x1;
      x1 = x2;
      f1 = f2;
      x2 = lo + golden * (hi - lo);
      f2 = fitAt(samples, count, x2, &a, &b, &dc);
    }
  }
  const double w = 0.5 * (lo + hi);
  // Fits once more, because a, b and dc still belong to the last point tried and not to the middle
  // of the final range.
  const double residual = fitAt(samples, count, w, &a, &b, &dc);
  SineFit fit;
  fit.frequency = w * rate / kTwoPi;
  fit.amplitude = std::sqrt(a * a + b * b);
  // Energy of a sine is half its squared amplitude per sample. Amplitude 0.5 over 4800 samples
  // gives 600, so a residual of 0.0006 reads as -60 dB. The floor of 1e-30 keeps the logarithm
  // finite.
  const double sineEnergy = 0.5 * fit.amplitude * fit.amplitude * count;
  fit.residualDb = sineEnergy > 0 ? 10.0 * std::log10(std::max(residual, 1e-30) / sineEnergy) : 0.0;
  return fit;
}

double longestCleanSine(const std::vector<float>& samples, double rate, double frequency,
                        double frequencyTolerance, double amplitude, double levelToleranceDb,
                        double residualDb, int32_t blockFrames, std::string* report) {
  int32_t run = 0;
  int32_t best = 0;
  char line[200];
  std::string notes;
  // The division drops an incomplete block at the end.
  const int32_t blocks = static_cast<int32_t>(samples.size()) / blockFrames;
  for (int32_t i = 0; i < blocks; ++i) {
    const SineFit fit = fitSine(samples.data() + static_cast<size_t>(i) * blockFrames, blockFrames,
                                rate, frequency - 2.0, frequency + 2.0);
    const double levelDb = 20.0 * std::log10(std::max(fit.amplitude, 1e-12) / amplitude);
    const bool clean = std::fabs(fit.frequency - frequency) <= frequencyTolerance &&
                       std::fabs(levelDb) <= levelToleranceDb && fit.residualDb < residualDb;
    if (clean) {
      best = std::max(best, ++run);
    } else {
      run = 0;
      if (notes.size() < 2000) {
        std::snprintf(line, sizeof line, "block %d at %.2f s: %.3f Hz, %.2f dB, residual %.1f dB\n",
                      i, i * blockFrames / rate, fit.frequency, levelDb, fit.residualDb);
        notes += line;
      }
    }
  }
  if (report != nullptr) *report = notes;
  // Three clean blocks of 4800 frames in a row at 48 kHz give 0.3 s.
  return best * blockFrames / rate;
}

}  // namespace quillon
