#include "params/services/user_access.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "params/lists/list_manager.h"
#include "params/model/instance_session.h"
#include "params/model/model.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/objects/valued.h"
#include "params/passes/pass_reads.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

constexpr char kTokenUser[] = "JSON Token";

// The eight areas of an account's rights, in the page's order, with the
// category bits each grants. Bit 10 comes with every granted area.
struct Area {
  int32_t stored;      // first id of the account family
  int32_t edit;        // first id of the edit family
  int32_t storedJson;  // the JSON-token record's right
  int32_t editJson;
  uint32_t bits;
};
constexpr Area kAreas[] = {
    {PARAM_PASSWORD_PROTECTION_MASK_ADMIN_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_ADMIN_0,
     PARAM_PASSWORD_PROTECTION_MASK_ADMIN_JSON, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_ADMIN_JSON,
     1u << 0},
    {PARAM_PASSWORD_PROTECTION_MASK_QUICK_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_QUICK_0,
     PARAM_PASSWORD_PROTECTION_MASK_QUICK_JSON, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_QUICK_JSON,
     1u << 2},
    {PARAM_PASSWORD_PROTECTION_MASK_PROCESSING_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_PROCESSING_0,
     PARAM_PASSWORD_PROTECTION_MASK_PROCESSING_JSON,
     NOSAVEPARAM_PASSWORD_PROTECTION_MASK_PROCESSING_JSON, (1u << 2) | (1u << 3)},
    {PARAM_PASSWORD_PROTECTION_MASK_PRESETS_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_PRESETS_0,
     PARAM_PASSWORD_PROTECTION_MASK_PRESETS_JSON, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_PRESETS_JSON,
     1u << 6},
    {PARAM_PASSWORD_PROTECTION_MASK_FM_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_FM_0,
     PARAM_PASSWORD_PROTECTION_MASK_FM_JSON, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_FM_JSON, 1u << 4},
    {PARAM_PASSWORD_PROTECTION_MASK_IO_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_IO_0,
     PARAM_PASSWORD_PROTECTION_MASK_IO_JSON, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_IO_JSON, 1u << 5},
    {PARAM_PASSWORD_PROTECTION_MASK_WEB_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_WEB_0,
     PARAM_PASSWORD_PROTECTION_MASK_WEB_JSON, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_WEB_JSON,
     1u << 8},
    {PARAM_PASSWORD_PROTECTION_MASK_CPU_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_CPU_0,
     PARAM_PASSWORD_PROTECTION_MASK_CPU_JSON, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_CPU_JSON,
     1u << 9},
};
constexpr uint32_t kAnyAreaBit = 1u << 10;
constexpr int32_t kModify = 3;

// The items of one record of the account table.
struct RecordIds {
  int32_t storedActive, editActive, storedName, editName, storedPassword, newPassword, repeat;
};

RecordIds recordIds(int32_t i) {
  if (i == UserAccess::kTokenRecord) {
    return {PARAM_PASSWORD_JSON_TOKEN_ON, NOSAVEPARAM_PASSWORD_JSON_TOKEN_ON, -1, -1,
            PARAM_PASSWORD_JSON_TOKEN,    NOSAVEPARAM_PASSWORD_JSON_TOKEN,    -1};
  }
  return {PARAM_PASSWORD_PROTECTIONON_0 + i, NOSAVEPARAM_PASSWORD_PROTECTIONON_0 + i,
          PARAM_PASSWORD_USERNAME_0 + i,     NOSAVEPARAM_PASSWORD_USERNAME_0 + i,
          PARAM_PASSWORD_STRING_0 + i,       NOSAVEPARAM_PASSWORD_STRING_0 + i,
          NOSAVEPARAM_PASSWORD2_STRING_0 + i};
}

int32_t storedRight(int32_t record, const Area& a) {
  return record == UserAccess::kTokenRecord ? a.storedJson : a.stored + record;
}
int32_t editRight(int32_t record, const Area& a) {
  return record == UserAccess::kTokenRecord ? a.editJson : a.edit + record;
}

void copyBounded(char* to, const char* from, size_t length) {
  std::strncpy(to, from, length);
  to[length] = '\0';
}

bool sameText(const char* a, const char* b, size_t length) {
  return std::strncmp(a, b, length) == 0;
}

template <typename T>
int onButton(void* context, int32_t view) {
  (static_cast<UserAccess*>(context)->*T::action)(view);
  return 1;
}
struct LogInButton {
  static constexpr void (UserAccess::*action)(int32_t) = &UserAccess::logIn;
};
struct LogOutButton {
  static constexpr void (UserAccess::*action)(int32_t) = &UserAccess::logOut;
};
struct ApplyButton {
  static constexpr void (UserAccess::*action)(int32_t) = &UserAccess::applyAccounts;
};

thread_local LoginLimiter* threadLimiter = nullptr;

}  // namespace

void setThreadLoginLimiter(LoginLimiter* limiter) { threadLimiter = limiter; }

UserAccess::UserAccess(Model& model, PassServices& services, bool yrk)
    : model_(model), services_(services), yrk_(yrk) {
  if (sodium_init() < 0) std::fprintf(stderr, "Password checks are not available\n");
  randombytes_buf(cacheKey_, sizeof cacheKey_);
}

const char* UserAccess::text(int32_t id) const {
  if (id < 0) return "";
  auto* t = dynamic_cast<TextParameter*>(model_.getParam(id));
  return t != nullptr && t->live != nullptr ? t->live : "";
}

void UserAccess::setText(int32_t id, const char* text) {
  if (auto* t = dynamic_cast<PString*>(model_.getParam(id))) t->setText(text);
}

double UserAccess::value(int32_t id) const {
  Parameter* p = model_.getParam(id);
  if (auto* b = dynamic_cast<PBool*>(p)) return b->live;
  if (auto* e = dynamic_cast<ValuedParameter<int32_t>*>(p)) return e->live;
  if (auto* n = dynamic_cast<ValuedParameter<int64_t>*>(p)) return static_cast<double>(n->live);
  return 0;
}

void UserAccess::setValue(int32_t id, double v) {
  Parameter* p = model_.getParam(id);
  if (auto* b = dynamic_cast<PBool*>(p)) b->setValue(v != 0 ? 1 : 0);
  if (auto* e = dynamic_cast<ValuedParameter<int32_t>*>(p)) e->setValue(static_cast<int32_t>(v));
}

bool UserAccess::listed(int32_t record) const {
  if (record == kTokenRecord) return listed_[record];
  return record < accountCount() && listed_[record];
}

bool UserAccess::loggedIn(int32_t view) const {
  return view >= 0 && view < kViewCount && model_.loggedIn[view] != 0;
}

bool UserAccess::protectionOn() const { return value(PARAM_PASSWORD_PROTECTIONON_ANY) != 0; }

bool UserAccess::entryMark(int32_t account, int32_t entry) const {
  if (account < 0 || account >= kRecords || entry < 0 || entry > 2) return false;
  return entryMarks_[account][entry];
}

void UserAccess::pairHash(unsigned char out[32], const char* stored, const char* digest,
                          int32_t view, uint32_t peer) const {
  crypto_generichash_state state;
  crypto_generichash_init(&state, cacheKey_, sizeof cacheKey_, 32);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(stored),
                            std::strlen(stored) + 1);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(digest),
                            std::strlen(digest) + 1);
  if (view >= 0) {
    const int32_t where[2] = {view, static_cast<int32_t>(peer)};
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(where), sizeof where);
  }
  crypto_generichash_final(&state, out, 32);
}

int32_t UserAccess::judgedLocked(int32_t view, uint32_t peer, const char* stored,
                                 const char* digest) {
  if (view < 0 || view >= kViewCount) return -1;
  unsigned char pair[32];
  pairHash(pair, stored, digest, view, peer);
  for (int32_t right = 1; right >= 0; --right) {
    const Judged& j = judged_[view][right];
    for (int32_t k = 0; k < kJudgedPerView; ++k)
      if (j.used[k] && sodium_memcmp(j.pair[k], pair, sizeof pair) == 0) return right;
  }
  return -1;
}

bool UserAccess::digestMatches(int32_t view, const char* stored, const char* digest) {
  if (stored[0] == '\0' || digest[0] == '\0' || view < 0 || view >= kViewCount) return false;
  // The view's own log-in checked again (its rights recomputed, from any
  // thread) is no guess: it passes as it passed, through a lockout too.
  unsigned char pair[32];
  pairHash(pair, stored, digest);
  if (inPairSet_[view] && sodium_memcmp(inPair_[view], pair, sizeof pair) == 0) return true;
  // A locked-out peer gets no answer at all: its guesses stay as slow as
  // the lockout makes them.
  if (threadLimiter != nullptr && threadLimiter->refused()) return false;
  // A pair judged before for this view and peer is not hashed (nor
  // counted) again; no other view's or peer's log-in is consulted, so a
  // guess is answered by a slow check or not at all.
  const uint32_t peer = threadLimiter != nullptr ? threadLimiter->peer() : 0;
  const int32_t verdict = judgedLocked(view, peer, stored, digest);
  if (verdict >= 0) return verdict == 1;
  if (threadLimiter != nullptr && !threadLimiter->mayCheck()) return false;
  const bool ok = verify_password_entry(stored, digest);
  if (threadLimiter != nullptr) threadLimiter->checked(ok);
  rememberJudged(view, peer, stored, digest, ok);
  return ok;
}

std::string UserAccess::storedPasswordFor(int32_t view, const char* name, bool token) {
  if (view < 0 || view >= kViewCount) return {};
  std::lock_guard<std::recursive_mutex> hold(model_.passMutex);
  char wanted[kNameLength + 1];
  copyBounded(wanted,
              token                     ? kTokenUser
              : name != nullptr && yrk_ ? name
              : yrk_                    ? text(NOSAVEPARAM_USERNAME2_0 + view)
                                        : "Admin",
              kNameLength);
  for (int32_t r = 0; r < kRecords; ++r) {
    if (r != kTokenRecord && r >= accountCount()) continue;
    const RecordIds ids = recordIds(r);
    if (value(ids.storedActive) == 0) continue;
    const char* stored = r == kTokenRecord ? kTokenUser : text(ids.storedName);
    if (sameText(stored, wanted, kNameLength)) return text(ids.storedPassword);
  }
  return {};
}

void UserAccess::rememberJudged(int32_t view, uint32_t peer, const char* stored, const char* digest,
                                bool right) {
  if (stored[0] == '\0' || digest[0] == '\0' || view < 0 || view >= kViewCount) return;
  std::lock_guard<std::recursive_mutex> hold(model_.passMutex);
  Judged& j = judged_[view][right ? 1 : 0];
  pairHash(j.pair[j.next], stored, digest, view, peer);
  j.used[j.next] = true;
  j.next = (j.next + 1) % kJudgedPerView;
}

int32_t UserAccess::judged(int32_t view, uint32_t peer, const char* stored, const char* digest) {
  std::lock_guard<std::recursive_mutex> hold(model_.passMutex);
  return judgedLocked(view, peer, stored, digest);
}

void UserAccess::setViewMarks(int32_t view, bool unknownName, bool wrongPassword) {
  services_.setState(PassState::UserNameError, view, unknownName ? 1 : 0);
  services_.setState(PassState::PasswordError, view, wrongPassword ? 1 : 0);
}

void UserAccess::showLoggedInName(int32_t view) {
  const int32_t id = NOPARAM_LoggedInAs_0 + view;
  // The remote-control view logs in and out around each request: while no
  // rule reads the name, its change leaves the visibility pass nothing new.
  const bool unread = model_.passes.readByRules && !model_.passes.readByRules(id);
  std::optional<QuietViewFlags> quiet;
  if (unread) quiet.emplace();
  setText(id, views_[view].loggedInName);
}

bool UserAccess::computeRights(int32_t view) {
  ViewLogin& login = views_[view];
  const bool protection = value(PARAM_PASSWORD_PROTECTIONON_ANY) != 0 &&
                          model_.getParam(PARAM_PASSWORD_PROTECTIONON_ANY) != nullptr &&
                          model_.getParam(PARAM_PASSWORD_PROTECTIONON_ANY)->enabled;
  const bool localExempt = view == 0 && value(PARAM_PASSWORD_PROTECTIONON_EXCLUDE_NATIVE) != 0;
  uint32_t see = kLoggedInBit;
  uint32_t change = kLoggedInBit;
  bool in = false;
  bool holdsPair = false;
  login.loggedInName[0] = '\0';
  if (!protection || localExempt) {
    see = change = 0xFFFFFFFFu;
    in = true;
  } else if (login.storedName[0] != '\0') {
    int32_t match = -1;
    for (int32_t r = 0; r < kRecords && match < 0; ++r) {
      if (r != kTokenRecord && r >= accountCount()) continue;
      const RecordIds ids = recordIds(r);
      if (value(ids.storedActive) == 0) continue;
      const char* name = r == kTokenRecord ? kTokenUser : text(ids.storedName);
      if (sameText(name, login.storedName, kNameLength)) match = r;
    }
    if (match < 0) {
      setViewMarks(view, true, false);
    } else if (!digestMatches(view, text(recordIds(match).storedPassword), login.storedDigest)) {
      setViewMarks(view, false, true);
    } else {
      setViewMarks(view, false, false);
      in = true;
      pairHash(inPair_[view], text(recordIds(match).storedPassword), login.storedDigest);
      holdsPair = true;
      copyBounded(login.loggedInName,
                  match == kTokenRecord ? kTokenUser : text(recordIds(match).storedName),
                  kNameLength);
      for (const Area& a : kAreas) {
        // Outside YRK the accounts carry no rights of their own: the
        // administrator and the token may change everything.
        const int32_t right = yrk_ ? static_cast<int32_t>(value(storedRight(match, a))) : kModify;
        if ((right & 1) != 0) see |= a.bits | kAnyAreaBit;
        if (right == kModify) change |= a.bits | kAnyAreaBit;
      }
    }
  }
  // A view out (or in without a password) holds no pair a later page in
  // its slot could pass with.
  inPairSet_[view] = holdsPair;
  const bool changed = model_.viewVisibilityMask[view] != see ||
                       model_.viewEditMask[view] != change || model_.loggedIn[view] != (in ? 1 : 0);
  model_.viewVisibilityMask[view] = see;
  model_.viewEditMask[view] = change;
  model_.loggedIn[view] = in ? 1 : 0;
  showLoggedInName(view);
  return changed;
}

void UserAccess::refreshViews() {
  const int32_t count = model_.count();
  {
    // Membership and rights of the views are no input of the passes.
    QuietViewFlags quiet;
    for (int32_t i = 0; i < count; ++i) {
      if (i + kPrefetchAhead < count) prefetchItem(model_.at(i + kPrefetchAhead));
      model_.at(i)->updateViewMembership();
    }
  }
  viewsWalked_ = true;
  model_.updateVisibility();
}

// Every setter of an item's own view rules updates its membership at once
// (notices, which show themselves, take no part in the walk), so once a
// whole walk has run the items stay in step with the masks of every view
// but the one whose rights were just computed: only that view is walked,
// and of its items only those whose category bits meet the bits that moved
// (a log-in that leaves the masks alone walks none).
void UserAccess::refreshView(int32_t view, uint32_t see, uint32_t change) {
  if (!viewsWalked_) {
    refreshViews();
    return;
  }
  const int32_t count = model_.count();
  if ((see | change) != 0) {
    QuietViewFlags quiet;
    for (int32_t i = 0; i < count; ++i) {
      if (i + kPrefetchAhead < count) prefetchItem(model_.at(i + kPrefetchAhead));
      Parameter* p = model_.at(i);
      if (((p->visibilityMask & see) | (p->editMask & change)) != 0) p->updateViewMembership(view);
    }
  }
  model_.updateVisibility();
}

void UserAccess::updateViewRights(int32_t view) {
  if (view < 0 || view >= kViewCount) return;
  std::lock_guard<std::recursive_mutex> hold(model_.passMutex);
  const uint32_t see = model_.viewVisibilityMask[view];
  const uint32_t change = model_.viewEditMask[view];
  computeRights(view);
  refreshView(view, see ^ model_.viewVisibilityMask[view], change ^ model_.viewEditMask[view]);
}

void UserAccess::storeTypedLogin(int32_t view) {
  ViewLogin& login = views_[view];
  if (!sameText(login.typedName, login.storedName, kNameLength) ||
      !sameText(login.typedDigest, login.storedDigest, kDigestLength)) {
    copyBounded(login.storedName, login.typedName, kNameLength);
    copyBounded(login.storedDigest, login.typedDigest, kDigestLength);
  }
}

void UserAccess::storeViewLogin(int32_t view) {
  if (view < 0 || view >= kViewCount) return;
  storeTypedLogin(view);
  updateViewRights(view);
}

void UserAccess::storeViewLogins() {
  std::lock_guard<std::recursive_mutex> hold(model_.passMutex);
  bool changed = false;
  for (int32_t v = 0; v < kViewCount; ++v) {
    storeTypedLogin(v);
    changed = computeRights(v) || changed;
  }
  if (changed) refreshViews();
}

void UserAccess::logoutView(int32_t view) {
  if (view < 0 || view >= kViewCount) return;
  std::lock_guard<std::recursive_mutex> hold(model_.passMutex);
  ViewLogin& login = views_[view];
  sodium_memzero(login.typedDigest, sizeof login.typedDigest);
  login.typedName[0] = '\0';
  // Outside YRK the name entry stays "Admin": the visibility pass keeps it.
  if (yrk_) setText(NOSAVEPARAM_USERNAME2_0 + view, "");
  setText(NOSAVEPARAM_PASSWORD2_0 + view, "");
  setViewMarks(view, false, false);
}

void UserAccess::logIn(int32_t view) {
  if (view < 0 || view >= kViewCount) return;
  {
    std::lock_guard<std::recursive_mutex> hold(model_.passMutex);
    ViewLogin& login = views_[view];
    copyBounded(login.typedName, yrk_ ? text(NOSAVEPARAM_USERNAME2_0 + view) : "Admin",
                kNameLength);
    copyBounded(login.typedDigest, text(NOSAVEPARAM_PASSWORD2_0 + view), kDigestLength);
    // The entries are judged now: their edits must not clear the marks
    // this check sets.
    for (int32_t id : {NOSAVEPARAM_USERNAME2_0 + view, NOSAVEPARAM_PASSWORD2_0 + view}) {
      if (Parameter* p = model_.getParam(id)) p->takeViewChanged(kPassView);
    }
  }
  storeViewLogin(view);
}

void UserAccess::logOut(int32_t view) {
  if (view < 0 || view >= kViewCount) return;
  logoutView(view);
  {
    std::lock_guard<std::recursive_mutex> hold(model_.passMutex);
    ViewLogin& login = views_[view];
    login.storedName[0] = '\0';
    sodium_memzero(login.storedDigest, sizeof login.storedDigest);
  }
  updateViewRights(view);
}

bool UserAccess::tokenLogIn(int32_t view, const char* token) {
  if (view < 0 || view >= kViewCount) return false;
  if (token == nullptr) {
    logOut(view);
    return loggedIn(view);
  }
  {
    std::lock_guard<std::recursive_mutex> hold(model_.passMutex);
    ViewLogin& login = views_[view];
    copyBounded(login.typedName, kTokenUser, kNameLength);
    copyBounded(login.typedDigest, token, kDigestLength);
  }
  storeViewLogin(view);
  return loggedIn(view);
}

void UserAccess::applyAccounts(int32_t n) {
  if (n < 0 || n >= kViewCount) return;
  std::lock_guard<std::recursive_mutex> hold(model_.passMutex);
  const int32_t count = accountCount();

  // 1. Entry checks of the listed accounts.
  bool entriesOk = true;
  for (int32_t i = 0; i < kRecords; ++i)
    entryMarks_[i][0] = entryMarks_[i][1] = entryMarks_[i][2] = false;
  for (int32_t i = 0; i < count; ++i) {
    if (!listed(i)) continue;
    const RecordIds ids = recordIds(i);
    const char* name = text(ids.editName);
    if (name[0] == '\0') entryMarks_[i][0] = true;
    for (int32_t j = 0; j < i; ++j) {
      if (!listed(j) || name[0] == '\0') continue;
      if (sameText(name, text(recordIds(j).editName), kNameLength)) {
        entryMarks_[i][0] = entryMarks_[j][0] = true;
      }
    }
    const char* fresh = text(ids.newPassword);
    const char* repeat = text(ids.repeat);
    const bool stored = text(ids.storedPassword)[0] != '\0';
    entryMarks_[i][1] = (fresh[0] == '\0' && repeat[0] != '\0') || (!stored && fresh[0] == '\0');
    entryMarks_[i][2] = (!stored && repeat[0] == '\0') ||
                        (fresh[0] != '\0' && !sameText(fresh, repeat, kDigestLength));
  }
  for (int32_t i = 0; i < count; ++i) {
    if (entryMarks_[i][0] || entryMarks_[i][1] || entryMarks_[i][2]) entriesOk = false;
  }

  // 2. The log-in typed on view n.
  char typedName[kNameLength + 1];
  char typedDigest[kDigestLength + 1];
  copyBounded(typedName, yrk_ ? text(NOSAVEPARAM_USERNAME2_0 + n) : "Admin", kNameLength);
  copyBounded(typedDigest, text(NOSAVEPARAM_PASSWORD2_0 + n), kDigestLength);
  const bool storedProtection = value(PARAM_PASSWORD_PROTECTIONON_ANY) != 0;
  int32_t accepted = -1;
  bool nameFound = false;
  bool passwordRefused = false;
  for (int32_t r = 0; r < kRecords; ++r) {
    if (r != kTokenRecord && r >= count) continue;
    const RecordIds ids = recordIds(r);
    const char* editName = r == kTokenRecord ? kTokenUser : text(ids.editName);
    if (!sameText(editName, typedName, kNameLength)) continue;
    nameFound = true;
    const char* stored = text(ids.storedPassword);
    const char* fresh = text(ids.newPassword);
    // With protection still off the password about to be set counts.
    bool ok = digestMatches(n, stored, typedDigest) ||
              (!storedProtection && fresh[0] != '\0' && typedDigest[0] != '\0' &&
               sameText(fresh, typedDigest, kDigestLength));
    if (ok && accepted < 0) accepted = r;
    if (!ok) passwordRefused = true;
  }
  services_.setState(PassState::PasswordError, n, accepted >= 0 ? 0 : 1);
  services_.setState(PassState::UserNameError, n, nameFound ? 0 : 1);
  sodium_memzero(typedDigest, sizeof typedDigest);
  (void)passwordRefused;

  // 3. What the accepted user may change.
  bool allowed = false;
  if (accepted >= 0) {
    const int32_t adminRight =
        yrk_ ? static_cast<int32_t>(value(storedRight(accepted, kAreas[0]))) : kModify;
    allowed = adminRight == kModify;
    if (!allowed) {
      allowed =
          value(PARAM_PASSWORD_PROTECTIONON_ANY) == value(NOSAVEPARAM_PASSWORD_PROTECTIONON_ANY) &&
          value(PARAM_PASSWORD_PROTECTIONON_EXCLUDE_NATIVE) ==
              value(NOSAVEPARAM_PASSWORD_PROTECTIONON_EXCLUDE_NATIVE);
      for (int32_t r = 0; r < kRecords && allowed; ++r) {
        if (r != kTokenRecord && r >= count) continue;
        const RecordIds ids = recordIds(r);
        if (value(ids.storedActive) != value(ids.editActive)) allowed = false;
        for (const Area& a : kAreas) {
          if (yrk_ && value(storedRight(r, a)) != value(editRight(r, a))) allowed = false;
        }
        if (r == accepted) continue;
        if (r == kTokenRecord) {
          // The token text counts as a change of another account: a user
          // without the administration right never sets or replaces it.
          if (text(ids.newPassword)[0] != '\0') allowed = false;
        } else {
          if (!sameText(text(ids.storedName), text(ids.editName), kNameLength)) allowed = false;
          if (text(ids.newPassword)[0] != '\0') allowed = false;
        }
      }
    }
    if (Parameter* notice = model_.getParam(NOSAVEPARAM_RIGHTS_ISSUE_0 + n))
      notice->setAvailable(!allowed);
  }

  // 4. Any failed check: only the marks changed.
  if (!nameFound || accepted < 0 || !entriesOk || !allowed) return;

  // 5. The protection switch.
  const bool s = storedProtection;
  const bool e = value(NOSAVEPARAM_PASSWORD_PROTECTIONON_ANY) != 0;
  bool applied = true;
  bool switchedOn = false;
  if (e) {
    const RecordIds admin = recordIds(0);
    if (!sameText(text(admin.newPassword), text(admin.repeat), kDigestLength)) {
      std::fprintf(stderr,
                   "Tried to accept an admin password that didn't pass the check - this should "
                   "not be possible\n");
      applied = false;
    } else if (!s) {
      setValue(PARAM_PASSWORD_PROTECTIONON_ANY, 1);
      switchedOn = true;
    }
  } else if (s) {
    setValue(PARAM_PASSWORD_PROTECTIONON_ANY, 0);
  }

  if (applied) {
    // 6. "Only for web interface".
    setValue(PARAM_PASSWORD_PROTECTIONON_EXCLUDE_NATIVE,
             value(NOSAVEPARAM_PASSWORD_PROTECTIONON_EXCLUDE_NATIVE));
    // 7. Every record.
    const bool protectionNow = value(PARAM_PASSWORD_PROTECTIONON_ANY) != 0;
    for (int32_t r = 0; r < kRecords; ++r) {
      if (r != kTokenRecord && r >= count) continue;
      const RecordIds ids = recordIds(r);
      setValue(ids.storedActive, value(ids.editActive));
      if (ids.storedName >= 0) setText(ids.storedName, text(ids.editName));
      auto* stored = dynamic_cast<PString*>(model_.getParam(ids.storedPassword));
      // The token record counts as listed while its switch is to be on:
      // a token set together with its switch is kept.
      const bool shown = r == kTokenRecord ? value(ids.editActive) != 0 : listed(r);
      const bool keeps = shown && !(r == 0 && !protectionNow);
      if (stored != nullptr) {
        const char* fresh = text(ids.newPassword);
        if (!keeps) {
          stored->setText("");
        } else if (fresh[0] != '\0') {
          stored->storeHashedDigest(fresh);
        }
      }
      setText(ids.newPassword, "");
      if (ids.repeat >= 0) setText(ids.repeat, "");
      if (yrk_) {
        for (const Area& a : kAreas) setValue(storedRight(r, a), value(editRight(r, a)));
      }
    }
  }

  // 8. Every view keeps its log-in, with its rights from the new table.
  model_.copyValuesToProcessing();
  model_.loadFromProcessing();
  if (model_.session != nullptr) model_.session->modified = true;
  for (int32_t v = 0; v < kViewCount; ++v) {
    ViewLogin& login = views_[v];
    if (!(v == n && switchedOn)) {
      copyBounded(login.typedName, login.loggedInName, kNameLength);
      copyBounded(login.typedDigest, login.storedDigest, kDigestLength);
    } else {
      copyBounded(login.typedName, typedName, kNameLength);
      copyBounded(login.typedDigest, text(NOSAVEPARAM_PASSWORD2_0 + n), kDigestLength);
    }
    storeViewLogin(v);
    logoutView(v);
  }
}

void UserAccess::resetAccountEdits() {
  std::lock_guard<std::recursive_mutex> hold(model_.passMutex);
  setValue(NOSAVEPARAM_PASSWORD_PROTECTIONON_ANY, value(PARAM_PASSWORD_PROTECTIONON_ANY));
  setValue(NOSAVEPARAM_PASSWORD_PROTECTIONON_EXCLUDE_NATIVE,
           value(PARAM_PASSWORD_PROTECTIONON_EXCLUDE_NATIVE));
  const int32_t rows = yrk_ ? static_cast<int32_t>(value(PARAM_LISTMANAGER_Login)) : 1;
  for (int32_t r = 0; r < kRecords; ++r) {
    if (r != kTokenRecord && r >= accountCount()) continue;
    const RecordIds ids = recordIds(r);
    setValue(ids.editActive, value(ids.storedActive));
    if (ids.editName >= 0) setText(ids.editName, text(ids.storedName));
    if (yrk_) {
      for (const Area& a : kAreas) setValue(editRight(r, a), value(storedRight(r, a)));
    }
    listed_[r] = r == kTokenRecord ? value(PARAM_PASSWORD_JSON_TOKEN_ON) != 0
                                   : (r == 0 ? rows > 0 : r < rows);
  }
}

void UserAccess::commitLoadedAccounts() {
  // The stored items are the accounts in force: a whole-settings load has
  // already put them in place; the views check their log-ins again.
  std::lock_guard<std::recursive_mutex> hold(model_.passMutex);
  for (int32_t v = 0; v < kViewCount; ++v) computeRights(v);
  refreshViews();
}

void UserAccess::bind() {
  for (int32_t v = 0; v < kViewCount; ++v) {
    if (auto* b = dynamic_cast<PButton*>(model_.getParam(NOSAVEPARAM_PASSWORD_LOGIN2_0 + v)))
      b->action = ButtonAction{this, &onButton<LogInButton>};
    if (auto* b = dynamic_cast<PButton*>(model_.getParam(NOSAVEPARAM_PASSWORD_LOGOUT2_0 + v)))
      b->action = ButtonAction{this, &onButton<LogOutButton>};
  }
  if (auto* b = dynamic_cast<PButton*>(model_.getParam(NOSAVEPARAM_PASSWORD_ACTIVATE)))
    b->action = ButtonAction{this, &onButton<ApplyButton>};

  if (auto* rows = dynamic_cast<PListManager*>(model_.getParam(PARAM_LISTMANAGER_Login))) {
    rows->rows.clearRow = [this](int32_t, int32_t row) {
      if (row < 0 || row >= accountCount()) return;
      const RecordIds ids = recordIds(row);
      setValue(ids.editActive, 1);
      setText(ids.editName, row == 0 ? "Admin" : "");
      setText(ids.newPassword, "");
      setText(ids.repeat, "");
      for (const Area& a : kAreas) {
        // A new account may view the administration, I/O, web and CPU
        // pages and change the programme, presets and FM/AM settings.
        const bool modify = row == 0 || a.stored == PARAM_PASSWORD_PROTECTION_MASK_QUICK_0 ||
                            a.stored == PARAM_PASSWORD_PROTECTION_MASK_PROCESSING_0 ||
                            a.stored == PARAM_PASSWORD_PROTECTION_MASK_PRESETS_0 ||
                            a.stored == PARAM_PASSWORD_PROTECTION_MASK_FM_0;
        const bool hidden = row != 0 && a.stored == PARAM_PASSWORD_PROTECTION_MASK_ADMIN_0;
        setValue(editRight(row, a), hidden ? 0 : modify ? kModify : 1);
      }
    };
    rows->rows.moveRow = [this](int32_t from, int32_t to) {
      if (from < 0 || to < 0 || from >= accountCount() || to >= accountCount()) return;
      const RecordIds a = recordIds(from);
      const RecordIds b = recordIds(to);
      setValue(b.editActive, value(a.editActive));
      setText(b.editName, text(a.editName));
      setText(b.newPassword, text(a.newPassword));
      setText(b.repeat, text(a.repeat));
      for (const Area& area : kAreas) setValue(editRight(to, area), value(editRight(from, area)));
      listed_[to] = listed_[from];
    };
    rows->rows.showRow = [this](int32_t row, bool shown) {
      if (row < 0 || row >= accountCount()) return;
      const RecordIds ids = recordIds(row);
      const int32_t items[] = {ID_OPEN_PASSWORD_PROTECTION_MASKS_0 + row,
                               ids.editActive,
                               ids.editName,
                               ids.newPassword,
                               ids.repeat,
                               ids.storedActive};
      for (int32_t id : items) {
        if (Parameter* p = model_.getParam(id)) p->setAvailable(shown);
      }
      for (const Area& a : kAreas) {
        if (Parameter* p = model_.getParam(editRight(row, a))) p->setAvailable(shown);
      }
      listed_[row] = shown;
    };
  }

  model_.hooks.commitLoadedAccounts = [this] { commitLoadedAccounts(); };
  model_.hooks.resetAccountEdits = [this] { resetAccountEdits(); };
  model_.hooks.storeViewLogins = [this] { storeViewLogins(); };

  // The administrator account is always there, and its flag, name and
  // rights are not kept in settings files: active, every right, and
  // "Admin" until named otherwise.
  setValue(PARAM_PASSWORD_PROTECTIONON_0, 1);
  if (yrk_) {
    for (const Area& a : kAreas) setValue(a.stored, kModify);
  }
  if (text(PARAM_PASSWORD_USERNAME_0)[0] == '\0') setText(PARAM_PASSWORD_USERNAME_0, "Admin");
  resetAccountEdits();
  // The parameters take the views' first rights; the model's passes, which
  // run after registration, show them.
  std::lock_guard<std::recursive_mutex> hold(model_.passMutex);
  bool changed = false;
  for (int32_t v = 0; v < kViewCount; ++v) changed = computeRights(v) || changed;
  if (changed) {
    for (int32_t i = 0; i < model_.count(); ++i) model_.at(i)->updateViewMembership();
    viewsWalked_ = true;
  }
}

}  // namespace quillon
