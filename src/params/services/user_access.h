#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "params/model/ids.h"

namespace quillon {

class Model;
class PassServices;

// The category a view that is not logged in sees and changes (the log-in
// page) while the accounts protect the others.
inline constexpr uint32_t kLoggedInBit = 1u << 1;

// Who may check a password now, and what came of it: the web server limits
// failed log-ins per peer address and the number of slow hashes at once.
// A web worker sets its own limiter for the requests it serves; a thread
// without one (the local window) checks freely.
class LoginLimiter {
 public:
  virtual ~LoginLimiter() = default;
  // True refuses every check at once, even of a pair that passed before.
  virtual bool refused() { return false; }
  // False refuses the check without hashing.
  virtual bool mayCheck() = 0;
  // Ends every check that was allowed.
  virtual void checked(bool accepted) = 0;
  // The peer whose log-in is checked (0: none; the local window).
  virtual uint32_t peer() const { return 0; }
};
void setThreadLoginLimiter(LoginLimiter* limiter);

// The log-in state of one instance's twelve views and its account table.
//
// The accounts in force are the stored items of the user-account page (the
// administrator, up to nine more accounts with YRK, and the JSON-token
// record); what an administrator types are their edit copies. A view logs in
// with a user name and the digest its client made of the password; the
// view's two category masks, its logged-in flag and the log-in page's
// marks follow from its stored log-in. Stored passwords and the stored
// token are salted, slow hashes; the typed digests never leave this object.
//
// Every operation takes the model's pass mutex: the actions run on the GUI
// thread or a web worker, the settings load on its own thread.
class UserAccess {
 public:
  static constexpr int32_t kTokenRecord = 10;
  static constexpr int32_t kRecords = 11;
  static constexpr int32_t kNameLength = 32;
  static constexpr int32_t kDigestLength = 64;

  UserAccess(Model& model, PassServices& services, bool yrk);

  // Connects the log-in buttons, the account rows and the settings-load
  // hooks of the model, and computes every view's rights.
  void bind();

  // Recomputes view n's masks, logged-in flag and log-in marks from its
  // stored log-in and the accounts in force.
  void updateViewRights(int32_t view);
  // The log-in typed for the view becomes its stored log-in; rights follow.
  void storeViewLogin(int32_t view);
  // The same for every view at once (a whole-settings load, right after the
  // accounts' commit): the parameters' views are refreshed once, and only
  // when a view's rights changed.
  void storeViewLogins();
  // Empties the view's typed log-in and its two entries.
  void logoutView(int32_t view);

  // The buttons "Log in", "Log out" and "Apply changes (BE CAREFUL!)".
  void logIn(int32_t view);
  void logOut(int32_t view);
  void applyAccounts(int32_t view);

  // A settings load: edit copies from the stored values, rows listed by the
  // row manager's count; after a whole-settings load the loaded accounts
  // are the accounts in force and every view's log-in is checked again.
  void resetAccountEdits();
  void commitLoadedAccounts();

  // One "/json" request of a remote-control view: logs the view in as the
  // JSON-token user with `token`, or out again when `token` is null. True
  // when the view is logged in afterwards.
  bool tokenLogIn(int32_t view, const char* token);

  // For a check made off the instance lock: the stored password a log-in of
  // `view` is judged by (copied; empty when no active account matches) -
  // the JSON token's with `token`, else the account of `name` (null: the
  // name the view's log-in takes now). `rememberJudged` keeps what a slow
  // check of a pair found, for that view and peer address only, so that the
  // check under the lock (or the next request's, a log-in sent in two) is
  // not hashed again: `judged` gives 1 (right), 0 (wrong) or -1 (not
  // judged there).
  std::string storedPasswordFor(int32_t view, const char* name, bool token);
  void rememberJudged(int32_t view, uint32_t peer, const char* stored, const char* digest,
                      bool right);
  int32_t judged(int32_t view, uint32_t peer, const char* stored, const char* digest);

  bool loggedIn(int32_t view) const;
  // The accounts protect the views (stored protection on).
  bool protectionOn() const;
  // The check marks of the account page's entries (the name, the new
  // password, its repetition of account i): set by the last apply.
  bool entryMark(int32_t account, int32_t entry) const;

 private:
  struct ViewLogin {
    char typedName[kNameLength + 1] = {};
    char typedDigest[kDigestLength + 1] = {};
    char storedName[kNameLength + 1] = {};
    char storedDigest[kDigestLength + 1] = {};
    char loggedInName[kNameLength + 1] = {};
  };

  int32_t accountCount() const { return yrk_ ? 10 : 1; }
  bool listed(int32_t record) const;
  // True when the view's masks or logged-in flag changed.
  bool computeRights(int32_t view);
  void storeTypedLogin(int32_t view);
  bool digestMatches(int32_t view, const char* stored, const char* digest);
  void setViewMarks(int32_t view, bool unknownName, bool wrongPassword);
  void setText(int32_t id, const char* text);
  const char* text(int32_t id) const;
  double value(int32_t id) const;
  void setValue(int32_t id, double v);
  void showLoggedInName(int32_t view);
  // The items' membership of every view, then the visibility pass.
  void refreshViews();
  // The same after only `view`'s masks changed, in the bits `see` (of the
  // visibility mask) and `change` (of the edit mask).
  void refreshView(int32_t view, uint32_t see, uint32_t change);

  // A keyed hash of a pair (and of the view and peer it was judged for,
  // when `view` >= 0): what is remembered of it.
  void pairHash(unsigned char out[32], const char* stored, const char* digest, int32_t view = -1,
                uint32_t peer = 0) const;
  int32_t judgedLocked(int32_t view, uint32_t peer, const char* stored, const char* digest);

  // Per view: the pair its log-in holds (a check of the view's own log-in
  // again is no guess), and the last pairs judged by a slow hash, right
  // and wrong apart (a guesser's wrong ones never push a right one out);
  // sixteen right ones: the remote-control view's token comes from the
  // scripts of several machines, each judged for its own address.
  static constexpr int32_t kJudgedPerView = 16;
  struct Judged {
    unsigned char pair[kJudgedPerView][32];
    bool used[kJudgedPerView];
    int32_t next;
  };
  unsigned char cacheKey_[32] = {};
  unsigned char inPair_[kViewCount][32] = {};
  bool inPairSet_[kViewCount] = {};
  Judged judged_[kViewCount][2] = {};  // [view][right]
  Model& model_;
  PassServices& services_;
  const bool yrk_;
  ViewLogin views_[kViewCount];
  bool listed_[kRecords] = {true};
  bool entryMarks_[kRecords][3] = {};
  // Set once every item's membership was computed from the masks.
  bool viewsWalked_ = false;
};

}  // namespace quillon
