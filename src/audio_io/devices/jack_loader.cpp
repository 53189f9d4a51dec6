#include "audio_io/devices/jack_loader.h"

#include <dlfcn.h>

#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <thread>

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

// One client's shutdown callback as its owner registered it. Slots live as
// long as the process: the library holds a slot's address as the argument of
// the watch's own callback.
struct ShutdownSlot {
  // Read without the lock by the wrappers that refuse a lost client.
  std::atomic<jack_client_t*> client{nullptr};
  std::atomic<bool> lost{false};
  JackShutdownCallback callback = nullptr;
  void* arg = nullptr;
  std::atomic<int32_t> owner{kOtherJackClient};
  bool closing = false;  // between the close wrapper's start and the library's return
  // The library freed the client itself: it drops every client of a dead
  // server when the process opens a client again, and must not see it again.
  std::atomic<bool> dropped{false};
  // A new client got the dropped client's address: calls with it from the
  // new client's owner are the new client's, the dropped client's owner's
  // are still its own (the card library cleans up its ports at its end).
  std::atomic<bool> reused{false};
  std::atomic<int32_t> reusedBy{kOtherJackClient};

  void take(jack_client_t* c, JackShutdownCallback cb, void* a, int32_t o) {
    callback = cb;
    arg = a;
    owner = o;
    closing = false;
    dropped = false;
    reused = false;
    lost.store(false);
    client.store(c);
  }
  void release() {
    client.store(nullptr);
    lost.store(false);
    callback = nullptr;
    arg = nullptr;
    owner = kOtherJackClient;
    closing = false;
    dropped = false;
    reused = false;
  }
};
constexpr int32_t kShutdownSlots = 16;
ShutdownSlot shutdownSlots[kShutdownSlots];
// Held while a callback runs, so that a client is never told anything once
// its close began (the owner frees what `arg` points at after the close).
std::mutex shutdownMutex;
thread_local int32_t registeringOwner = kOtherJackClient;

void onServerShutdown(void* slotAddress) {
  auto* slot = static_cast<ShutdownSlot*>(slotAddress);
  std::lock_guard<std::mutex> lock(shutdownMutex);
  if (slot->callback == nullptr) return;
  slot->lost.store(true);
  slot->callback(slot->arg);
}

// The slot for a new registration: the client's own, else a free one; null
// when all are taken. A dropped client's slot is not its: the library may
// give a new client the address of one it freed.
ShutdownSlot* slotFor(jack_client_t* client) {
  ShutdownSlot* free = nullptr;
  for (ShutdownSlot& slot : shutdownSlots) {
    if (slot.client.load() == client && !slot.closing && !slot.dropped) return &slot;
    if (free == nullptr && slot.client.load() == nullptr) free = &slot;
  }
  return free;
}

// A client whose server went away: the library may do nothing for it but
// close it (its port calls read the dead server's shared memory and crash).
bool clientLost(const jack_client_t* client) {
  if (client == nullptr) return false;
  // The address of a client the library dropped may be a new client's now:
  // the caller's own registration at the address answers, else one the
  // caller's new client does not stand in for.
  const ShutdownSlot* found = nullptr;
  for (const ShutdownSlot& slot : shutdownSlots) {
    if (slot.client.load() != client) continue;
    if (slot.owner == registeringOwner) {
      found = &slot;
      break;
    }
    if (found == nullptr && !(slot.reused.load() && slot.reusedBy.load() == registeringOwner))
      found = &slot;
  }
  return found != nullptr && found->lost.load();
}

// The registration a close of `client` ends: the calling owner's when the
// address stands for two (a dropped client's and a new one at its address),
// else the only one; null without one.
ShutdownSlot* closingSlotFor(jack_client_t* client) {
  ShutdownSlot* found = nullptr;
  for (ShutdownSlot& slot : shutdownSlots) {
    if (client == nullptr || slot.client.load() != client) continue;
    if (slot.owner == registeringOwner) return &slot;
    if (found == nullptr) found = &slot;
  }
  return found;
}

}  // namespace

JackClientOwnerScope::JackClientOwnerScope(int32_t owner) : previous_(registeringOwner) {
  registeringOwner = owner;
}

JackClientOwnerScope::~JackClientOwnerScope() { registeringOwner = previous_; }

bool jackServerLost(int32_t owner) {
  std::lock_guard<std::mutex> lock(shutdownMutex);
  for (const ShutdownSlot& slot : shutdownSlots) {
    if (slot.owner == owner && slot.lost.load() && slot.callback != nullptr) return true;
  }
  return false;
}

void repeatShutdownNoticeDuring(int32_t owner, const std::function<void()>& work) {
  if (!jackServerLost(owner)) {
    work();
    return;
  }
  std::atomic<bool> done{false};
  std::thread notifier([&] {
    while (!done.load()) {
      {
        std::lock_guard<std::mutex> lock(shutdownMutex);
        for (ShutdownSlot& slot : shutdownSlots) {
          if (slot.owner == owner && slot.lost.load() && slot.callback != nullptr) {
            slot.callback(slot.arg);
          }
        }
      }
      timespec pause{0, 5000000};
      nanosleep(&pause, nullptr);
    }
  });
  work();
  done.store(true);
  notifier.join();
}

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

namespace {

void dropJackReport(const char*) {}

// The JACK library reports each failed connection to a server on stderr (a
// machine without a running server gets several lines at every start); the
// program reports the devices it cannot open itself.
void quietJackLibrary(const JackLibrary& library) {
  if (library.handle == nullptr) return;
  if (library.setErrorFunction != nullptr) library.setErrorFunction(dropJackReport);
  using SetInfo = void (*)(void (*)(const char*));
  auto setInfo = reinterpret_cast<SetInfo>(dlsym(library.handle, "jack_set_info_function"));
  if (setInfo != nullptr) setInfo(dropJackReport);
}

}  // namespace

const JackLibrary& LoadJackLibrary() {
  std::call_once(processLibraryLoaded, [] {
    loadJackLibraryFrom(processLibrary, QL_JACK_LIBRARY_NAME);
    quietJackLibrary(processLibrary);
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
  // The server's name follows only with its flag: without it there is no
  // argument to read. The library is always handed one (null without the
  // flag), which it reads only with the flag.
  const char* server = nullptr;
  if ((options & JackServerName) != 0) {
    va_list rest;
    va_start(rest, status);
    server = va_arg(rest, const char*);
    va_end(rest);
  }
  jack_client_t* opened = f(client_name, options, status, server);
  // The library freed the clients of the server that went away. It does so
  // without a word to a client whose loss notice had not come yet: one whose
  // address the new client got was freed, so its server is gone too.
  std::lock_guard<std::mutex> lock(quillon::shutdownMutex);
  for (quillon::ShutdownSlot& slot : quillon::shutdownSlots) {
    if (opened != nullptr && slot.client.load() == opened && slot.callback != nullptr) {
      slot.lost.store(true);
      slot.reused = true;
      slot.reusedBy = quillon::registeringOwner;
    }
    if (slot.lost.load()) slot.dropped = true;
  }
  return opened;
}

int jack_client_close(jack_client_t* client) {
  auto f = LoadJackLibrary().clientClose;
  // The watch forgets the client before the library closes it; its slot is
  // taken again only once the library can no longer call for it. A client
  // the library dropped itself is only forgotten, and only by its owner's
  // close: until then its owner must go on seeing its server lost (a stream
  // stop on it would wait minutes for the dead server). Another owner's
  // close at that address is a new client's (one that registered no
  // shutdown callback: a probe of the new server) and goes to the library.
  quillon::ShutdownSlot* closing = nullptr;
  {
    std::lock_guard<std::mutex> lock(quillon::shutdownMutex);
    closing = quillon::closingSlotFor(client);
    if (closing != nullptr && closing->dropped.load()) {
      if (closing->owner == quillon::registeringOwner) {
        closing->release();
        return 0;
      }
      // Not a new client's: the freed client has nothing left to close.
      if (!closing->reused.load()) return 0;
      closing = nullptr;
    }
    // A new client at a dropped client's address goes: calls with the
    // address are the dropped client's again (the card library's port
    // clean-up at its end must not reach the dead server).
    for (quillon::ShutdownSlot& slot : quillon::shutdownSlots) {
      if (client != nullptr && slot.client.load() == client && slot.dropped.load() &&
          &slot != closing)
        slot.reused = false;
    }
    if (closing != nullptr) {
      closing->callback = nullptr;
      closing->lost.store(false);
      closing->closing = true;
    }
  }
  const int result = f ? f(client) : 0;
  std::lock_guard<std::mutex> lock(quillon::shutdownMutex);
  if (closing != nullptr && closing->closing) closing->release();
  return result;
}

int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback, void* arg) {
  auto f = LoadJackLibrary().setProcessCallback;
  return f ? f(client, callback, arg) : 0;
}

jack_port_t* jack_port_register(jack_client_t* client, const char* port_name, const char* port_type,
                                unsigned long flags, unsigned long buffer_size) {
  if (quillon::clientLost(client)) return nullptr;
  auto f = LoadJackLibrary().portRegister;
  return f ? f(client, port_name, port_type, flags, buffer_size) : nullptr;
}

const char** jack_get_ports(jack_client_t* client, const char* port_name_pattern,
                            const char* type_name_pattern, unsigned long flags) {
  if (quillon::clientLost(client)) return nullptr;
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
  if (quillon::clientLost(client)) return -1;
  auto f = LoadJackLibrary().activate;
  return f ? f(client) : 0;
}

int jack_deactivate(jack_client_t* client) {
  // Done already for a client whose server is gone (and a caller may
  // assert success).
  if (quillon::clientLost(client)) return 0;
  auto f = LoadJackLibrary().deactivate;
  return f ? f(client) : 0;
}

const char* jack_port_name(const jack_port_t* port) {
  auto f = LoadJackLibrary().portName;
  return f ? f(port) : nullptr;
}

int jack_connect(jack_client_t* client, const char* source_port, const char* destination_port) {
  if (quillon::clientLost(client)) return -1;
  auto f = LoadJackLibrary().connect;
  return f ? f(client, source_port, destination_port) : 0;
}

int jack_disconnect(jack_client_t* client, const char* source_port, const char* destination_port) {
  if (quillon::clientLost(client)) return -1;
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
  if (quillon::clientLost(client)) return nullptr;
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
  if (quillon::clientLost(client)) return -1;
  auto f = LoadJackLibrary().portDisconnect;
  return f ? f(client, port) : 0;
}

void jack_on_shutdown(jack_client_t* client, JackShutdownCallback callback, void* arg) {
  auto f = LoadJackLibrary().onShutdown;
  if (f == nullptr) return;
  quillon::ShutdownSlot* slot = nullptr;
  if (callback != nullptr && client != nullptr) {
    std::lock_guard<std::mutex> lock(quillon::shutdownMutex);
    slot = quillon::slotFor(client);
    if (slot != nullptr) slot->take(client, callback, arg, quillon::registeringOwner);
  }
  // Without a free slot the client's callback is registered as it stands.
  if (slot != nullptr) {
    f(client, quillon::onServerShutdown, slot);
  } else {
    f(client, callback, arg);
  }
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
  // The port went with the server; the sound-card library asserts success.
  if (quillon::clientLost(client)) return 0;
  auto f = LoadJackLibrary().portUnregister;
  return f ? f(client, port) : 0;
}

}  // extern "C"
