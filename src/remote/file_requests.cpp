/*
 * Answers the file side of the web server: the script that gives a page its session, preset and
 * SDP downloads, and preset uploads. The handlers take the instance with lockInstanceModel, check
 * what the view may do, reply, and let go through releaseInstanceModel, which also flushes output
 * deferred under the lock. An upload runs in up to two halves: handleUpload judges the path, the
 * rights and the declared length, and if the body is still incomplete it parks the connection for
 * serveBody to finish later. Both ways end in storeUpload, which holds the preset folder to its
 * caps through a cached count that folderUse fills and folderGrew keeps current.
 */
#include <dirent.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "params/model/instance_session.h"
#include "params/model/locks.h"
#include "params/model/model.h"
#include "params/objects/parameter.h"
#include "params/settings_files/preset_store.h"
#include "remote/http_server.h"
#include "remote/multipart.h"
#include "runtime/common_base.h"
#include "settings/settings_text.h"

namespace quillon {

namespace {

// Taken from the steady clock, so a change of the system's time cannot stretch or cut short an
// upload's deadlines. The numbers compare only with other times of the same clock.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr char kNeedSession[] =
    "You need to have a valid session for this. If user management is enabled, please log in.";
// Carries no Content-Length: under HTTP/1.0 the end of the connection marks the end of the file.
// It is therefore sent only once there is something to send, as no error status can follow it.
constexpr char kDownloadHeader[] =
    "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nCache-Control: "
    "no-store\r\n\r\n";
constexpr int32_t kStartInOverviewId = 9125;
constexpr int32_t kPresetActionId = 21060;  // the preset browser
constexpr int32_t kOutputPageId = 20185;    // the sound cards page, which holds the outputs

// Whether a logged-in view's rights reach an item: to see it, or to change it.
bool viewMay(InstanceSession* instance, int32_t view, int32_t id, bool change) {
  // Every doubt ends in a refusal: no instance, no model, an unknown item, a view out of range or
  // one not logged in. The range test stands before loggedIn[view], which it keeps within bounds.
  // After that, one bit shared by the item's mask and the view's mask is enough.
  Model* model = instance != nullptr ? instance->getModel() : nullptr;
  Parameter* p = model != nullptr ? model->getParam(id) : nullptr;
  if (p == nullptr || view < 0 || view >= kViewCount || model->loggedIn[view] == 0) return false;
  return change ? (p->editMask & model->viewEditMask[view]) != 0
                : (p->visibilityMask & model->viewVisibilityMask[view]) != 0;
}

// The preset folder's files and bytes, to stop imports from filling the
// disk. Counted once and kept while the folder's time stamp says no one
// else changed it: an import then adds its own file, and one near the cap
// costs no walk over 2,000 files.
struct FolderUse {
  // Guards all the fields below, as the cache is one object for the whole process. The fields
  // belong together: the counts hold only for this folder at this time stamp.
  std::mutex lock;
  std::string folder;
  timespec changed{};
  int32_t files = 0;
  int64_t bytes = 0;
};
FolderUse folderUseCache;

// The caller holds folderUseCache.lock. The stamp read here is handed back through `at`, so that
// folderUse can store the one taken before its walk. A folder that cannot be examined counts as
// changed, and `at` then stays as the caller set it.
bool folderChanged(const std::string& folder, timespec* at) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return true;
  *at = st.st_mtim;
  // Nanoseconds are compared as well as seconds, since two changes within one second would
  // otherwise look like none.
  return folder != folderUseCache.folder || at->tv_sec != folderUseCache.changed.tv_sec ||
         at->tv_nsec != folderUseCache.changed.tv_nsec;
}

void folderUse(const std::string& folder, int32_t* files, int64_t* bytes) {
  std::lock_guard<std::mutex> hold(folderUseCache.lock);
  timespec at{};
  if (!folderChanged(folder, &at)) {
    *files = folderUseCache.files;
    *bytes = folderUseCache.bytes;
    return;
  }
  *files = 0;
  *bytes = 0;
  DIR* d = opendir(folder.c_str());
  // A folder that cannot be opened reads as 0 files and 0 bytes. The cache is left alone, so this
  // result is not kept for the next call.
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    // Leaves out "." and ".." along with hidden files.
    if (e->d_name[0] == '.') continue;
    struct stat st;
    // The name is joined without a separator, so the folder has to end in a slash. Only regular
    // files count; a subfolder adds neither a file nor bytes.
    if (stat((folder + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ++*files;
      *bytes += st.st_size;
    }
  }
  closedir(d);
  folderUseCache.folder = folder;
  // The stamp is the one from before the walk. A file added while the walk ran gives the folder a
  // newer stamp, so the next call counts again instead of trusting a total that may lack it.
  folderUseCache.changed = at;
  folderUseCache.files = *files;
  folderUseCache.bytes = *bytes;
}

// An import of `size` bytes went into the folder counted last.
void folderGrew(const std::string& folder, int64_t size) {
  std::lock_guard<std::mutex> hold(folderUseCache.lock);
  // The cache may describe another folder, or none yet; adding to its counts would then be wrong,
  // and the next folderUse walks the folder anyway.
  if (folder != folderUseCache.folder) return;
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) {
    // Without a new stamp the counts cannot be tied to the folder's state, so the cache is dropped
    // by forgetting which folder it was for.
    folderUseCache.folder.clear();
    return;
  }
  // The import itself moved the folder's time stamp. Taking over the new one is what spares the
  // next folderUse a walk.
  folderUseCache.changed = st.st_mtim;
  ++folderUseCache.files;
  folderUseCache.bytes += size;
}

// Both limits are exclusive and apply to the whole request body, multipart framing included.
// 0x7FFFF is 524,287, so the largest preset upload accepted is 524,286 bytes, which also fits the
// 32-bit length storeUpload works with.
constexpr int64_t kPresetUploadLimit = 0x7FFFF;
constexpr int64_t kMediaUploadLimit = 0x40000000;

bool startsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

void ServerWorker::sendObjectsJs(const char* rest) {
  if (server_->stopping()) {
    sendError(404, "NOT FOUND", "Server is stopping");
    return;
  }
  // Stays 0 when the request names no session; "?5" asks for number 5. An explicit -1 is the
  // remote-control id, which no page can be given, and is refused below.
  int32_t number = 0;
  if (*rest == '?') {
    const char* c = rest + 1;
    number = readDecimal(&c);
  }
  if (number == -1) {
    sendError(409, "SERVER ERROR", "Invalid session ID");
    return;
  }
  InstanceSession* instance = lockInstanceModel();
  // Without the instance lock no slot may change hands: its view could not
  // be logged out first. The script names the session: a page of another
  // site that loaded it as its own <script> would read the id and act with
  // it, so a request without a same-origin proof gets the constants with
  // the remote-control id -1 (which changes nothing without a proof of its
  // own) and takes no slot.
  const int32_t sessionId = !proven_   ? -1
                            : instance ? server_->allocateSession(number, instance, peerAddress)
                                       : -2;
  if (sessionId == -3) {
    releaseInstanceModel();
    sendError(409, "SESSION ERROR",
              "Every session is held by a page that has just opened: try again in a few seconds");
    return;
  }
  // The instance is tested on its own because a request without a proof has -1 here even when the
  // lock failed. With a proof, a failed lock shows as -2.
  if (sessionId < -1 || instance == nullptr) {
    releaseInstanceModel();
    sendError(409, "SESSION ERROR", "The instance is busy: no session could be given, try again");
    return;
  }
  Model* model = instance->getModel();
  static const char kHeader[] =
      "HTTP/1.0 200 OK\r\nContent-Type: application/javascript; charset=UTF-8\r\nCache-Control: "
      "no-store\r\n\r\n";
  sendRaw(kHeader, sizeof kHeader - 1);
  char* text = scratch_.get();
  bool overview = false;
  if (model != nullptr) {
    Parameter* p = model->getParam(kStartInOverviewId);
    // The setting has to be 2 or more: 0 and 1 both give false, as does a missing item.
    overview = p != nullptr && p->valueAsFloat(0) >= 2.0f;
  }
  // The page list is asked with the session: it lists what the view sees.
  char structureName[32];
  std::snprintf(structureName, sizeof structureName, "SA.json?%d", sessionId);
  int n = std::snprintf(
      text, 65536,
      "let WEBSOCKETS_SUPPORTED = true;\nconst APPLICATION_NAME = \"%s\";\nconst MULTI_INSTANCE = "
      "%s;\nconst START_IN_OVERVIEW = %s;\nconst STRUCTURE_FILE = \"%s\";\nconst GUI_INDEX = "
      "\"%d\";\n",
      "Corvane Quillon", "false", overview ? "true" : "false", structureName, sessionId);
  sendRaw(text, static_cast<size_t>(n));
  static const char kTypes[] =
      "const WIDGETTYPE = {ASIOBUFFERINFO: 0, AZIMUTH: 1, BANDPASSMINI: 2, BOOL_CHECK: 3, "
      "BOOL_STATUS: 4, BOOL_SWITCH: 5, BS412: 6, BUTTON: 7, DCWAVE: 8, DEC: 9, DISPLAYDBS: 10, "
      "DISPLAYONE: 11, DISPLAYTWO: 12, ENUM: 13, PRESETS: 14, FMHISS: 15, GONIO: 16, HEADER: 17, "
      "HEX: 18, LINK: 19, LISTMANAGER: 20, MBBANDS: 21, TSLXRECEIVER: 22, MPX: 23, PEQ: 24, "
      "PHASEROTATOR: 25, PRECLIP: 26, QUESTION: 27, RDS: 28, RESAMPLE: 29, RF: 30, SLIDER: 31, "
      "SPECTRUM: 32, STRING: 33, CORVANEKOEKERROR: 34, WARNING: 35, WARNINGMINI: 36, WAVE: 37, "
      "UNKNOWN: 38, SUBLEVEL: 39};\n"
      "const SCALETYPE = {None: 0,   Decibel: 1,   Percent: 2,   Hertz: 3,   Integer: 4};\n";
  sendRaw(kTypes, sizeof kTypes - 1);
  n = std::snprintf(text, 65536, "const POPUP_IDS = [");
  if (instance != nullptr) {
    // Adding stops once the text passes 32,900 bytes, which leaves over 32,000 for the closing
    // lines. That matters because snprintf returns the length it wanted to write: an n beyond
    // 65,536 would turn the remaining size into a huge unsigned number.
    for (Parameter* p : instance->popupList)
      if ((p->kind == TYPE_WARNING || p->kind == TYPE_QUESTION) && n < 32900)
        n += std::snprintf(text + n, static_cast<size_t>(65536 - n), "%d,", p->id);
    for (Parameter* p : instance->miniList)
      if (p->kind == TYPE_WARNINGMINI && n < 32900)
        n += std::snprintf(text + n, static_cast<size_t>(65536 - n), "%d,", p->id);
  }
  // Drops the comma after the last id by stepping back over it, so "[12,15," goes on as
  // "[12,15];". An empty list ends in "[" and is left as it is.
  if (text[n - 1] == ',') --n;
  n += std::snprintf(text + n, static_cast<size_t>(65536 - n),
                     "];\nconst PDISPLAYONE_CPU_COLOR_ORANGE_THRESHOLD = %f;\nconst "
                     "PDISPLAYONE_CPU_COLOR_RED_THRESHOLD = %f;\nlet WIDGETS = {};\nlet T = {};\n",
                     0.5, 0.8);
  sendRaw(text, static_cast<size_t>(n));
  if (!server_->stopping()) {
    n = std::snprintf(text, 65536,
                      "const MAX_SIZE_X_WAVE =         %d;\nconst MAX_SIZE_Y_WAVE =         %d;\n"
                      "const MAX_SIZE_X_TSLXRECEIVER = %d;\nconst MAX_SIZE_Y_TSLXRECEIVER = %d;\n"
                      "const MAX_SIZE_X_MBBANDS =      %d;\nconst MAX_SIZE_Y_MBBANDS =      %d;\n"
                      "const MAX_SIZE_X_PEQ =          %d;\nconst MAX_SIZE_Y_PEQ =          %d;\n"
                      "const MAX_SIZE_X_RF =           %d;\nconst MAX_SIZE_Y_RF =           %d;\n"
                      "const MAX_SIZE_X_SPECTRUM =     %d;\nconst MAX_SIZE_Y_SPECTRUM =     %d;\n"
                      "const MAX_SIZE_X_MPX =          %d;\nconst MAX_SIZE_Y_MPX =          %d;\n"
                      "const MAX_SIZE_X_AZIMUTH =      %d;\nconst MAX_SIZE_Y_AZIMUTH =      %d;\n"
                      "const MAX_KOEK_ERRORS =         %d;\nconst ID_IDCOUNT =              %d;\n",
                      8192, 4096, 8192, 4096, 8192, 4096, 8192, 4096, 8192, 4096, 512, 256, 8192,
                      4096, 256, 512, 64, 100715);
    if (model != nullptr) {
      for (int32_t i = 0; i < model->count(); ++i) {
        Parameter* p = model->at(i);
        if (p->id < 0) continue;
        n += std::snprintf(text + n, static_cast<size_t>(65536 - n), "T[%d]=%d;", p->id,
                           p->widgetKind());
        // Sends the text in pieces of a little over 32 KB. Starting again at 0 leaves about half
        // of the buffer free for each entry, however many items the model has; the send after the
        // loop takes the remainder.
        if (n > 32768) {
          sendRaw(text, static_cast<size_t>(n));
          n = 0;
        }
      }
    }
    sendRaw(text, static_cast<size_t>(n));
  }
  sendRaw("\n", 1);
  releaseInstanceModel();
}

void ServerWorker::handleDownload(const char* rest) {
  const char* cursor = rest;
  const int32_t view = lookupSession(&cursor);
  InstanceSession* instance = lockInstanceModel();
  // Only a page's own slot qualifies. The remote-control view and the results for a lost or zero
  // session fall outside this range.
  const bool webSession = view >= 1 && view <= kSessionSlots;
  const bool sdp = startsWith(cursor, "/sdp");
  // With the accounts on, a file leaves only for a logged-in page that may
  // see where it comes from: the preset browser, or the output page.
  const bool protectedFiles = instance == nullptr || userManagementOn(instance);
  // With no instance, protectedFiles is true and viewMay says no, so the request ends here with a
  // 403 and the senders below get a real instance.
  if (protectedFiles &&
      !(webSession && viewMay(instance, view, sdp ? kOutputPageId : kPresetActionId, false))) {
    sendError(403, "PERMISSION DENIED", kNeedSession);
  } else if (startsWith(cursor, "/preset")) {
    // Skips the 7 characters of "/preset", so "/preset/a.qlt" hands over "/a.qlt"; sendPreset
    // strips the slash.
    sendPreset(instance, cursor + 7);
  } else if (startsWith(cursor, "/sdp")) {
    sendSdpFile(instance, cursor + 4);
  } else {
    sendError(501, "INTERNAL SERVER ERROR", "Bad download request");
  }
  // Reached on every path, with or without an instance: it unlocks only what lockInstanceModel
  // really took.
  releaseInstanceModel();
}

void ServerWorker::sendPreset(InstanceSession* instance, const char* name) {
  const size_t length = std::strlen(name);
  // Four characters or fewer leave nothing in front of the extension. The test covers the end of
  // the name only; the folder part is dealt with below.
  if (length <= 4 ||
      !(endsWithNoCase(name, length, ".qlt") || endsWithNoCase(name, length, ".qls") ||
        endsWithNoCase(name, length, ".qlx"))) {
    sendError(403, "FORBIDDEN", "No access to this URL!");
    return;
  }
  // Only the last component names a preset: no folder part reaches a path.
  const char* last = name;
  // Slash, backslash and colon all count as separators, so "/x\y:b.qlt" comes down to "b.qlt".
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') last = p + 1;
  PresetStore* store = instance ? instance->presetStore : nullptr;
  if (store != nullptr && lockWithin(store->lock, 10000)) {
    std::string found;
    bool builtIn = false;
    int32_t index = -1;
    // A built-in preset is found by its bare name and goes before a file of the same name. An
    // entry found this way that is not built in is passed over, and the name is looked up again
    // with the store's folder in front.
    if (PresetEntry* e = store->findByPath(last); e != nullptr && e->builtIn) {
      builtIn = true;
      index = e->index;
    } else if (PresetEntry* f = store->findByPath(store->folder + last); f != nullptr) {
      found = f->path;
    }
    // Only the index and a copy of the path outlive the lock, so the entry pointers are not used
    // after it and a slow send does not keep others from the store.
    store->lock.unlock();
    if (builtIn && store->builtIns != nullptr && index >= 0) {
      std::string_view text = store->builtIns->textAt(index);
      sendRaw(kDownloadHeader, sizeof kDownloadHeader - 1);
      sendRaw(text.data(), text.size());
      return;
    }
    if (!found.empty()) {
      // The header waits for the file to open, so a preset that is listed but cannot be read still
      // gets a proper 404.
      if (FILE* f = std::fopen(found.c_str(), "rb")) {
        sendRaw(kDownloadHeader, sizeof kDownloadHeader - 1);
        char piece[1024];
        size_t got;
        while ((got = std::fread(piece, 1, sizeof piece, f)) > 0) sendRaw(piece, got);
        std::fclose(f);
        return;
      }
    }
  }
  sendError(404, "NOT FOUND", "Preset does not exist!");
}

void ServerWorker::sendSdpFile(InstanceSession* instance, const char* name) {
  int32_t kind = -1;
  // The longest name known here, "/monitoring.sdp", has 15 characters. Looking at up to 16 is
  // enough to tell it from anything longer.
  const size_t length = strnlen(name, 16);
  auto is = [&](const char* t) {
    // Equal lengths make this a whole-name match, not a prefix match. Case is ignored, so
    // "/FM.SDP" works too.
    return length == std::strlen(t) && strncasecmp(name, t, 16) == 0;
  };
  if (is("/hd.sdp")) kind = kSdpHd;
  if (is("/fm.sdp")) kind = kSdpFm;
  if (is("/monitoring.sdp")) kind = kSdpMonitoring;
  if (kind < 0 || name[length] != '\0') {
    sendError(403, "FORBIDDEN", "No access to this URL!");
    return;
  }
  char text[1024] = {};
  CommonBase* common = instance ? instance->getProcessing() : nullptr;
  if (common != nullptr) common->formatSdp(kind, text, sizeof text);
  // The buffer starts zeroed, so an empty first byte means that no description was written, or
  // that there was no processing to ask.
  if (text[0] == '\0') {
    // No such stream runs: nothing to describe.
    sendError(404, "NOT FOUND", "No stream for this SDP file");
    return;
  }
  sendRaw(kDownloadHeader, sizeof kDownloadHeader - 1);
  sendRaw(text, strnlen(text, sizeof text));
}

void ServerWorker::handleUpload(const char* rest) {
  const char* cursor = rest;
  const int32_t view = lookupSession(&cursor);
  InstanceSession* instance = lockInstanceModel();
  const char* p = cursor;
  bool media = false, preset = false;
  if (startsWith(p, "/kantar.aud")) {
    media = true;
    p += 11;
  } else if (startsWith(p, "/intrasonics.ist")) {
    media = true;
    p += 16;
  } else if (startsWith(p, "/media")) {
    media = true;
    p += 6;
  }
  // Tested from wherever the names above left off, so "/update" and "/media/update" both count as
  // media.
  if (startsWith(p, "/update")) {
    media = true;
    p += 7;
  }
  if (!media && (startsWith(p, "/preset.qlt") || startsWith(p, "/preset.qls"))) {
    preset = true;
    p += 11;
  }
  // The path must end right after a known name: "/preset.qlt" passes and "/preset.qlt/x" does not.
  if (*p != '\0' || (!media && !preset)) {
    sendError(404, "NOT FOUND", "Bad formatted request");
    releaseInstanceModel();
    return;
  }
  const bool webSession = view >= 1 && view <= kSessionSlots;
  // A page's session id in the path stands as proof here, just as a same-origin request does.
  // Without either, another site could post a file through a visitor's browser.
  if (!webSession && !proven_) {
    sendError(403, "FORBIDDEN", "Requests from other web sites are refused");
    releaseInstanceModel();
    return;
  }
  // With the accounts on, only a logged-in page that may change the preset
  // browser brings a preset in.
  const bool protectedFiles = instance == nullptr || userManagementOn(instance);
  if (protectedFiles && !(webSession && viewMay(instance, view, kPresetActionId, true))) {
    sendError(403, "PERMISSION DENIED", kNeedSession);
    releaseInstanceModel();
    return;
  }
  // The declared length is judged before any wait for the body, so an oversized upload is turned
  // away early.
  const int64_t limit = media ? kMediaUploadLimit : kPresetUploadLimit;
  const int64_t length = head_.contentLength;
  if (length < 1) {
    sendError(501, "INTERNAL SERVER ERROR", "No data received!");
    releaseInstanceModel();
    return;
  }
  if (length >= limit) {
    sendError(501, "INTERNAL SERVER ERROR", "Unexpectedly large amount of data received!");
    releaseInstanceModel();
    return;
  }
  // Media stops here, after its own checks. Only preset bodies, with their smaller limit, go on to
  // storeUpload.
  if (media) {
    // No storage place exists for these files.
    if (instance != nullptr) instance->addErrorMessage("Error uploading or storing file.", 0);
    sendError(501, "UPLOAD ERROR", "File was not saved");
    releaseInstanceModel();
    return;
  }
  // The instance is not held while the body comes, nor a worker: the
  // listener reads it (a slow or stalled upload stops no other request)
  // and hands it back whole, or cut by its deadlines.
  releaseInstanceModel();
  Connection& c = *connection;
  // The connection already holds whatever part of the body has arrived. With a declared length of
  // 1,000, a buffer of 1,200 is cut to 1,000 and stored at once, while one of 400 parks the
  // connection with bodyFirst at 400.
  if (c.in.size() > static_cast<size_t>(length)) c.in.resize(static_cast<size_t>(length));
  if (c.in.size() < static_cast<size_t>(length)) {
    c.kind = Connection::Kind::kBody;
    c.bodyLength = length;
    // Both times start at the same moment: one marks the start of the whole body, the other the
    // latest data.
    c.bodyStartMs = c.bodyLastMs = nowMs();
    c.bodyFirst = static_cast<int64_t>(c.in.size());
    c.origin = origin_;
    // Set without any reply having been sent: the connection must outlive this call so that
    // serveBody can answer on it.
    keep_ = true;
    return;
  }
  storeUpload(c.in, true);
}

void ServerWorker::serveBody() {
  Connection& c = *connection;
  // The second half of a parked upload. A body that failed or fell short still goes to
  // storeUpload, which sends the error reply.
  storeUpload(c.in, !c.bodyFailed && c.in.size() >= static_cast<size_t>(c.bodyLength));
}

void ServerWorker::storeUpload(std::string& received, bool whole) {
  // Taken before the terminator is added, so the parser is given the length of the data alone.
  const int32_t got = static_cast<int32_t>(received.size());
  if (!whole || got <= 65) {
    sendError(501, "INTERNAL SERVER ERROR", "Not all data arrived! File was not saved");
    return;
  }
  // The parser reads a terminated buffer.
  received.push_back('\0');
  std::string body;
  // Moves the bytes out of the connection without copying them and leaves its buffer empty.
  body.swap(received);
  InstanceSession* instance = nullptr;
  MultipartFile part;
  bool stored = false;
  // The order matters: the body is parsed before the lock is asked for, so a malformed one never
  // holds up the instance. In that case instance stays null, and the error branch below has no one
  // to notify.
  if (parseMultipart(body.data(), got, &part) && (instance = lockInstanceModel()) != nullptr &&
      instance->getProcessing() != nullptr) {
    CommonBase* common = instance->getProcessing();
    int32_t files = 0;
    int64_t bytes = 0;
    if (instance->presetStore != nullptr) folderUse(instance->presetStore->folder, &files, &bytes);
    const ServerLimits& limits = server_->limits();
    // The two caps differ at the edge: a folder already at its number of files takes no more,
    // while bytes may reach their cap exactly. With a cap of 1,000 bytes and 900 in use, 100 more
    // pass and 101 do not.
    if (files >= limits.presetFolderFiles || bytes + part.length > limits.presetFolderBytes) {
      instance->addErrorMessage("The preset folder is full: remove presets before importing more.",
                                0);
      sendError(501, "UPLOAD ERROR", "File was not saved");
      releaseInstanceModel();
      return;
    }
    // The client's file name never reaches a path: the body goes to a fresh
    // file of the upload folder, is imported from there and removed.
    std::string pattern = common->uploadFolder + "upload-XXXXXX";
    // The result is not looked at, because the folder normally exists already. If it is truly
    // missing, mkstemp fails and the upload ends as not stored.
    mkdir(common->uploadFolder.c_str(), 0700);
    // mkstemp writes the chosen name over the X's, so it needs a writable, terminated copy of the
    // pattern.
    std::unique_ptr<char[]> path(new char[pattern.size() + 1]);
    std::memcpy(path.get(), pattern.c_str(), pattern.size() + 1);
    int fd = mkstemp(path.get());
    if (fd >= 0) {
      const char* d = part.data;
      size_t left = static_cast<size_t>(part.length);
      bool ok = true;
      // write may take only part of the data, so the loop moves on by what was accepted. A
      // signal's interruption is retried; any other error, or a write of nothing, ends the loop as
      // failed.
      while (left > 0 && ok) {
        ssize_t w = write(fd, d, left);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) {
          d += w;
          left -= static_cast<size_t>(w);
        }
      }
      // close stands first so that it runs even after a failed write; the other way round, the
      // descriptor would leak. Its own result counts because some file systems report a write
      // error only at this point.
      ok = close(fd) == 0 && ok;
      if (ok) stored = importPresetFile(*instance, path.get());
      // Only an import that succeeded is added to the cached count, and only now, when the folder
      // has its new time stamp.
      if (stored && instance->presetStore != nullptr)
        folderGrew(instance->presetStore->folder, part.length);
      // Runs whether the import worked or not, so no upload stays behind in the folder. A failure
      // here is only logged and does not change the reply.
      if (unlink(path.get()) != 0) std::fprintf(stderr, "Deleting %s failed\n", path.get());
    }
  }
  if (!stored) {
    if (instance != nullptr) instance->addErrorMessage("Error uploading or storing file.", 0);
    sendError(501, "UPLOAD ERROR", "File was not saved");
  } else {
    // The reply is a small page whose script takes the browser back to the top page, since a
    // form's upload replaces the page that sent it.
    char allow[320];
    allowOriginHeader(allow, sizeof allow);
    char reply[700];
    const int n =
        std::snprintf(reply, sizeof reply,
                      "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n%s\r\n"
                      "<script language=\"JavaScript\">document.location=\"../../../top/"
                      "\";</script>\n",
                      allow);
    sendRaw(reply, static_cast<size_t>(n));
  }
  releaseInstanceModel();
}

}  // namespace quillon
