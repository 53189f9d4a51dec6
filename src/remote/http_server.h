#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "params/services/user_access.h"
#include "remote/http_text.h"
#include "remote/login_guard.h"
#include "runtime/ipv4_whitelist.h"
#include "runtime/threads.h"

namespace quillon {

class HttpServer;
class InstanceSession;
class Model;
class Parameter;
struct RemoteRequest;

constexpr int32_t kWorkerCount = 10;
constexpr int32_t kWebViewCount = 12;
constexpr int32_t kSessionSlots = 8;
constexpr int32_t kMaxPending = 63;
// Passes without a hand-off after which the server is rebuilt.
constexpr int32_t kStarvedRebuild = 601;
constexpr int32_t kFrameRoom = 18;  // bytes kept in front of a reply for a frame header
constexpr int32_t kOutputCapacity = 524288;
constexpr int32_t kRemoteControlView = 10;

// Every deadline and cap of the server, in one record (tests shrink it).
struct ServerLimits {
  int32_t maxPending = kMaxPending;  // connections waiting for their head
  int32_t pendingPerAddress = 16;    // of them from one peer address,
  int32_t headGraceMs = 1000;        // past the first this long in the list
  int32_t maxParked = 256;           // WebSockets and FAKEWEBSOCKETs between messages
  int32_t parkedPerAddress = 192;    // of them from one peer address (a NAT's pages)
  int32_t workersPerAddress = 5;     // workers serving one peer address at once
  int32_t headMs = 10000;            // a whole head, counted from the accept
  int32_t sendMs = 10000;            // a whole reply to a peer that reads
  int32_t lockedFlushMs = 1000;      // a reply flushed with the instance lock held
  int32_t uploadMs = 30000;          // an upload's whole body
  int32_t uploadIdleMs = 10000;      // an upload without a byte
  // Past its first seconds an upload's body must come at this many bytes a
  // second on average: a trickle holds a worker for seconds, not minutes.
  int32_t uploadGraceMs = 3000;
  int32_t uploadFloorBytesPerS = 4096;
  int32_t maxBodies = 32;         // upload bodies being received (by the listener, no worker)
  int32_t pingAfterMs = 30000;    // a silent WebSocket is pinged
  int32_t pongWaitMs = 30000;     // then closed without a frame
  int32_t fakeIdleMs = 60000;     // an idle FAKEWEBSOCKET is closed
  int32_t refusedDrainMs = 1000;  // a refused peer's bytes drained before the close
  int32_t refusedDrainBytes = 32768;
  int32_t maxRefused = 64;      // refused peers draining at once
  int32_t starvedStepMs = 100;  // a ready request finding no worker counts once per step
  int32_t starvedRebuild = kStarvedRebuild;
  int32_t pacingMs = 150;  // a request waits for the next block at most this long
  // A page's new slot, not logged in, is kept this long against newcomers
  // that ask for slots no less often than its own address did, and while
  // the page uses it up to six times as long (a user typing a password).
  int32_t sessionGraceMs = 10000;
  int32_t presetFolderFiles = 2000;                // imports stop at this many files
  int64_t presetFolderBytes = int64_t{256} << 20;  // or bytes in the preset folder
  // Tests only: called by the listener right after each poll, before it
  // reads the poll's answers; bytes that come meanwhile are not in them.
  void (*afterPoll)() = nullptr;
};

// What outlives a server rebuild and is touched by the block thread: the
// block count the requests wait on (one per processed block) and the
// figures the rebuild rule reads.
struct WebServerShared {
  WebServerShared() = default;
  WebServerShared(const WebServerShared&) = delete;
  WebServerShared& operator=(const WebServerShared&) = delete;
  // A block was processed: every request waiting for one goes on, in
  // every view. Takes no lock; wakes only when someone waits.
  void postViews();
  // Waits until the next block after the call, or `ms`; false on the
  // time-out.
  bool waitForBlock(int32_t ms);
  std::atomic<uint32_t> blocks{0};
  std::atomic<int32_t> waiting{0};
  std::atomic<int32_t> starvation{0};
  // The live whitelist text (the -w text or the setting's), read at each
  // accepted connection.
  std::atomic<const char*> whitelistSource{nullptr};
  // The addresses that logged in, kept across rebuilds and restarts (null:
  // each server keeps its own in memory).
  std::unique_ptr<KnownLogins> knownLogins;
};

// The lines requests cause in the log: at most 20 a second, the rest
// counted and summed in one line once a minute, so that no peer floods it.
class RequestLog {
 public:
  RequestLog();
  // One line (already escaped), or its count when over the rate.
  void line(const char* text);
  // The count of lines left out, once their minute is over, even when no
  // further line comes to carry it (the listener calls it every pass).
  void flush();
  // Whether a report of one kind may go out now: at most once a minute.
  bool oncePerMinute(std::atomic<int64_t>& lastMs);
  // Where the lines go (standard error; tests read them).
  void (*sink)(const char* text);
  // The clock the rate and the minute are timed by (tests move it).
  void setClock(int64_t (*nowMs)()) { clock_ = nowMs; }

 private:
  void summaryIfDue(int64_t now);

  int64_t (*clock_)();
  std::mutex lock_;
  int64_t secondStartMs_ = 0;
  int32_t inSecond_ = 0;
  int64_t summaryMs_ = 0;
  int64_t leftOut_ = 0;
};

// One connection between its requests: the listener reads its bytes
// without blocking until a whole head (or, for a WebSocket or
// FAKEWEBSOCKET, a whole frame) is in, then a worker serves that one
// request and gives a WebSocket back. Owns its socket.
struct Connection {
  enum class Kind : uint8_t { kHead, kWebSocket, kFake, kBody };
  Connection(int s, uint32_t a, int64_t nowMs) : socket(s), address(a), sinceMs(nowMs) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int socket;
  uint32_t address;
  Kind kind = Kind::kHead;
  int64_t sinceMs;       // the accept (a head), or the last bytes received (parked)
  int64_t pingedMs = 0;  // a ping waits for its answer since then (0: none)
  bool ended = false;    // the peer sent its last byte
  bool proven = false;   // its handshake showed the same origin (see sameOriginProof)
  bool served = false;   // a message of it was served (a page at work, not a newcomer)
  std::string in;        // bytes received and not yet served (an upload's body)
  std::string message;   // the fragments of a message being joined
  uint8_t messageOpcode = 0;
  // An upload's body (kBody) comes to the listener, which holds no worker
  // for it: its length, when its reading began (the rate floor is
  // averaged from there) and the bytes in then, its last bytes; `failed`
  // when it missed a deadline (the worker then answers that not all came).
  int64_t bodyLength = 0;
  int64_t bodyStartMs = 0;
  int64_t bodyFirst = 0;
  int64_t bodyLastMs = 0;
  bool bodyFailed = false;
  std::string origin;  // the allowed Origin of the upload, echoed in its reply
};

// One connection worker ("Server worker N"): serves one whole request the
// listener hands it (a head, or a frame of a WebSocket), refusing foreign
// web sites, routes the path, and sends the reply outside the instance
// lock.
class ServerWorker : public QL_Thread, public LoginLimiter {
 public:
  ServerWorker(HttpServer* server, int32_t index);
  ~ServerWorker() override;
  void onStop() override;  // abortConnection

  void handleConnection();
  void abortConnection();

  // Hand-off from the listener (written only while `busy` is clear).
  std::atomic<uint8_t> busy{0};
  sem_t wake;
  std::atomic<int> socket{-1};
  std::unique_ptr<Connection> connection;
  // Held while the connection is closed, and while another thread shuts it
  // down, so a shutdown never reaches a descriptor reused after the close.
  std::mutex closeGuard;
  uint32_t peerAddress = 0;

  // Reply helpers.
  void sendError(int32_t code, const char* reason, const char* message);
  void appendOutput(const void* bytes, int32_t length);
  void appendText(const char* text);
  // Sends bytes kFrameRoom .. fill as the reply's last part.
  void finishTextReply();
  void sendFrame(uint8_t* data, int32_t length, bool final, int32_t status);
  // The bytes of the reply; an HTTP reply's status line gets the framing
  // and sniffing headers after it, and a second status line (with all that
  // follows it) is dropped: one reply per request.
  void sendRaw(const void* bytes, size_t length);

  // In-process entries for measuring and checking a handler without a
  // connection, on the calling thread of a worker that was never started.
  // `runHandler`: the "/update" (`update`) or "/json" handler alone for
  // `view`, on an instance the caller holds; the reply body (up to the
  // output buffer's capacity) is left for `pendingReply`. `serveMessage`: a
  // whole request path ("/update5/...", "/json-1/{...}") served as a
  // FAKEWEBSOCKET message is (instance lock, model update, handler, log-out
  // of the remote-control view, no pacing wait), its reply written to
  // `replyTo`.
  void runHandler(InstanceSession* instance, char* text, int32_t view, bool update);
  std::string_view pendingReply() const;
  void serveMessage(char* path, int replyTo);

 private:
  friend class HttpServer;
  void serveConnection();
  void serveHead();
  void serveFrame();
  void closeWith(uint16_t code);
  void route(char* path, int32_t length);
  // Sends within the reply's deadline (or `ms`, when sooner); a peer that
  // does not take the bytes in time is given up (`dead_`).
  bool sendWithin(const char* bytes, size_t length, int32_t ms);
  void flushDeferred(int32_t ms);
  void sendBytes(const void* bytes, size_t length);
  // An upload's body once the listener has it all (or gave up on it): the
  // import and its one reply.
  void serveBody();
  void storeUpload(std::string& body, bool whole);
  void sendClientFile(char* name);
  bool sendEmbeddedFile(const char* name, const char* type);
  bool acceptWebSocket();
  void closeConnection();
  void allowOriginHeader(char* out, size_t size) const;

  // Sessions and the instance.
  int32_t lookupSession(const char** cursor);
  InstanceSession* lockInstanceModel();
  void releaseInstanceModel();

  // Handlers.
  void handleApiRequest(char* path, bool update);
  void handleJson(InstanceSession* instance, char* text, int32_t view);
  void handleWidgetUpdate(InstanceSession* instance, char* text, int32_t view);
  class WidgetRecords;  // hands each parsed "/update" record to writeWidgetRecord
  void writeWidgetRecord(Model* model, RemoteRequest& request, int32_t count);
  void sendObjectsJs(const char* rest);
  void handleDownload(const char* rest);
  void sendPreset(InstanceSession* instance, const char* name);
  void sendSdpFile(InstanceSession* instance, const char* name);
  void handleUpload(const char* rest);
  bool userManagementOn(InstanceSession* instance) const;
  // Password checks of the request being served: limited per peer address
  // and in number (LoginGuard).
  bool refused() override;
  bool mayCheck() override;
  void checked(bool accepted) override;
  uint32_t peer() const override { return peerAddress; }
  // Judges the log-in a "/json" request carries (a token, or a password
  // typed for its view) before the instance lock is taken for it.
  void checkPasswordUnlocked(const char* rest, int32_t view);

  HttpServer* server_;
  int32_t index_;
  std::unique_ptr<char[]> receive_;  // kReceiveCapacity + 1
  int32_t received_ = 0;
  RequestHead head_;
  // What a request sends while it holds the instance lock, sent once the
  // lock is released (flushed early, with a short limit, past the output
  // buffer's size).
  std::string deferred_;
  int64_t replyDeadlineMs_ = 0;
  bool dead_ = false;                  // the peer stopped taking the reply: no more sends
  bool keep_ = false;                  // the connection goes back to the listener
  std::unique_ptr<uint8_t[]> output_;  // kFrameRoom + kOutputCapacity + 2048
  int32_t fill_ = kFrameRoom;
  bool continuation_ = false;
  bool webSocket_ = false;
  bool fakeWebSocket_ = false;
  bool binaryReply_ = false;
  bool headerSent_ = false;
  bool headOnly_ = false;     // a HEAD request: the head of GET's reply, no body
  bool statusSent_ = false;   // the request's status line went out
  bool replyClosed_ = false;  // nothing more goes out for this request
  // The request came from this server's own pages or from no browser page
  // (sameOriginProof, a WebSocket's handshake): it may change state
  // without a session of its own.
  bool proven_ = false;
  bool changesAllowed_ = true;  // the API request being served may change settings
  // The password checks of the request being served.
  bool prechecked_ = false;  // judged off the lock: no hash under it
  int32_t checkView_ = kRemoteControlView;
  bool checkViewLoggedIn_ = false;
  std::string verifiedStored_, verifiedDigest_;  // a pair judged off the lock
  bool verifiedRight_ = false;                   // and what it was found
  bool instanceHeld_ = false;
  std::string json_;  // one parameter's record, reserved once
  static constexpr int32_t kWidgetNumbers = 2048;
  std::unique_ptr<int32_t[]> numbers_;  // a widget record's numbers
  std::unique_ptr<char[]> scratch_;     // 65,664 bytes
  char origin_[256] = {};               // the allowed Origin of the request, echoed
};

// The remote-control server: the "Server" listener thread and ten workers.
class HttpServer : public QL_Thread {
 public:
  // `whitelistSource` is read (never owned) at each accepted connection;
  // `shared` outlives the server.
  HttpServer(int32_t port, int32_t instanceNumber, const char* whitelistSource,
             WebServerShared& shared, const ServerLimits& limits = {});
  ~HttpServer() override;
  void onStop() override;

  // Starts the listener and the workers.
  bool startAll();
  // Puts the listener and every worker on the instance's service CPUs.
  void applyAffinity(const int32_t* setting);
  void listenLoop();

  int32_t port() const { return port_; }
  const ServerLimits& limits() const { return limits_; }
  int32_t instanceNumber() const { return instanceNumber_; }
  bool stopping() const { return stopRequested(); }
  bool webFolder() const { return webFolder_; }
  // Whether a request's Host names this machine (see hostAllowed).
  bool knownHost(const TextSpan& host) const;
  WebServerShared& shared() { return shared_; }
  LoginGuard& logins() { return logins_; }
  RequestLog& requestLog() { return requestLog_; }
  // The last report of an unknown widget (at most one a minute).
  std::atomic<int64_t> unknownWidgetMs{0};
  // Whether the listening socket is open (tests wait for it).
  bool listening() const { return listenSocket_.load() >= 0; }

  // Sessions (under their mutex). `lookup`: the GUI index of a session id
  // (10 for -1, -1 for none), ageing the others; `allocate`: the id of a
  // new session (or `number` when it names an active one). A slot handed
  // to a new page has its view logged out first, under the instance lock
  // the caller holds (`instance`); the one-argument form takes that lock
  // itself. -1 when the lock could not be had: no id is handed out.
  int32_t lookupSession(int32_t number);
  // The view of a session id without ageing (-1 for none).
  int32_t sessionView(int32_t number);
  // `address` is the page's peer (0: a caller in the process): a slot not
  // logged in is given up before a logged-in one, and one address holds at
  // most half the slots. A slot handed out within the grace time goes only
  // to a newcomer whose address asked for fewer slots in the last minute
  // (or logged in before, over one that did not); without such a slot
  // the newcomer gets none (-3).
  int32_t allocateSession(int32_t number);
  int32_t allocateSession(int32_t number, InstanceSession* instance, uint32_t address = 0);

  // The whitelist check of one peer (listener thread).
  bool admits(uint32_t address);

  // "SA.json": the pages (sub-levels) by level, their groups and item ids
  // in registration order, built once per server from the model; only the
  // pages and items whose categories meet `rights` (a view's seeing mask).
  std::string structureFile(Model* model, uint32_t rights = ~0u);

  // A connection back from a worker (a WebSocket between messages); the
  // listener parks it. Any thread.
  void giveBack(std::unique_ptr<Connection> c);
  // Wakes the listener from its poll (a worker became free).
  void wakeListener();

 private:
  struct Session {
    int32_t id = -1;
    int32_t guiIndex = -1;
    int32_t age = -1;
    uint32_t address = 0;  // the peer that was handed the slot
    int64_t sinceMs = 0;   // when
    int64_t usedMs = 0;    // its last request
  };
  // How many slots an address asked for in the last minute (sessionLock_).
  struct Asker {
    uint32_t address = 0;
    int32_t count = 0;
    int64_t sinceMs = 0;  // the minute counted from
    int64_t lastMs = 0;
  };
  int32_t askedFor(uint32_t address, int64_t now, bool count);
  int32_t slotForNewcomer(InstanceSession* instance, uint32_t address, int64_t now);
  struct Refused {
    int socket;
    int64_t untilMs;
    int32_t drained;
  };
  void serve(int listenSocket);
  void acceptAll(int listenSocket, int64_t now);
  void refuse(int socket, uint32_t address, int64_t now);
  // Reads what the peer sent; false when the connection is to be closed.
  bool readInto(Connection& c, int64_t now);
  // Whether the connection holds a whole request for a worker.
  bool requestReady(const Connection& c) const;
  void park(std::unique_ptr<Connection> c);
  void receiveBody(std::unique_ptr<Connection> c);
  // A whole request joins its address's queue; the addresses take turns.
  void makeReady(std::unique_ptr<Connection> c);
  void checkDeadlines(int64_t now);
  void handOutReady(int64_t now);

  int32_t port_;
  int32_t instanceNumber_;
  ServerLimits limits_;
  WebServerShared& shared_;
  std::atomic<int> listenSocket_{-1};
  int wakeFd_ = -1;                                   // an eventfd in the listener's poll
  std::vector<std::unique_ptr<Connection>> pending_;  // heads, in order of arrival
  std::vector<std::unique_ptr<Connection>> parked_;   // WebSockets between messages
  std::vector<std::unique_ptr<Connection>> bodies_;   // uploads' bodies being received
  // Whole requests, in order of arrival within each address; the
  // addresses that have some, in the order of their turns.
  std::unordered_map<uint32_t, std::deque<std::unique_ptr<Connection>>> ready_;
  std::deque<uint32_t> turns_;
  std::vector<Refused> refused_;
  std::mutex returnLock_;
  std::vector<std::unique_ptr<Connection>> returned_;
  int64_t nextStarveMs_ = 0;
  std::unique_ptr<ServerWorker> workers_[kWorkerCount];
  std::mutex sessionLock_;
  Session sessions_[kSessionSlots];
  Asker askers_[1024];
  std::unique_ptr<Ipv4Whitelist> whitelist_;
  bool webFolder_ = false;
  char machineName_[256] = {};
  std::string extraHosts_;  // --web-host
  LoginGuard logins_;
  RequestLog requestLog_;
  std::mutex structureLock_;
  std::string structure_;
  std::unique_ptr<nlohmann::json> structureTree_;
};

// The instance record with the instance table locked (7.5 s); null (and no
// lock held) when the table is empty or the lock could not be taken. The
// callers take it in turns, in the order they asked (a holder asking again
// has it at once). A thread given as `stopping` gives up as soon as it is
// asked to stop: a server being stopped does not wait out the limit on its
// workers.
InstanceSession* getInstanceModel(int32_t instanceNumber, const QL_Thread* stopping = nullptr);
void releaseInstanceModel();
// How many threads wait in line for their turn at the instance lock
// through getInstanceModel (the holder not counted); the turns go in the
// order they came.
int32_t instanceLockWaiters();

}  // namespace quillon
