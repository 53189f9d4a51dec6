#include "audio_io/devices/jack_loader.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>
#include <mutex>

// A program's own build may name another library file (a test names one that
// does not exist, or a stand-in lacking functions).
#ifndef QL_JACK_LIBRARY_NAME
#define QL_JACK_LIBRARY_NAME "libjack.so.0"
#endif

namespace quillon {

namespace {

JackLibrary processLibrary;
std::once_flag processLibraryLoaded;

template <typename Pointer>
void lookUp(void* handle, const char* name, Pointer& pointer) {
  pointer = reinterpret_cast<Pointer>(dlsym(handle, name));
}

void closeProcessLibrary() {
  if (processLibrary.handle != nullptr) dlclose(processLibrary.handle);
}

}  // namespace

bool loadJackLibraryFrom(JackLibrary& library, const char* soname) {
  library = JackLibrary{};
  library.handle = dlopen(soname, RTLD_LAZY);
  if (library.handle == nullptr) return false;
  void* h = library.handle;
  lookUp(h, "jack_client_open", library.clientOpen);
  lookUp(h, "jack_client_close", library.clientClose);
  lookUp(h, "jack_set_process_callback", library.setProcessCallback);
  lookUp(h, "jack_port_register", library.portRegister);
  lookUp(h, "jack_get_ports", library.getPorts);
  lookUp(h, "jack_port_get_buffer", library.portGetBuffer);
  lookUp(h, "jack_get_buffer_size", library.getBufferSize);
  lookUp(h, "jack_activate", library.activate);
  lookUp(h, "jack_deactivate", library.deactivate);
  lookUp(h, "jack_port_name", library.portName);
  lookUp(h, "jack_connect", library.connect);
  lookUp(h, "jack_disconnect", library.disconnect);
  lookUp(h, "jack_get_sample_rate", library.getSampleRate);
  lookUp(h, "jack_port_get_latency_range", library.portGetLatencyRange);
  lookUp(h, "jack_client_name_size", library.clientNameSize);
  lookUp(h, "jack_get_client_name", library.getClientName);
  lookUp(h, "jack_port_by_name", library.portByName);
  lookUp(h, "jack_port_name_size", library.portNameSize);
  lookUp(h, "jack_port_connected", library.portConnected);
  lookUp(h, "jack_port_disconnect", library.portDisconnect);
  lookUp(h, "jack_on_shutdown", library.onShutdown);
  lookUp(h, "jack_set_sample_rate_callback", library.setSampleRateCallback);
  lookUp(h, "jack_set_xrun_callback", library.setXrunCallback);
  lookUp(h, "jack_frame_time", library.frameTime);
  lookUp(h, "jack_set_error_function", library.setErrorFunction);
  lookUp(h, "jack_port_unregister", library.portUnregister);
  return true;
}

const JackLibrary& LoadJackLibrary() {
  std::call_once(processLibraryLoaded, [] {
    loadJackLibraryFrom(processLibrary, QL_JACK_LIBRARY_NAME);
    std::atexit(closeProcessLibrary);
  });
  return processLibrary;
}

}  // namespace quillon

// The wrappers, under the JACK names. Each answers what a failed call of its
// function answers when the library or the function is missing.
using quillon::LoadJackLibrary;

extern "C" {

jack_client_t* jack_client_open(const char* client_name, jack_options_t options,
                                jack_status_t* status, ...) {
  auto f = LoadJackLibrary().clientOpen;
  if (f == nullptr) {
    // A caller reads the status after a failed open; it must not find
    // whatever its variable held before.
    if (status != nullptr) *status = static_cast<jack_status_t>(JackFailure | JackServerFailed);
    return nullptr;
  }
  if ((options & JackServerName) != 0) {
    va_list rest;
    va_start(rest, status);
    const char* server = va_arg(rest, const char*);
    va_end(rest);
    return f(client_name, options, status, server);
  }
  return f(client_name, options, status);
}

int jack_client_close(jack_client_t* client) {
  auto f = LoadJackLibrary().clientClose;
  return f ? f(client) : 0;
}

int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback, void* arg) {
  auto f = LoadJackLibrary().setProcessCallback;
  return f ? f(client, callback, arg) : 0;
}

jack_port_t* jack_port_register(jack_client_t* client, const char* port_name, const char* port_type,
                                unsigned long flags, unsigned long buffer_size) {
  auto f = LoadJackLibrary().portRegister;
  return f ? f(client, port_name, port_type, flags, buffer_size) : nullptr;
}

const char** jack_get_ports(jack_client_t* client, const char* port_name_pattern,
                            const char* type_name_pattern, unsigned long flags) {
  auto f = LoadJackLibrary().getPorts;
  return f ? f(client, port_name_pattern, type_name_pattern, flags) : nullptr;
}

void* jack_port_get_buffer(jack_port_t* port, jack_nframes_t frames) {
  auto f = LoadJackLibrary().portGetBuffer;
  return f ? f(port, frames) : nullptr;
}

jack_nframes_t jack_get_buffer_size(jack_client_t* client) {
  auto f = LoadJackLibrary().getBufferSize;
  return f ? f(client) : 0;
}

int jack_activate(jack_client_t* client) {
  auto f = LoadJackLibrary().activate;
  return f ? f(client) : 0;
}

int jack_deactivate(jack_client_t* client) {
  auto f = LoadJackLibrary().deactivate;
  return f ? f(client) : 0;
}

const char* jack_port_name(const jack_port_t* port) {
  auto f = LoadJackLibrary().portName;
  return f ? f(port) : nullptr;
}

int jack_connect(jack_client_t* client, const char* source_port, const char* destination_port) {
  auto f = LoadJackLibrary().connect;
  return f ? f(client, source_port, destination_port) : 0;
}

int jack_disconnect(jack_client_t* client, const char* source_port, const char* destination_port) {
  auto f = LoadJackLibrary().disconnect;
  return f ? f(client, source_port, destination_port) : 0;
}

jack_nframes_t jack_get_sample_rate(jack_client_t* client) {
  auto f = LoadJackLibrary().getSampleRate;
  return f ? f(client) : 0;
}

void jack_port_get_latency_range(jack_port_t* port, jack_latency_callback_mode_t mode,
                                 jack_latency_range_t* range) {
  auto f = LoadJackLibrary().portGetLatencyRange;
  if (f) f(port, mode, range);
}

int jack_client_name_size(void) {
  auto f = LoadJackLibrary().clientNameSize;
  return f ? f() : 0;
}

char* jack_get_client_name(jack_client_t* client) {
  auto f = LoadJackLibrary().getClientName;
  return f ? f(client) : nullptr;
}

jack_port_t* jack_port_by_name(jack_client_t* client, const char* port_name) {
  auto f = LoadJackLibrary().portByName;
  return f ? f(client, port_name) : nullptr;
}

int jack_port_name_size(void) {
  auto f = LoadJackLibrary().portNameSize;
  return f ? f() : 0;
}

int jack_port_connected(const jack_port_t* port) {
  auto f = LoadJackLibrary().portConnected;
  return f ? f(port) : 0;
}

int jack_port_disconnect(jack_client_t* client, jack_port_t* port) {
  auto f = LoadJackLibrary().portDisconnect;
  return f ? f(client, port) : 0;
}

void jack_on_shutdown(jack_client_t* client, JackShutdownCallback callback, void* arg) {
  auto f = LoadJackLibrary().onShutdown;
  if (f) f(client, callback, arg);
}

int jack_set_sample_rate_callback(jack_client_t* client, JackSampleRateCallback callback,
                                  void* arg) {
  auto f = LoadJackLibrary().setSampleRateCallback;
  return f ? f(client, callback, arg) : 0;
}

int jack_set_xrun_callback(jack_client_t* client, JackXRunCallback callback, void* arg) {
  auto f = LoadJackLibrary().setXrunCallback;
  return f ? f(client, callback, arg) : 0;
}

jack_nframes_t jack_frame_time(const jack_client_t* client) {
  auto f = LoadJackLibrary().frameTime;
  return f ? f(client) : 0;
}

void jack_set_error_function(void (*func)(const char*)) {
  auto f = LoadJackLibrary().setErrorFunction;
  if (f) f(func);
}

int jack_port_unregister(jack_client_t* client, jack_port_t* port) {
  auto f = LoadJackLibrary().portUnregister;
  return f ? f(client, port) : 0;
}

}  // extern "C"
