// Hooks of the log-in page.
#include <cstring>

#include "params/tree/tree_rows.h"

namespace quillon {

void treeHook_typedUserName(TreeContext& ctx, TreeItem* item) {
  item->initialText = ctx.services.typedUserName(item->loop[0]);
}

void treeHook_typedPasswordDigest(TreeContext& ctx, TreeItem* item) {
  item->initialText = ctx.services.typedPasswordDigest(item->loop[0]);
}

void treeHook_loggedInName(TreeContext& ctx, TreeItem* item) {
  item->initialText = ctx.services.loggedInName(item->loop[0]);
}

// With a single administrator account the form asks for the password alone:
// the user name is fixed to "Admin" and cannot be edited.
void treeHook_singleAdminAccount(TreeContext& ctx, TreeItem* item) {
  if (ctx.sink.f.yrk) return;
  ctx.sink.applyPost(item->id, TREE_POST_avail, 0, 0, 0, nullptr);
  if (std::strcmp(item->initialText, "Admin") != 0) ctx.sink.setText(item->id, "Admin");
}

namespace {

bool textsDiffer(TreeReader& r, int32_t a, int32_t b, size_t length) {
  return std::strncmp(r.text(a), r.text(b), length) != 0;
}

bool valuesDiffer(TreeReader& r, int32_t a, int32_t b) { return r.value(a) != r.value(b); }

// The area rights of an account, stored items and their edit copies.
const int32_t kRightPairs[][2] = {
    {PARAM_PASSWORD_PROTECTION_MASK_ADMIN_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_ADMIN_0},
    {PARAM_PASSWORD_PROTECTION_MASK_QUICK_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_QUICK_0},
    {PARAM_PASSWORD_PROTECTION_MASK_PROCESSING_0,
     NOSAVEPARAM_PASSWORD_PROTECTION_MASK_PROCESSING_0},
    {PARAM_PASSWORD_PROTECTION_MASK_PRESETS_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_PRESETS_0},
    {PARAM_PASSWORD_PROTECTION_MASK_FM_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_FM_0},
    {PARAM_PASSWORD_PROTECTION_MASK_IO_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_IO_0},
    {PARAM_PASSWORD_PROTECTION_MASK_WEB_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_WEB_0},
    {PARAM_PASSWORD_PROTECTION_MASK_CPU_0, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_CPU_0},
};

bool accountChanged(TreeReader& r, int32_t j) {
  if (r.text(NOSAVEPARAM_PASSWORD_STRING_0 + j)[0] != '\0') return true;
  if (r.text(NOSAVEPARAM_PASSWORD2_STRING_0 + j)[0] != '\0') return true;
  if (valuesDiffer(r, NOSAVEPARAM_PASSWORD_PROTECTIONON_0 + j, PARAM_PASSWORD_PROTECTIONON_0 + j))
    return true;
  if (textsDiffer(r, NOSAVEPARAM_PASSWORD_USERNAME_0 + j, PARAM_PASSWORD_USERNAME_0 + j, 32))
    return true;
  if (!r.f.yrk) return false;
  for (const auto& pair : kRightPairs) {
    if (valuesDiffer(r, pair[0] + j, pair[1] + j)) return true;
  }
  return false;
}

}  // namespace

// Whether any edit copy of the user-account page differs from what is in
// force (also read by the state passes).
bool unsavedAccountChanges(TreeReader& r, int32_t accounts) {
  if (valuesDiffer(r, NOSAVEPARAM_PASSWORD_PROTECTIONON_ANY, PARAM_PASSWORD_PROTECTIONON_ANY))
    return true;
  if (valuesDiffer(r, NOSAVEPARAM_PASSWORD_PROTECTIONON_EXCLUDE_NATIVE,
                   PARAM_PASSWORD_PROTECTIONON_EXCLUDE_NATIVE)) {
    return true;
  }
  if (valuesDiffer(r, NOSAVEPARAM_PASSWORD_JSON_TOKEN_ON, PARAM_PASSWORD_JSON_TOKEN_ON))
    return true;
  // Emptying the edit token alone is no change.
  if (r.text(NOSAVEPARAM_PASSWORD_JSON_TOKEN)[0] != '\0' &&
      textsDiffer(r, NOSAVEPARAM_PASSWORD_JSON_TOKEN, PARAM_PASSWORD_JSON_TOKEN, 64)) {
    return true;
  }
  for (int32_t j = 0; j < accounts; ++j) {
    if (accountChanged(r, j)) return true;
  }
  return false;
}

void treeHook_unsavedAccountChanges(TreeContext& ctx, TreeItem* item) {
  bool changed = unsavedAccountChanges(ctx.sink, ctx.services.userAccountCount());
  ctx.sink.applyPost(item->id, TREE_POST_avail, changed ? 1 : 0, 0, 0, nullptr);
}

}  // namespace quillon
