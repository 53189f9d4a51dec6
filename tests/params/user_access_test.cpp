#include "params/services/user_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "params/instance_model.h"
#include "params/lists/list_manager.h"
#include "params/model/model.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/passes/pass_reads.h"
#include "params/services/device_services.h"
#include "params/tree/param_ids.h"
#include "runtime/common_base.h"
#include "runtime/process_flags.h"

namespace quillon {

namespace {

// Category bits a view gets from an account's rights.
constexpr uint32_t kAdminBit = 1u << 0;
constexpr uint32_t kLoggedInBit = 1u << 1;
constexpr uint32_t kEveryArea = kAdminBit | kLoggedInBit | (1u << 2) | (1u << 3) | (1u << 4) |
                                (1u << 5) | (1u << 6) | (1u << 8) | (1u << 9) | (1u << 10);

class Accounts {
 public:
  explicit Accounts(bool yrk) {
    saved_ = yrkMode;
    yrkMode = yrk ? 1 : 0;
    instance_ = createInstanceModel(&base_, 0);
  }
  ~Accounts() {
    destroyInstanceModel(instance_);
    yrkMode = saved_;
  }

  Model& model() { return *instance_.model; }
  UserAccess& access() { return *instance_.access; }

  // Typing into a text entry of a view (a password entry stores the digest
  // of its user name and the typed text).
  void type(int32_t id, int32_t view, const char* text) {
    auto* s = dynamic_cast<PString*>(model().getParam(id));
    ASSERT_NE(s, nullptr) << id;
    s->setFromText(view, text, false);
  }
  void set(int32_t id, int32_t value) {
    Parameter* p = model().getParam(id);
    ASSERT_NE(p, nullptr) << id;
    if (auto* b = dynamic_cast<PBool*>(p)) b->setValue(static_cast<uint8_t>(value));
    if (auto* e = dynamic_cast<ValuedParameter<int32_t>*>(p)) e->setValue(value);
  }
  double value(int32_t id) {
    Parameter* p = model().getParam(id);
    if (auto* b = dynamic_cast<PBool*>(p)) return b->live;
    if (auto* e = dynamic_cast<ValuedParameter<int32_t>*>(p)) return e->live;
    return -1;
  }
  std::string text(int32_t id) {
    auto* t = dynamic_cast<TextParameter*>(model().getParam(id));
    return t != nullptr ? t->live : "<none>";
  }
  // Presses a button of the log-in pages through its bound action.
  void press(int32_t id, int32_t view) {
    auto* b = dynamic_cast<PButton*>(model().getParam(id));
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->action.function, nullptr) << "button " << id << " has no action";
    b->action.function(b->action.context, view);
  }
  void logIn(int32_t view, const char* password) {
    type(NOSAVEPARAM_PASSWORD2_0 + view, view, password);
    press(NOSAVEPARAM_PASSWORD_LOGIN2_0 + view, view);
  }
  double mark(PassState which, int32_t view) { return instance_.devices->state(which, view); }

 private:
  uint8_t saved_;
  CommonBase base_;
  InstanceModel instance_;
};

// The first administrator password: typed twice and on the log-in entry,
// with the protection switch, applied with one press from a web view.
void protectWithAdminPassword(Accounts& a, int32_t view, const char* password) {
  a.set(NOSAVEPARAM_PASSWORD_PROTECTIONON_ANY, 1);
  a.type(NOSAVEPARAM_PASSWORD_STRING_0, view, password);
  a.type(NOSAVEPARAM_PASSWORD2_STRING_0, view, password);
  a.type(NOSAVEPARAM_PASSWORD2_0 + view, view, password);
  a.press(NOSAVEPARAM_PASSWORD_ACTIVATE, view);
}

// With YRK, a second account row: "alice" with password "wonder", her
// rights still to be set; the administrator keeps the name "Admin".
void addAlice(Accounts& a) {
  auto* rows = dynamic_cast<PListManager*>(a.model().getParam(PARAM_LISTMANAGER_Login));
  ASSERT_NE(rows, nullptr);
  rows->setValue(2);
  a.access().resetAccountEdits();
  a.type(NOSAVEPARAM_PASSWORD_USERNAME_0, 1, "Admin");
  a.type(NOSAVEPARAM_USERNAME2_0 + 1, 1, "Admin");
  a.set(NOSAVEPARAM_PASSWORD_PROTECTIONON_1, 1);
  a.type(NOSAVEPARAM_PASSWORD_USERNAME_1, 1, "alice");
  a.type(NOSAVEPARAM_PASSWORD_STRING_1, 1, "wonder");
  a.type(NOSAVEPARAM_PASSWORD2_STRING_1, 1, "wonder");
}

TEST(UserAccess, AdministratorPasswordProtectsEveryOtherView) {
  Accounts a(false);
  Model& m = a.model();
  for (int32_t v = 0; v < kViewCount; ++v) {
    EXPECT_TRUE(a.access().loggedIn(v)) << v;
    EXPECT_EQ(m.viewEditMask[v], 0xFFFFFFFFu) << v;
  }

  protectWithAdminPassword(a, 1, "s3cret");
  EXPECT_EQ(a.value(PARAM_PASSWORD_PROTECTIONON_ANY), 1);
  // The password in force is a salted hash, the typed entries are emptied.
  const std::string stored = a.text(PARAM_PASSWORD_STRING_0);
  EXPECT_EQ(stored.rfind("$argon2", 0), 0u) << stored;
  EXPECT_EQ(a.text(NOSAVEPARAM_PASSWORD_STRING_0), "");
  EXPECT_EQ(a.text(NOSAVEPARAM_PASSWORD2_STRING_0), "");
  EXPECT_EQ(a.text(NOSAVEPARAM_PASSWORD2_0 + 1), "");

  // The pressing view is logged in as the administrator; the others,
  // the local window included, see only their log-in forms.
  EXPECT_TRUE(a.access().loggedIn(1));
  EXPECT_EQ(m.viewVisibilityMask[1], kEveryArea);
  EXPECT_EQ(m.viewEditMask[1], kEveryArea);
  EXPECT_EQ(a.text(NOPARAM_LoggedInAs_0 + 1), "Admin");
  for (int32_t v : {0, 2, 10}) {
    EXPECT_FALSE(a.access().loggedIn(v)) << v;
    EXPECT_EQ(m.viewVisibilityMask[v], kLoggedInBit) << v;
    EXPECT_EQ(m.viewEditMask[v], kLoggedInBit) << v;
  }
  Parameter* adminOnly = m.getParam(PARAM_PASSWORD_PROTECTIONON_ANY);
  EXPECT_TRUE(adminOnly->visible.test(1));
  EXPECT_FALSE(adminOnly->visible.test(2));
  EXPECT_TRUE(m.getParam(NOSAVEPARAM_PASSWORD2_0 + 2)->visible.test(2));

  // A wrong password marks the entry and leaves the view out.
  a.logIn(2, "guess");
  EXPECT_FALSE(a.access().loggedIn(2));
  EXPECT_EQ(a.mark(PassState::PasswordError, 2), 1);
  EXPECT_EQ(m.viewEditMask[2], kLoggedInBit);
  // The right one lets it in with the administrator's rights.
  a.logIn(2, "s3cret");
  EXPECT_TRUE(a.access().loggedIn(2));
  EXPECT_EQ(a.mark(PassState::PasswordError, 2), 0);
  EXPECT_EQ(m.viewEditMask[2], kEveryArea);
  EXPECT_TRUE(adminOnly->visible.test(2));
  // Logging out empties the entries and takes the rights away.
  a.press(NOSAVEPARAM_PASSWORD_LOGOUT2_0 + 2, 2);
  EXPECT_FALSE(a.access().loggedIn(2));
  EXPECT_EQ(a.text(NOSAVEPARAM_PASSWORD2_0 + 2), "");
  EXPECT_EQ(a.text(NOPARAM_LoggedInAs_0 + 2), "");
  EXPECT_FALSE(adminOnly->visible.test(2));

  // Switching protection off again empties the stored password and opens
  // every view.
  a.set(NOSAVEPARAM_PASSWORD_PROTECTIONON_ANY, 0);
  a.type(NOSAVEPARAM_PASSWORD2_0 + 1, 1, "s3cret");
  a.press(NOSAVEPARAM_PASSWORD_ACTIVATE, 1);
  EXPECT_EQ(a.value(PARAM_PASSWORD_PROTECTIONON_ANY), 0);
  EXPECT_EQ(a.text(PARAM_PASSWORD_STRING_0), "");
  for (int32_t v = 0; v < kViewCount; ++v) EXPECT_EQ(m.viewEditMask[v], 0xFFFFFFFFu) << v;
}

TEST(UserAccess, ApplyWithAWrongPasswordChangesNothing) {
  Accounts a(false);
  protectWithAdminPassword(a, 1, "s3cret");
  const std::string stored = a.text(PARAM_PASSWORD_STRING_0);
  // Another view tries to switch protection off with a wrong password.
  a.set(NOSAVEPARAM_PASSWORD_PROTECTIONON_ANY, 0);
  a.type(NOSAVEPARAM_PASSWORD2_0 + 3, 3, "guess");
  a.press(NOSAVEPARAM_PASSWORD_ACTIVATE, 3);
  EXPECT_EQ(a.value(PARAM_PASSWORD_PROTECTIONON_ANY), 1);
  EXPECT_EQ(a.text(PARAM_PASSWORD_STRING_0), stored);
  EXPECT_EQ(a.mark(PassState::PasswordError, 3), 1);
  EXPECT_FALSE(a.access().loggedIn(3));
  EXPECT_TRUE(a.access().loggedIn(1));
}

// The JSON token logs the remote-control view in for one request; it is
// kept as a salted hash.
TEST(UserAccess, TokenOpensTheRemoteControlViewPerRequest) {
  Accounts a(false);
  a.set(NOSAVEPARAM_PASSWORD_JSON_TOKEN_ON, 1);
  a.type(NOSAVEPARAM_PASSWORD_JSON_TOKEN, 1, "tok-123");
  protectWithAdminPassword(a, 1, "s3cret");
  EXPECT_EQ(a.value(PARAM_PASSWORD_JSON_TOKEN_ON), 1);
  const std::string stored = a.text(PARAM_PASSWORD_JSON_TOKEN);
  EXPECT_EQ(stored.rfind("$argon2", 0), 0u) << stored;
  EXPECT_EQ(a.text(NOSAVEPARAM_PASSWORD_JSON_TOKEN), "");

  Model& m = a.model();
  EXPECT_FALSE(a.access().loggedIn(10));
  EXPECT_TRUE(a.access().tokenLogIn(10, "tok-123"));
  EXPECT_EQ(m.viewEditMask[10], kEveryArea);
  EXPECT_FALSE(a.access().tokenLogIn(10, nullptr));
  EXPECT_EQ(m.viewEditMask[10], kLoggedInBit);
  EXPECT_FALSE(a.access().tokenLogIn(10, "tok-124"));
  EXPECT_EQ(a.mark(PassState::PasswordError, 10), 1);
  // The token user is no account a view can log in with by name.
  EXPECT_FALSE(a.access().tokenLogIn(10, stored.c_str()));
}

// With YRK, ten accounts with rights per area: a user with processing
// rights sees the processing pages, not the administration, and cannot
// change the accounts.
TEST(UserAccess, AccountRightsBecomeTheViewsMasks) {
  Accounts a(true);
  Model& m = a.model();
  addAlice(a);
  const int32_t hide = 0, view = 1, modify = 3;
  const struct {
    int32_t id, right;
  } rights[] = {
      {NOSAVEPARAM_PASSWORD_PROTECTION_MASK_ADMIN_1, hide},
      {NOSAVEPARAM_PASSWORD_PROTECTION_MASK_QUICK_1, hide},
      {NOSAVEPARAM_PASSWORD_PROTECTION_MASK_PROCESSING_1, modify},
      {NOSAVEPARAM_PASSWORD_PROTECTION_MASK_PRESETS_1, hide},
      {NOSAVEPARAM_PASSWORD_PROTECTION_MASK_FM_1, view},
      {NOSAVEPARAM_PASSWORD_PROTECTION_MASK_IO_1, hide},
      {NOSAVEPARAM_PASSWORD_PROTECTION_MASK_WEB_1, hide},
      {NOSAVEPARAM_PASSWORD_PROTECTION_MASK_CPU_1, hide},
  };
  for (const auto& r : rights) a.set(r.id, r.right);
  protectWithAdminPassword(a, 1, "s3cret");
  ASSERT_EQ(a.value(PARAM_PASSWORD_PROTECTIONON_ANY), 1);
  EXPECT_EQ(a.text(PARAM_PASSWORD_USERNAME_1), "alice");
  EXPECT_EQ(a.value(PARAM_PASSWORD_PROTECTION_MASK_PROCESSING_1), modify);

  a.type(NOSAVEPARAM_USERNAME2_0 + 3, 3, "alice");
  a.logIn(3, "wonder");
  ASSERT_TRUE(a.access().loggedIn(3));
  EXPECT_EQ(a.text(NOPARAM_LoggedInAs_0 + 3), "alice");
  const uint32_t processing = (1u << 2) | (1u << 3);
  const uint32_t fm = 1u << 4;
  const uint32_t any = 1u << 10;
  EXPECT_EQ(m.viewVisibilityMask[3], kLoggedInBit | processing | fm | any);
  EXPECT_EQ(m.viewEditMask[3], kLoggedInBit | processing | any);
  EXPECT_FALSE(m.getParam(PARAM_PASSWORD_PROTECTIONON_ANY)->visible.test(3));

  // An unknown name is marked as such.
  a.type(NOSAVEPARAM_USERNAME2_0 + 4, 4, "mallory");
  a.logIn(4, "wonder");
  EXPECT_FALSE(a.access().loggedIn(4));
  EXPECT_EQ(a.mark(PassState::UserNameError, 4), 1);

  // Alice may not switch protection off: the rights notice, nothing applied.
  a.set(NOSAVEPARAM_PASSWORD_PROTECTIONON_ANY, 0);
  a.type(NOSAVEPARAM_PASSWORD2_0 + 3, 3, "wonder");
  a.press(NOSAVEPARAM_PASSWORD_ACTIVATE, 3);
  EXPECT_EQ(a.value(PARAM_PASSWORD_PROTECTIONON_ANY), 1);
  EXPECT_TRUE(m.getParam(NOSAVEPARAM_RIGHTS_ISSUE_0 + 3)->available);
}

// A log-in or log-out walks only the items whose category bits moved in
// that view's masks: every item's membership and edit right in every view
// must still be what a walk over all items and views gives. Alice sees FM
// without changing it, so the two masks move by different bits.
TEST(UserAccess, OneViewsLogInLeavesEveryItemAsAWholeWalkWould) {
  Accounts a(true);
  Model& m = a.model();
  addAlice(a);
  a.set(NOSAVEPARAM_PASSWORD_PROTECTION_MASK_ADMIN_1, 0);
  a.set(NOSAVEPARAM_PASSWORD_PROTECTION_MASK_QUICK_1, 0);
  a.set(NOSAVEPARAM_PASSWORD_PROTECTION_MASK_PROCESSING_1, 3);
  a.set(NOSAVEPARAM_PASSWORD_PROTECTION_MASK_FM_1, 1);
  protectWithAdminPassword(a, 1, "s3cret");
  ASSERT_EQ(a.value(PARAM_PASSWORD_PROTECTIONON_ANY), 1);

  const struct {
    const char* step;
    int32_t view;
    const char* user;  // null: log out
    const char* password;
    bool in;
  } steps[] = {
      {"alice in", 3, "alice", "wonder", true},
      {"admin in", 4, "Admin", "s3cret", true},
      {"alice out", 3, nullptr, nullptr, false},
      {"admin where alice was", 3, "Admin", "s3cret", true},
      {"alice where admin was", 3, "alice", "wonder", true},
      {"alice again", 3, "alice", "wonder", true},
      {"admin out", 4, nullptr, nullptr, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    if (step.user == nullptr) {
      a.press(NOSAVEPARAM_PASSWORD_LOGOUT2_0 + step.view, step.view);
    } else {
      a.type(NOSAVEPARAM_USERNAME2_0 + step.view, step.view, step.user);
      a.logIn(step.view, step.password);
    }
    ASSERT_EQ(a.access().loggedIn(step.view), step.in);
    std::vector<uint8_t> seen;
    for (int32_t i = 0; i < m.count(); ++i) {
      for (int32_t v = 0; v < kViewCount; ++v) {
        seen.push_back(m.at(i)->visible.test(v) ? 1 : 0);
        seen.push_back(m.at(i)->editableInView(v) ? 1 : 0);
      }
    }
    size_t k = 0;
    int32_t wrong = 0;
    for (int32_t i = 0; i < m.count(); ++i) {
      m.at(i)->updateViewMembership();
      for (int32_t v = 0; v < kViewCount; ++v) {
        const bool visible = m.at(i)->visible.test(v);
        const bool editable = m.at(i)->editableInView(v);
        const bool same = seen[k] == visible && seen[k + 1] == editable;
        k += 2;
        if (!same) {
          if (++wrong <= 5) ADD_FAILURE() << "item " << m.at(i)->id << " view " << v;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace

}  // namespace quillon
