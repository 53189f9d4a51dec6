#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "params/messages/warnings.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/enum_param.h"
#include "params/objects/parameter.h"
#include "params/objects/remote_request.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/services/user_access.h"
#include "params/texts/help_texts.h"
#include "params/tree/id_names.h"
#include "params/tree/param_ids.h"
#include "remote/http_server.h"
#include "remote/json_request.h"
#include "remote/widget_records.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

constexpr char kSessionGone[] =
    "Session is no longer active. If you are trying to remotely control Corvane Quillon, use "
    "(fake) session ID -1, so /update-1/...";
constexpr char kSessionZero[] =
    "Invalid session ID (gui index cannot be 0). If you are trying to remotely control Corvane "
    "Quillon, use (fake) session ID -1, so /update-1/...";
constexpr char kNeedSession[] =
    "You need to have a valid session for this. If user management is enabled, please log in.";

constexpr int32_t kPresetActionId = 21060;
constexpr int32_t kHelpDisplayId = 24461;
constexpr int32_t kUnknownWidget = 38;
constexpr int32_t kRecordEnd = 9999;
constexpr int32_t kWordsPerPart = 131072;

bool jsonKind(int32_t kind) {
  switch (kind) {
    case TYPE_BOOL:
    case TYPE_FLOAT:
    case TYPE_FLOATDB:
    case TYPE_FLOATINVDISP:
    case TYPE_FLOATREV:
    case TYPE_TILT:
    case TYPE_INT:
    case TYPE_LISTMANAGER:
    case TYPE_DEC:
    case TYPE_HEX:
    case TYPE_STRING:
    case TYPE_ENUM:
    case TYPE_BUTTON:
    case TYPE_PRESETS:
    case TYPE_TSLXRECEIVER:
    case TYPE_WAVE:
    case TYPE_DISPLAYONE:
    case TYPE_CORVANEKOEKERROR:
      return true;
    default:
      return false;
  }
}

bool shownInView(Parameter* p, int32_t view) {
  return p->visible.test(view) && (p->visibilityMask & p->model->viewVisibilityMask[view]) != 0;
}

// A group header of no view category (the meter strip's stage groups) is
// listed by no view on its own; every view shows it while it is available,
// as the window's group panel does, so a page hides a stage's group of
// readouts while the stage is off.
bool groupWithoutCategory(const Parameter* p) {
  return p->kind == TYPE_HR && p->visibilityMask == 0;
}

// The view may change what only an administrator changes: the view's
// changing mask carries the administration bit (every bit while no user
// management restricts the views).
bool adminRight(InstanceSession* instance, int32_t view) {
  Model* model = instance != nullptr ? instance->getModel() : nullptr;
  return model != nullptr && view >= 0 && view < kViewCount &&
         (model->viewEditMask[view] & 1u) != 0;
}

// The "/json" reply: one member per item, error members numbered in order.
class JsonReply : public JsonRequestSink {
 public:
  JsonReply(ServerWorker& worker, InstanceSession* instance, int32_t view, bool guardedAllowed,
            bool changesAllowed, std::string& member)
      : worker_(worker),
        instance_(instance),
        model_(instance ? instance->getModel() : nullptr),
        view_(view),
        guardedAllowed_(guardedAllowed),
        changesAllowed_(changesAllowed),
        member_(member) {}

  bool item(const JsonItem& item) override {
    const int32_t id = static_cast<int32_t>(std::strtol(item.id, nullptr, 10));
    const char* value = nullptr;
    const char* unknownKey = nullptr;
    for (int32_t i = 0; i < item.pairCount; ++i) {
      const char* key = item.keys[i];
      if (key == nullptr) continue;
      const char* v = item.values[i] ? item.values[i] : "";
      if (std::strcmp(key, "new_value") == 0) {
        value = v;
      } else if (std::strcmp(key, "forced") == 0) {
      } else if (id == kPresetActionId && std::strcmp(key, "enumerate") == 0) {
        value = "enumerate";
      } else if (id == kPresetActionId && std::strcmp(key, "load") == 0) {
        value = v;
      } else if (unknownKey == nullptr) {
        unknownKey = key;
      }
    }
    if (model_ != nullptr) writeMember(id, value);
    if (unknownKey != nullptr) {
      refuse("UNKNOWN_KEY_RECEIVED", unknownKey);
      return false;
    }
    return true;
  }

  void error(JsonRequestError e) override {
    char text[96];
    std::snprintf(text, sizeof text, "%s\"error %d\": \"%s\"", separator(), errors_++,
                  jsonRequestErrorName(e));
    worker_.appendText(text);
  }

 private:
  const char* separator() {
    if (first_) {
      first_ = false;
      return "";
    }
    return ", ";
  }

  void writeMember(int32_t id, const char* value) {
    char text[160];
    Parameter* p = model_->getParam(id);
    if (p == nullptr) {
      std::snprintf(text, sizeof text, "%s\"%d\": \"ERROR_UNKNOWN_ID\"", separator(), id);
      worker_.appendText(text);
      return;
    }
    if (!jsonKind(p->kind)) {
      std::snprintf(text, sizeof text, "%s\"%d\": \"ERROR_UNSUPPORTED_PARAMETER_TYPE: %s\"",
                    separator(), id, Parameter::kindName(p->kind));
      worker_.appendText(text);
      return;
    }
    const bool shown = shownInView(p, view_);
    if (!shown) {
      std::snprintf(text, sizeof text, "%s\"%d\": \"parameter not visible\"", separator(), id);
      worker_.appendText(text);
      return;
    }
    RemoteRequest request;
    request.view = view_;
    if (p->isActiveInView(view_)) p->touchViewBesideWindow(view_);
    // A choice takes one of its options' stored texts (the "value" its
    // member shows); any other text would clear it, so it is refused.
    auto* choice = p->kind == TYPE_ENUM ? dynamic_cast<PEnum*>(p) : nullptr;
    const bool refused =
        value != nullptr && choice != nullptr && choice->parseValue(value) == kNoOption;
    // Without a session of its own a request changes nothing unless it shows
    // it is no other site's page (see sameOriginProof).
    const bool forged = value != nullptr && !changesAllowed_;
    // A button acts on what the items before it in the request set (a log-in
    // typed and sent with its button): the states they change (the button's
    // own enabled state among them) are brought up to date first.
    if (value != nullptr && p->kind == TYPE_BUTTON && instance_ != nullptr &&
        instance_->modified.load())
      model_->parsetUpdate(instance_);
    if (value != nullptr && !refused && !forged && (!p->guarded || guardedAllowed_))
      p->applyJson(&request, value);
    member_.clear();
    std::snprintf(text, sizeof text, "%s\"%d\": { \"enabled\": \"%d\", \"active\": \"%d\"",
                  separator(), id, p->enabled ? 1 : 0, p->isActiveInView(view_) ? 1 : 0);
    appendJsonBounded(member_, text, false);
    p->writeJson(&request, member_);
    const char* name = p->name();
    if (name != nullptr && name[0] != '\0') {
      appendJsonBounded(member_, ", \"text\": \"", false);
      appendJsonBounded(member_, name, true);
      appendJsonBounded(member_, "\"", false);
    }
    appendJsonBounded(member_, "}", false);
    worker_.appendText(member_.c_str());
    if (forged) {
      refuse("CHANGE_NEEDS_SAME_ORIGIN", value);
    } else if (refused) {
      refuse("UNKNOWN_CHOICE_VALUE", value);
    }
  }

  // An error member naming what was refused.
  void refuse(const char* error, const char* text) {
    member_.clear();
    appendJsonBounded(member_, separator(), false);
    char head[96];
    std::snprintf(head, sizeof head, "\"error %d\": {\"%s\": \"", errors_++, error);
    appendJsonBounded(member_, head, false);
    appendJsonBounded(member_, text, true);
    appendJsonBounded(member_, "\"}", false);
    worker_.appendText(member_.c_str());
  }

  ServerWorker& worker_;
  InstanceSession* instance_;
  Model* model_;
  int32_t view_;
  bool guardedAllowed_;
  bool changesAllowed_;
  std::string& member_;
  int32_t errors_ = 0;
  bool first_ = true;
};

}  // namespace

int32_t ServerWorker::lookupSession(const char** cursor) {
  return server_->lookupSession(readDecimal(cursor));
}

InstanceSession* ServerWorker::lockInstanceModel() {
  InstanceSession* s = getInstanceModel(server_->instanceNumber(), server_);
  instanceHeld_ = s != nullptr;
  return s;
}

void ServerWorker::releaseInstanceModel() {
  if (instanceHeld_) quillon::releaseInstanceModel();
  instanceHeld_ = false;
  // What the request built under the lock goes out now.
  flushDeferred(server_->limits().sendMs);
}

bool ServerWorker::userManagementOn(InstanceSession* instance) const {
  if (instance == nullptr || instance->getModel() == nullptr) return false;
  auto* on = dynamic_cast<PBool*>(instance->getModel()->getParam(PARAM_PASSWORD_PROTECTIONON_ANY));
  return on != nullptr && on->live != 0;
}

// A view already logged in keeps its log-in through a lockout of its
// address: its stored pair is checked again whenever its rights are
// computed, and a guesser behind the same address must not log it out.
bool ServerWorker::refused() {
  return !checkViewLoggedIn_ && server_->logins().blocked(peerAddress);
}

bool ServerWorker::mayCheck() {
  // The request's log-in was judged off the instance lock already: no
  // second slow hash under it.
  if (prechecked_) return false;
  LoginGuard& guard = server_->logins();
  if (!guard.mayHash(peerAddress, checkView_)) return false;
  guard.beginHash();
  return true;
}

void ServerWorker::checked(bool accepted) {
  LoginGuard& guard = server_->logins();
  guard.endHash();
  if (accepted) {
    guard.succeeded(peerAddress);
  } else {
    guard.failed(peerAddress);
  }
}

namespace {

// The log-in a "/json" request of view n carries: the digest typed for it
// and the name, as the log-in page's items would take them.
class LoginItems : public JsonRequestSink {
 public:
  explicit LoginItems(int32_t view)
      : passwordId_(NOSAVEPARAM_PASSWORD2_0 + view), nameId_(NOSAVEPARAM_USERNAME2_0 + view) {}
  bool item(const JsonItem& item) override {
    const int32_t id = static_cast<int32_t>(std::strtol(item.id, nullptr, 10));
    for (int32_t i = 0; i < item.pairCount; ++i) {
      if (item.keys[i] == nullptr || std::strcmp(item.keys[i], "new_value") != 0) continue;
      const char* v = item.values[i] ? item.values[i] : "";
      if (id == passwordId_) digest.assign(v);
      if (id == nameId_) {
        name.assign(v);
        named = true;
      }
    }
    return true;
  }
  void error(JsonRequestError) override {}
  std::string digest, name;
  bool named = false;

 private:
  int32_t passwordId_, nameId_;
};

}  // namespace

void ServerWorker::checkPasswordUnlocked(const char* rest, int32_t view) {
  if (view < 0 || view >= kWebViewCount) return;
  // The token of the remote-control view ("/json-1.TOKEN/{...}"), else a
  // password typed for the view in the request.
  std::string digest, name;
  bool token = false, named = false;
  const char* p = rest;
  while (*p != '\0' && *p != '/' && *p != '.') ++p;
  if (view == kRemoteControlView && *p == '.') {
    const char* end = std::strchr(p + 1, '/');
    if (end == nullptr) return;
    digest.assign(p + 1, static_cast<size_t>(end - p - 1));
    token = true;
  } else {
    const char* slash = std::strchr(rest, '/');
    if (slash == nullptr) return;
    std::string text(slash + 1);
    if (text.find(std::to_string(NOSAVEPARAM_PASSWORD2_0 + view)) == std::string::npos) return;
    urlDecodeInPlace(text.data());
    LoginItems items(view);
    parseJsonRequest(text.data(), items);
    digest.swap(items.digest);
    name.swap(items.name);
    named = items.named;
  }
  LoginGuard& guard = server_->logins();
  if (digest.empty() || guard.blocked(peerAddress)) return;
  std::string stored;
  if (InstanceSession* instance = lockInstanceModel()) {
    UserAccess* access = instance->userAccess;
    if (access != nullptr)
      stored = access->storedPasswordFor(view, named ? name.c_str() : nullptr, token);
    // A pair this view and address had judged before is judged so again
    // under the lock, without a hash.
    if (!stored.empty() && access->judged(view, peerAddress, stored.c_str(), digest.c_str()) >= 0)
      stored.clear();
    releaseInstanceModel();
  }
  if (stored.empty()) return;
  prechecked_ = true;
  if (!guard.mayHash(peerAddress, view)) return;
  guard.beginHash();
  const bool ok = verify_password_entry(stored.c_str(), digest.c_str());
  guard.endHash();
  if (ok) {
    guard.succeeded(peerAddress);
  } else {
    guard.failed(peerAddress);
  }
  // Kept for the check under the lock, wrong or right: a wrong log-in sent
  // again (its password and its button in two requests) is not hashed
  // again, nor counted twice.
  verifiedRight_ = ok;
  verifiedStored_.swap(stored);
  verifiedDigest_.swap(digest);
}

void ServerWorker::handleApiRequest(char* path, bool update) {
  const char* cursor = path;
  const char* numberAt = path;
  const int32_t number = readDecimal(&numberAt);
  const int32_t view = lookupSession(&cursor);
  if (view == -1) {
    sendError(409, "SESSION ERROR", kSessionGone);
    return;
  }
  if (view == 0 || view < 0 || view >= kWebViewCount) {
    sendError(409, "SESSION ERROR", kSessionZero);
    return;
  }
  // Answered right after the next processed block (or the pacing limit):
  // every request waiting, in every view, goes on at that block.
  if (!fakeWebSocket_) server_->shared().waitForBlock(server_->limits().pacingMs);
  fill_ = kFrameRoom;
  continuation_ = false;
  char* rest = const_cast<char*>(cursor);
  // A slow password hash holds no lock: other requests go on meanwhile.
  prechecked_ = false;
  checkView_ = view;
  checkViewLoggedIn_ = false;
  verifiedStored_.clear();
  verifiedDigest_.clear();
  if (!update) checkPasswordUnlocked(rest, view);
  if (*rest == '\0') {
    // Nothing asked: an empty reply (a WebSocket gets its one frame).
    if (webSocket_) {
      binaryReply_ = update;
      finishTextReply();
    }
    return;
  }
  InstanceSession* instance = lockInstanceModel();
  // The slot may have passed to another page while this request waited:
  // it must not act in the view the new page has.
  if (instance != nullptr && server_->sessionView(number) != view) {
    releaseInstanceModel();
    sendError(409, "SESSION ERROR", kSessionGone);
    return;
  }
  Model* model = instance ? instance->getModel() : nullptr;
  if (instance != nullptr && instance->userAccess != nullptr && !verifiedStored_.empty())
    instance->userAccess->rememberJudged(view, peerAddress, verifiedStored_.c_str(),
                                         verifiedDigest_.c_str(), verifiedRight_);
  sodium_memzero(verifiedDigest_.data(), verifiedDigest_.size());
  if (model != nullptr)
    checkViewLoggedIn_ = model->loggedIn[view] != 0 && view != kRemoteControlView;
  if (model != nullptr) model->updateModel(instance, view);
  // A page's session id in the path is a secret no other site knows; the
  // remote-control id -1 is no secret.
  changesAllowed_ = proven_ || (view >= 1 && view <= kSessionSlots);
  if (update) {
    handleWidgetUpdate(instance, rest, view);
  } else {
    handleJson(instance, rest, view);
  }
  // A log-in of the remote-control view lasts for one request: one made by
  // this request (a token, or the accounts applied from it) ends here.
  if (view == kRemoteControlView && instance != nullptr && instance->userAccess != nullptr &&
      userManagementOn(instance) && instance->userAccess->loggedIn(view)) {
    instance->userAccess->tokenLogIn(view, nullptr);
  }
  if (instance != nullptr) {
    if (instance->modified.load()) model->parsetUpdate(instance);
    releaseInstanceModel();
  }
  if (fill_ > kFrameRoom || continuation_) finishTextReply();
}

void ServerWorker::handleJson(InstanceSession* instance, char* text, int32_t view) {
  UserAccess* access = instance != nullptr ? instance->userAccess : nullptr;
  bool tokenGiven = false;
  if (view == kRemoteControlView) {
    char* p = text;
    while (*p != '\0' && *p != '/' && *p != '.') ++p;
    if (*p == '.') {
      char* token = p + 1;
      char* end = std::strchr(token, '/');
      if (end == nullptr) {
        sendError(501, "INTERNAL SERVER ERROR", "Bad data received, token opened but not closed");
        if (instance != nullptr) appendText(" }");
        return;
      }
      *end = '\0';
      // The token logs the view in for this request only; it is checked
      // and forgotten, never logged.
      // A locked-out peer's token is not even tried: the view stays out.
      if (access != nullptr && !server_->logins().blocked(peerAddress)) {
        // A right token is a secret no other site's page has: it proves the
        // request as a same-origin one would.
        if (access->tokenLogIn(view, token) && userManagementOn(instance)) changesAllowed_ = true;
        tokenGiven = true;
      }
      sodium_memzero(token, static_cast<size_t>(end - token));
      text = end + 1;
    } else {
      text = *p == '/' ? p + 1 : p;
    }
  } else {
    char* p = std::strchr(text, '/');
    text = p ? p + 1 : text + std::strlen(text);
  }
  urlDecodeInPlace(text);
  if (!webSocket_ && !fakeWebSocket_) {
    char allow[320];
    allowOriginHeader(allow, sizeof allow);
    char header[512];
    const int n =
        std::snprintf(header, sizeof header,
                      "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nCache-Control: "
                      "no-store\r\n%s\r\n",
                      allow);
    sendRaw(header, static_cast<size_t>(n));
  }
  binaryReply_ = false;
  appendText(instance != nullptr ? "{ " : "\"DATA NOT AVAILABLE\"");
  // Protected items (accounts, web access, paths, secrets) are set from a
  // web view only with the administration right.
  JsonReply reply(*this, instance, view, adminRight(instance, view), changesAllowed_, json_);
  parseJsonRequest(text, reply);
  if (instance != nullptr) appendText(" }");
  if (tokenGiven) access->tokenLogIn(view, nullptr);
}

void ServerWorker::runHandler(InstanceSession* instance, char* text, int32_t view, bool update) {
  fill_ = kFrameRoom;
  continuation_ = false;
  webSocket_ = false;
  fakeWebSocket_ = true;
  origin_[0] = '\0';
  changesAllowed_ = true;
  if (update) {
    handleWidgetUpdate(instance, text, view);
  } else {
    handleJson(instance, text, view);
  }
}

std::string_view ServerWorker::pendingReply() const {
  return {reinterpret_cast<const char*>(output_.get() + kFrameRoom),
          static_cast<size_t>(fill_ - kFrameRoom)};
}

void ServerWorker::serveMessage(char* path, int replyTo) {
  socket.store(replyTo);
  fill_ = kFrameRoom;
  continuation_ = false;
  webSocket_ = false;
  fakeWebSocket_ = true;
  binaryReply_ = false;
  origin_[0] = '\0';
  proven_ = true;
  statusSent_ = false;
  replyClosed_ = false;
  route(path, static_cast<int32_t>(std::strlen(path)));
  socket.store(-1);
}

class ServerWorker::WidgetRecords : public WidgetRecordSink {
 public:
  WidgetRecords(ServerWorker& worker, Model* model, int32_t view) : worker_(worker), model_(model) {
    request_.view = view;
  }
  void record(const int32_t*, int32_t count) override {
    if (model_ == nullptr) {
      worker_.server_->requestLog().line("Request without model ignored");
    } else {
      worker_.writeWidgetRecord(model_, request_, count);
    }
  }
  void badCharacter(const char* at) override {
    if (badCount_++ == 0) firstBad_ = at;
  }
  // One line for the request, however many bad bytes it had.
  void report(HttpServer& server) {
    if (badCount_ == 0) return;
    char shown[400];
    escapeForLog(firstBad_, std::strlen(firstBad_), shown, sizeof shown);
    char text[480];
    std::snprintf(text, sizeof text, "Bad character in string (%d in the request) - %s", badCount_,
                  shown);
    server.requestLog().line(text);
  }

 private:
  ServerWorker& worker_;
  Model* model_;
  RemoteRequest request_;
  int32_t badCount_ = 0;
  const char* firstBad_ = nullptr;
};

void ServerWorker::handleWidgetUpdate(InstanceSession* instance, char* text, int32_t view) {
  if (!webSocket_ && !fakeWebSocket_) {
    char allow[320];
    allowOriginHeader(allow, sizeof allow);
    char header[512];
    const int n =
        std::snprintf(header, sizeof header,
                      "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: "
                      "no-store\r\n%s\r\n",
                      allow);
    sendRaw(header, static_cast<size_t>(n));
  }
  binaryReply_ = true;
  WidgetRecords records(*this, instance ? instance->getModel() : nullptr, view);
  parseWidgetRecords(text, numbers_.get(), kWidgetNumbers, records);
  records.report(*server_);
  // The reply always has a first part carrying the status.
  if (fill_ == kFrameRoom && !continuation_ && webSocket_) {
    finishTextReply();
  }
}

void ServerWorker::writeWidgetRecord(Model* model, RemoteRequest& request, int32_t count) {
  const int32_t view = request.view;
  const uint32_t first = static_cast<uint32_t>(numbers_[0]);
  const int32_t id = static_cast<int32_t>(first & 0xFFFFF);
  bool fullRefresh = (first & (1u << 20)) != 0 || view == kRemoteControlView;
  const bool help = (first & (1u << 21)) != 0;
  int16_t words[6];
  Parameter* p = model->getParam(id);
  if (p == nullptr) {
    const int16_t record[7] = {kUnknownWidget,
                               0,
                               0,
                               static_cast<int16_t>(first & 0xFFFF),
                               static_cast<int16_t>((id >> 16) & 0xF),
                               static_cast<int16_t>(fullRefresh ? 8 : 0),
                               static_cast<int16_t>(kRecordEnd)};
    appendOutput(record, sizeof record);
    if (model->session != nullptr &&
        server_->requestLog().oncePerMinute(server_->unknownWidgetMs)) {
      char message[160];
      std::snprintf(message, sizeof message, "HttpServer: Got unknown widget ID %d (%s)", id,
                    paramIdNameNoNone(id));
      model->session->addErrorMessage(message, 0);
    }
    return;
  }
  if (help) {
    // The help box is a notice: the item's name is its title, the help
    // text its message.
    if (auto* box = dynamic_cast<PWarningBase*>(model->getParam(kHelpDisplayId))) {
      box->setTitle(p->name());
      box->setMessage(helpText(id));
      box->setVisibleInView(view, true);
    }
  }
  RecordContext context;
  context.idWord = numbers_[0];
  context.sendAll = fullRefresh;
  // Protected items change only from a view with the administration right.
  if (changesAllowed_ && (!p->guarded || (model->viewEditMask[view] & 1u) != 0))
    p->applyRemoteValue(&request, numbers_.get(), count - 1, &context);
  const bool categoryless = groupWithoutCategory(p);
  const bool shown = categoryless || shownInView(p, view);
  const bool active = p->isActiveInView(categoryless ? -1 : view);
  const bool sublevel = p->kind == TYPE_SUBLEVEL;
  if (shown && active) p->touchViewBesideWindow(view);
  const bool valuePending = p->valueChanged.test(view);
  const bool statePending = p->stateChanged.test(view);
  bool value = false, name = false;
  // The full-refresh part goes only to a widget the view shows and can use.
  const bool refreshContents = fullRefresh && ((shown && active) || sublevel);
  if (refreshContents) {
    value = name = true;
  } else if (shown && active) {
    const int32_t subValues = static_cast<int32_t>(std::min<uint32_t>(first >> 22, 4));
    value = valuePending || p->pendingWidgetUpdate(view) || context.subValueChanged(subValues);
    name = p->captionChanged.test(view);
  }
  if (sublevel && statePending) value = true;
  const bool trigger = p->viewFlag2(view);
  // An enabled flag that changed without the active state (an item without
  // a condition) is a change of state bit 1 the page must see too.
  const bool enabledPending = view != 0 && p->enabledChanged.take(view);
  if (!(value || name || valuePending || statePending || enabledPending || fullRefresh || help ||
        trigger))
    return;
  context.sendAll = refreshContents;
  int32_t state = 0;
  if (shown) {
    if (active) state |= 1;
    const bool enabledBit = p->shownEnabled();
    if (enabledBit) state |= 2;
    state |= 4;
  }
  if (refreshContents) state |= 8;
  if (help) state |= 16;
  if (name) state |= 32;
  words[0] = p->widgetKind();
  words[1] = words[2] = 0;
  words[3] = static_cast<int16_t>(id & 0xFFFF);
  words[4] = static_cast<int16_t>(id >> 16);
  words[5] = static_cast<int16_t>(state);
  // The record is built in place in the output buffer (16-bit words).
  const int32_t start = fill_;
  appendOutput(words, sizeof words);
  int16_t* out = reinterpret_cast<int16_t*>(output_.get() + kFrameRoom);
  int32_t pos = (fill_ - kFrameRoom) / 2;
  if (state & 8) {
    const int32_t hasHelp = helpText(id)[0] != '\0' ? 1 : 0;
    out[pos++] = static_cast<int16_t>(hasHelp);
    p->appendExtraValue(out, &pos, hasHelp);
  }
  if (name) {
    const char* text = p->name();
    int32_t n = static_cast<int32_t>(strnlen(text, kNameCapacity));
    out[pos++] = static_cast<int16_t>(n);
    for (int32_t i = 0; i < n; i += 2) {
      const uint8_t hi = static_cast<uint8_t>(text[i]);
      const uint8_t lo = i + 1 < n ? static_cast<uint8_t>(text[i + 1]) : 0;
      out[pos++] = static_cast<int16_t>((hi << 8) | lo);
    }
    p->captionChanged.put(view, 0);
  }
  if (value) p->appendChangedValue(&request, &context, out, &pos);
  p->takeViewChanged(view);
  p->takeViewStateChanged(view);
  fill_ = kFrameRoom + 2 * pos;
  const int32_t after = (fill_ - start) / 2 - 6;
  int16_t* record = reinterpret_cast<int16_t*>(output_.get() + start);
  record[1] = static_cast<int16_t>(after & 0xFFFF);
  record[2] = static_cast<int16_t>(after >> 16);
  const int16_t end = kRecordEnd;
  appendOutput(&end, 2);
  if ((fill_ - kFrameRoom) / 2 > kWordsPerPart) {
    sendFrame(output_.get() + kFrameRoom, fill_ - kFrameRoom, false, 0);
    fill_ = kFrameRoom;
  }
}

}  // namespace quillon
