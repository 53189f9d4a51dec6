#pragma once

#include <jack/jack.h>

#include <cstdint>
#include <functional>

namespace quillon {

// The JACK client library is loaded at run time, never linked, so that the
// program starts and runs its other host APIs on a machine without JACK.
// The executable exports wrappers under the JACK function names
// (jack_exports.list): the shared PortAudio, whose JACK host API refers to
// those names, resolves to them first, and each wrapper calls the loaded
// library's function, or answers 0 / null / nothing when it is missing.
struct JackLibrary {
  void* handle = nullptr;
  decltype(&::jack_client_open) clientOpen = nullptr;
  decltype(&::jack_client_close) clientClose = nullptr;
  decltype(&::jack_set_process_callback) setProcessCallback = nullptr;
  decltype(&::jack_port_register) portRegister = nullptr;
  decltype(&::jack_get_ports) getPorts = nullptr;
  decltype(&::jack_port_get_buffer) portGetBuffer = nullptr;
  decltype(&::jack_get_buffer_size) getBufferSize = nullptr;
  decltype(&::jack_activate) activate = nullptr;
  decltype(&::jack_deactivate) deactivate = nullptr;
  decltype(&::jack_port_name) portName = nullptr;
  decltype(&::jack_connect) connect = nullptr;
  decltype(&::jack_disconnect) disconnect = nullptr;
  decltype(&::jack_get_sample_rate) getSampleRate = nullptr;
  decltype(&::jack_port_get_latency_range) portGetLatencyRange = nullptr;
  decltype(&::jack_client_name_size) clientNameSize = nullptr;
  decltype(&::jack_get_client_name) getClientName = nullptr;
  decltype(&::jack_port_by_name) portByName = nullptr;
  decltype(&::jack_port_name_size) portNameSize = nullptr;
  decltype(&::jack_port_connected) portConnected = nullptr;
  decltype(&::jack_port_disconnect) portDisconnect = nullptr;
  decltype(&::jack_on_shutdown) onShutdown = nullptr;
  decltype(&::jack_set_sample_rate_callback) setSampleRateCallback = nullptr;
  decltype(&::jack_set_xrun_callback) setXrunCallback = nullptr;
  decltype(&::jack_frame_time) frameTime = nullptr;
  decltype(&::jack_set_error_function) setErrorFunction = nullptr;
  decltype(&::jack_port_unregister) portUnregister = nullptr;
};

// Loads the library once per process (the first caller loads, concurrent
// callers wait) and keeps it until the process ends. A missing library or
// function is silent: its pointers stay null.
const JackLibrary& LoadJackLibrary();

// Fills `library` from the shared library `soname`: null pointers for what
// is missing, everything null when it cannot be opened. True when opened.
bool loadJackLibraryFrom(JackLibrary& library, const char* soname);

// Server loss. The jack_on_shutdown wrapper puts a watch of its own between
// the library and each client's shutdown callback, so that the program knows
// when the server of a client went away. A client that waits for its process
// callback after that (the sound-card library's stream stop does, for
// minutes) is freed by having its own shutdown callback delivered again.
// Until it is closed, a client whose server went away gets no further calls
// into the library from the wrappers that take a client (they answer as a
// failed call does, or as a successful one where the call's work went with
// the server: deactivating, unregistering a port): the library's port
// functions read the dead server's shared memory and crash. The library
// frees such clients itself when the process opens a client again; their
// close then goes no further than the wrapper.
enum JackClientOwner : int32_t { kOtherJackClient = 0, kSoundCardLibraryClient = 1 };

// Clients whose shutdown callback is registered on this thread while the
// scope lives belong to `owner`.
class JackClientOwnerScope {
 public:
  explicit JackClientOwnerScope(int32_t owner);
  ~JackClientOwnerScope();
  JackClientOwnerScope(const JackClientOwnerScope&) = delete;
  JackClientOwnerScope& operator=(const JackClientOwnerScope&) = delete;

 private:
  int32_t previous_;
};

// True once the server of a client of `owner` went away and the client was
// not closed since.
bool jackServerLost(int32_t owner);

// Runs `work` on this thread while another thread hands the shutdown
// callback of every lost client of `owner` the server's loss again every few
// milliseconds, so that a wait for the dead server's process callback inside
// `work` ends. Whatever those callbacks touch must stay alive until `work`
// returns. Without a lost client `work` just runs.
void repeatShutdownNoticeDuring(int32_t owner, const std::function<void()>& work);

}  // namespace quillon
