/*
 * Keeps at most one web server alive and matched to the port and whitelist last asked for. The
 * hooks leave their wishes in atomics and post a semaphore; a service thread wakes on it and does
 * the slow deletion and construction in `rebuild`. `serverLock` guards the server pointer between
 * that thread and the stop hook, while the hooks themselves read just the atomics.
 * `installRemoteHooks` must run first, since it creates the shared state the others dereference.
 */
#include "remote/remote_services.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/int_params.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/tree/param_ids.h"
#include "remote/http_server.h"
#include "runtime/common_base.h"
#include "runtime/instance.h"
#include "runtime/services.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

WebServerShared* shared = nullptr;
// Port 0 stands for no server, both as the running and as the wanted value.
std::atomic<int32_t> runningPort{0};
std::atomic<int32_t> wantedPort{0};
std::atomic<uint8_t> rebuildPending{0};
std::mutex serverLock;  // the service thread and stopServices
HttpServer* server = nullptr;
sem_t serviceWake;
QL_Thread* serviceThread = nullptr;
void (*stopOtherServices)(InstanceRuntime&) = nullptr;

// Beside the settings file: who logged in is the station's own record.
std::string knownLoginsPath() {
  // Stays empty when there is no session, no processing object or no settings path.
  std::string path;
  if (InstanceSession* session = getInstanceModel(0)) {
    if (CommonBase* processing = session->getProcessing())
      if (!processing->dataBasePath.empty()) path = processing->dataBasePath + ".known-logins";
    releaseInstanceModel();
  }
  return path;
}

// Destroying a server joins eleven threads (1 s each at most); done here,
// never on the block thread.
void rebuild() {
  std::lock_guard<std::mutex> hold(serverLock);
  const int32_t port = wantedPort.load();
  const int32_t running = server ? server->port() : 0;
  // Decided again under the lock, from the server's own port: the wanted port may have changed
  // since the wake-up was posted.
  if (server != nullptr && keepWebServer(running, shared->starvation.load(), port)) return;
  delete server;
  server = nullptr;
  runningPort.store(0);
  if (port != 0) {
    // Created once and kept in the shared state, so it outlives each server that is replaced.
    if (!shared->knownLogins)
      shared->knownLogins = std::make_unique<KnownLogins>(knownLoginsPath());
    server = new HttpServer(port, 0, shared->whitelistSource.load(), *shared);
    server->startAll();
    // The threads take the instance's CPU choice for service threads.
    if (InstanceSession* session = getInstanceModel(0)) {
      if (CommonBase* processing = session->getProcessing())
        server->applyAffinity(processing->serverAffinity);
      releaseInstanceModel();
    }
    runningPort.store(port);
  }
}

void ensureWebServer(InstanceRuntime&, int32_t port, const char* whitelist) {
  shared->whitelistSource.store(whitelist);
  const int32_t running = runningPort.load();
  if (running == 0 && port == 0) return;
  if (keepWebServer(running, shared->starvation.load(), port)) return;
  wantedPort.store(port);
  // Only the call that turns the flag from 0 to 1 posts, so repeated calls before the thread wakes
  // add up to one rebuild.
  if (rebuildPending.exchange(1) == 0) sem_post(&serviceWake);
}

// An output keeps the caller's value when the model is null or its parameter is absent or of
// another type.
void webSettings(InstanceRuntime& runtime, bool* servicesEnabled, bool* webEnabled, int32_t* port,
                 const char** whitelist) {
  *servicesEnabled = true;
  Model* model = runtime.model;
  if (model == nullptr) return;
  if (auto* on = dynamic_cast<PBool*>(model->getParam(PARAM_WebserverEnable)))
    *webEnabled = on->live != 0;
  if (auto* p = dynamic_cast<PInt*>(model->getParam(PARAM_WebserverPort)))
    *port = static_cast<int32_t>(p->live);
  if (auto* w = dynamic_cast<PString*>(model->getParam(PARAM_WebServer_Whitelist)))
    *whitelist = w->live;
}

void stopRemoteServices(InstanceRuntime& runtime) {
  {
    std::lock_guard<std::mutex> hold(serverLock);
    delete server;
    server = nullptr;
    runningPort.store(0);
    // A rebuild still pending then finds port 0 and builds nothing.
    wantedPort.store(0);
  }
  if (stopOtherServices) stopOtherServices(runtime);
}

}  // namespace

WebServerShared& webServerShared() { return *shared; }

void installRemoteHooks() {
  if (shared != nullptr) return;
  shared = new WebServerShared();
  sem_init(&serviceWake, 0, 0);
  // Saved before the hook is replaced below; read afterwards, it would make `stopRemoteServices`
  // call itself.
  stopOtherServices = serviceHooks.stopServices;
  serviceHooks.ensureWebServer = ensureWebServer;
  serviceHooks.webSettings = webSettings;
  // The running port is passed as the wanted one too, so a port change cannot count as starvation.
  serviceHooks.webServerStarved = [] {
    return runningPort.load() != 0 &&
           !keepWebServer(runningPort.load(), shared->starvation.load(), runningPort.load());
  };
  serviceHooks.postWebViews = [] { shared->postViews(); };
  serviceHooks.stopServices = stopRemoteServices;
  serviceThread = new QL_Thread("Web service", [] {
    while (!serviceThread->stopRequested()) {
      if (!sem_wait_ms(&serviceWake, 500)) continue;
      // Cleared before the rebuild: a request arriving during it posts again instead of being
      // lost.
      rebuildPending.store(0);
      rebuild();
    }
  });
  serviceThread->start();
}

}  // namespace quillon
