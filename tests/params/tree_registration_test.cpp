/*
 * Registers the complete settings tree into a recording sink and checks the result: the numbering,
 * what each edition and instance leaves out, and the stored names, flags and operations of chosen
 * items. Tests of the tree make their own run, so nothing carries over from one to another.
 * Positions come from looking up an id's first registration, which relies on two rules tested
 * here: indexes have no gaps and no id is registered twice. Where the outcome depends on live
 * values, a test derives its own recorder and overrides the reads before registering.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "params/tree/choice_lists.h"
#include "params/tree/id_names.h"
#include "tree_recorder.h"

namespace quillon {

namespace {

// Registration is complete once the constructor returns. Tests that need their own recorder or
// services cannot use this type and repeat its three steps by hand.
struct Registered {
  explicit Registered(const TreeFlags& flags) : recorder(flags) {
    TreeContext ctx{recorder, services};
    registerTree(ctx);
    // Copied out because the context ends with the constructor; the index gaps test compares it
    // with the number of items.
    index = ctx.index;
  }
  TreeServices services;
  TreeRecorder recorder;
  int32_t index = 0;
};

// Relies on the defaults of TreeFlags: the tests below expect them to mean the standard edition,
// main instance, low latency on and native off. Changing a default there changes what these runs
// register.
TreeFlags mainStandard() { return TreeFlags{}; }

// Differs from the default in one flag, so any shift of an index between the two runs comes from
// the instance alone.
TreeFlags secondInstance() {
  TreeFlags f;
  f.mainInstance = false;
  return f;
}

// Items registered between two ids of one run (first registrations).
int32_t between(const TreeRecorder& r, int32_t from, int32_t to) {
  // Counts from the first id up to, but not including, the second; callers add 1 to include it. An
  // id that is not registered enters as -1, so the result is then wrong rather than reported, and
  // the comparison in the caller has to catch it.
  return r.indexOf(to) - r.indexOf(from);
}

// Other tests use the result of indexOf as a subscript into the items, which is right only while
// index and position agree.
TEST(TreeRegistration, IndexesFollowTheOrderWithoutGaps) {
  for (const Edition& e : allEditions()) {
    Registered run(e.flags);
    const auto& items = run.recorder.items;
    // After registration the context's index is the next free one, so it must equal the number of
    // items recorded.
    ASSERT_EQ(static_cast<int32_t>(items.size()), run.index) << e.name;
    // Stops at the first mismatch, because one skipped or repeated index would put all later items
    // out of step as well.
    for (size_t k = 0; k < items.size(); ++k) ASSERT_EQ(items[k].index, static_cast<int32_t>(k));
  }
}

// Fixed positions are used on purpose: an item inserted anywhere in the first fifteen shows up
// here.
TEST(TreeRegistration, GlobalPageStartsTheOrder) {
  Registered run(mainStandard());
  const auto& items = run.recorder.items;
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0].id, ID_SUBLEVEL_QLX);
  EXPECT_EQ(items[0].maskA, 2u);
  EXPECT_EQ(items[1].id, ID_GLOBAL_OVERVIEW);
  EXPECT_EQ(items[1].maskA, 1024u);
  EXPECT_EQ(items[2].id, NOSAVEPARAM_SETTINGS_SEARCH_0);
  // The search items form a family of twelve: offset 0 stands at position 2, so offset 11 stands
  // at 2 + 11 = 13 and the window position follows at 14.
  EXPECT_EQ(items[13].id, NOSAVEPARAM_SETTINGS_SEARCH_11);
  EXPECT_EQ(items[2].key, "");
  EXPECT_EQ(items[2].section, "Quillon Configuration");
  EXPECT_FALSE(items[2].saved);
  EXPECT_EQ(items[14].id, PARAM_MainWindowPos_X);
  EXPECT_EQ(items[14].key, "GlobWPX");
}

// A second instance has no slider, close and close-to-tray items: every
// later item moves down by one, two or three.
TEST(TreeRegistration, SecondInstanceLeavesOutMainInstanceItems) {
  Registered first(mainStandard());
  Registered second(secondInstance());
  // Each id must be present in one run and absent in the other; checking absence alone would also
  // pass for an item nobody registers.
  for (int32_t id : {PARAM_RequireActivateSliders, PARAM_close_dontshow, PARAM_close_or_tray}) {
    EXPECT_GE(first.recorder.indexOf(id), 0) << paramIdName(id);
    EXPECT_EQ(second.recorder.indexOf(id), -1) << paramIdName(id);
  }
  // Only one of the three left-out items comes before this one, so it moves by one place.
  EXPECT_EQ(second.recorder.indexOf(PARAM_NavMenu_Hidden),
            first.recorder.indexOf(PARAM_NavMenu_Hidden) - 1);
  // By here all three have been left out, so the shift has reached its full size.
  EXPECT_EQ(second.recorder.indexOf(PARAM_warning_legacyclipper_dontshow),
            first.recorder.indexOf(PARAM_warning_legacyclipper_dontshow) - 3);
  // 88 items of the global page itself and the 17 of the single-account page.
  EXPECT_EQ(between(first.recorder, ID_SUBLEVEL_QLX, PARAM_preset_not_loaded_dontshow) + 1,
            88 + 17);
  // The global page loses its three items, 88 - 3 = 85, while the single-account page keeps its
  // 17.
  EXPECT_EQ(between(second.recorder, ID_SUBLEVEL_QLX, PARAM_preset_not_loaded_dontshow) + 1,
            85 + 17);
}

TEST(TreeRegistration, ActivePresetRecordsAreHiddenAndLoadedOnlyWithTheWholeFile) {
  Registered run(mainStandard());
  const auto& items = run.recorder.items;
  const RecordedItem& name = items[run.recorder.indexOf(ID_PRESETBREVIK_ACTIVE_PROCESSING)];
  EXPECT_EQ(name.section, "Preset info");
  EXPECT_EQ(name.maskA, 64u);
  // The whole list is compared, so an added, dropped or reordered operation fails. The hash below
  // has neither the save nor the take11 operation.
  EXPECT_EQ(name.post, (std::vector<uint8_t>{TREE_POST_hide, TREE_POST_loadAlways, TREE_POST_save,
                                             TREE_POST_loadFull, TREE_POST_take11}));
  const RecordedItem& hash = items[run.recorder.indexOf(ID_PRESETBREVIK_ACTIVE_VOXIL_H)];
  EXPECT_EQ(hash.post,
            (std::vector<uint8_t>{TREE_POST_hide, TREE_POST_loadAlways, TREE_POST_loadFull}));
  EXPECT_EQ(items[run.recorder.indexOf(ID_Hide_WarningsQuestions)].section,
            "Quillon Configuration");
}

// Without a parent window the size items are made unavailable; with one
// they are available.
TEST(TreeRegistration, SizeItemsFollowTheParentWindow) {
  // Overrides the one answer this test varies; everything else comes from the base services.
  struct Embedded : TreeServices {
    bool hasParentWindow() override { return true; }
  };
  for (bool embedded : {false, true}) {
    TreeRecorder recorder(mainStandard());
    Embedded withParent;
    TreeServices without;
    // Both arms name objects of the base type, so the context gets the chosen object itself and
    // calls still reach the override.
    TreeContext ctx{recorder, embedded ? static_cast<TreeServices&>(withParent) : without};
    registerTree(ctx);
    const RecordedItem& width = recorder.items[recorder.indexOf(PARAM_MainWindowPos_WIDTH)];
    ASSERT_FALSE(width.post.empty());
    // The avail operation is the first one in both cases, and the item stays saved with or without
    // a parent window.
    EXPECT_EQ(width.post[0], TREE_POST_avail);
    EXPECT_TRUE(width.saved);
  }
}

// Saved items are found by (section, entry): two of them under one pair
// would overwrite each other in the file.
TEST(TreeRegistration, SavedItemsHaveUniqueSectionAndEntry) {
  for (const Edition& e : allEditions()) {
    Registered run(e.flags);
    // Fresh for each edition, because the same pairs rightly turn up again in the next run.
    std::set<std::pair<std::string, std::string>> seen;
    for (const RecordedItem& item : run.recorder.items) {
      // Only saved items are looked up in a file, so display and edit items may share a pair or
      // leave it empty.
      if (!item.saved) continue;
      EXPECT_TRUE(seen.insert({item.section, item.entry}).second)
          << e.name << ": " << item.section << " / " << item.entry << " (" << paramIdName(item.id)
          << ")";
    }
  }
}

// Numbered families are the ones to watch: a prefix of four letters leaves room for four digits or
// blanks, as in "GlPS  11".
TEST(TreeRegistration, KeysFitEightCharacters) {
  Registered run(mainStandard());
  for (const RecordedItem& item : run.recorder.items)
    EXPECT_LE(item.key.size(), 8u) << paramIdName(item.id);
}

// The calls under test carry no id, so the recorder notes the count passed in, or the number of
// items present at the moment of the call.
TEST(TreeRegistration, FrameSetsTheWholeFileCountTwiceAndTranslatesTwice) {
  Registered run(mainStandard());
  const TreeRecorder& r = run.recorder;
  // Both sizes are asserted first, as the checks below read elements 0 and 1.
  ASSERT_EQ(r.wholeFileCount.size(), 2u);
  ASSERT_EQ(r.translations.size(), 2u);
  // The count in force is the index of the audio/FM end marker.
  EXPECT_EQ(r.wholeFileCount[1], r.indexOf(ID_BEGIN_AUDIOFM_END));
  // The first call comes with the processing end marker and is then replaced by the second. An
  // index equals the number of items ahead of it, so a count taken this way leaves out the marker
  // itself.
  EXPECT_EQ(r.wholeFileCount[0], r.indexOf(ID_BEGIN_PROCESSING_END));
  // The end markers stand in adjacent pairs, with the inner scope closed before the outer one.
  EXPECT_EQ(r.indexOf(ID_BEGIN_AUDIO_END), r.indexOf(ID_BEGIN_PROCESSING_END) + 1);
  EXPECT_EQ(r.indexOf(ID_BEGIN_ALLSETTINGS_END), r.indexOf(ID_BEGIN_AUDIOFM_END) + 1);
  // A recorded size one above the marker's index means the call came directly after the marker was
  // added, before any other item.
  EXPECT_EQ(r.translations[0], r.indexOf(ID_BEGIN_AUDIO_END) + 1);
  EXPECT_EQ(r.translations[1], r.indexOf(ID_BEGIN_ALLSETTINGS_END) + 1);
  EXPECT_EQ(r.items[r.indexOf(ID_BEGIN_AUDIOFM_END)].name, "---AUDIO/FM END---");
  EXPECT_EQ(r.items[r.indexOf(ID_BEGIN_AUDIOFM_END)].maskB, 2u);
}

// The first loop counter is 1, yet the text prints 0: the number comes from the expression given
// in the text, not straight from the counter.
TEST(TreeText, PatternsPrintFamilyMembers) {
  const int32_t loop[kTreeMaxLoops] = {1, 0, 0};
  char out[64];
  printTreeText(TreeText{"Slope to %d", "i", {-1, -1}}, loop, out, sizeof out);
  EXPECT_STREQ(out, "Slope to 0");  // expression -1 reads 0
  // With no argument kinds given, the text is copied as it stands. Were it used as a format, the
  // "% p" in it would be read as a conversion.
  printTreeText(TreeText{"100 % plain", "", {-1, -1}}, loop, out, sizeof out);
  EXPECT_STREQ(out, "100 % plain");
}

// Index -1 has a text of its own, so an item without a real section can still be recorded.
TEST(TreeText, SectionTextOfTheStartPair) {
  EXPECT_STREQ(treeSectionText(-1), "FAKE DUMMY");
  EXPECT_STREQ(treeSectionText(22), "Lossy compression output optimization");
}

}  // namespace

namespace {

TEST(TreeSystemPages, SchedulerOnlyInTheStandardEdition) {
  for (const Edition& e : allEditions()) {
    Registered run(e.flags);
    // Compared as a truth value in both directions: the items must exist in the standard edition
    // and must be missing in the others. The ids cover the page, single items and numbered
    // families.
    bool expected = e.flags.standard;
    for (int32_t id : {ID_SUBLEVEL_GLOBAL_SCHEDULER, NOSAVEPARAM_PollQlsFileEnabled,
                       PARAM_LISTMANAGER_TIMESCHEDULE, NOSAVEPARAM_PollQlsTimeScheduleTime_0,
                       NOSAVEPARAM_PollQlsTimeSchedule_Active_11}) {
      EXPECT_EQ(run.recorder.indexOf(id) >= 0, expected) << e.name << " " << paramIdName(id);
    }
  }
}

TEST(TreeSystemPages, SchedulerKeysAreRightAligned) {
  Registered run(mainStandard());
  const auto& items = run.recorder.items;
  // The number is padded with blanks to four places, so 0 and 11 both give a key of eight
  // characters.
  EXPECT_EQ(items[run.recorder.indexOf(NOSAVEPARAM_PollQlsTimeScheduleTime_0)].key, "GlPS   0");
  EXPECT_EQ(items[run.recorder.indexOf(NOSAVEPARAM_PollQlsTimeScheduleTime_0 + 11)].key,
            "GlPS  11");
  // The entry carries the offset itself, counted from 0, unlike families elsewhere whose entries
  // count from 1.
  EXPECT_EQ(items[run.recorder.indexOf(NOSAVEPARAM_PollQlsTimeScheduleFile_0 + 11)].entry,
            "Schedule file 11");
  EXPECT_EQ(items[run.recorder.indexOf(NOSAVEPARAM_PollQlsTimeScheduleTime_0)].section,
            "Quillon Dynamic Settings");
  // Each row registers four items in a row.
  EXPECT_EQ(between(run.recorder, NOSAVEPARAM_PollQlsTimeScheduleTime_0,
                    NOSAVEPARAM_PollQlsTimeScheduleTime_0 + 1),
            4);
}

// Two flags differ between the runs. The item counts show the low latency groups, the caption
// shows the transmitter outputs.
TEST(TreeSystemPages, LowLatencyGroupsAndTransmitterCaption) {
  TreeFlags withoutLowLatency;
  withoutLowLatency.lowLatency = false;
  withoutLowLatency.transmitterOutputs = false;
  Registered without(withoutLowLatency);
  Registered with(mainStandard());
  EXPECT_EQ(without.recorder.indexOf(ID_OPEN_QLX_IO_LATENCY_LQLL), -1);
  // A distance of 1 means that the two groups are neighbours; in the default run three more items
  // stand between them.
  EXPECT_EQ(between(without.recorder, ID_OPEN_UI_DRAW_SETTINGS, ID_OPEN_QLX_IO_LATENCY), 1);
  EXPECT_EQ(between(with.recorder, ID_OPEN_UI_DRAW_SETTINGS, ID_OPEN_QLX_IO_LATENCY), 4);
  EXPECT_EQ(with.recorder.items[with.recorder.indexOf(ID_OPEN_QLX_IO_LATENCY_FMNORMAL)].name,
            "FM / HD");
  EXPECT_EQ(without.recorder.items[without.recorder.indexOf(ID_OPEN_QLX_IO_LATENCY_FMNORMAL)].name,
            "Audio");
}

TEST(TreeSystemPages, AllSettingsScopeOpensTheSystemPages) {
  Registered run(mainStandard());
  const TreeRecorder& r = run.recorder;
  // No item may slip in between the last one of the account page and the marker that opens the
  // scope.
  EXPECT_EQ(r.indexOf(ID_BEGIN_ALLSETTINGS_START), r.indexOf(PARAM_preset_not_loaded_dontshow) + 1);
  EXPECT_EQ(r.items[r.indexOf(PARAM_HACK_LowLatencyDualProcessingHack)].section,
            "Quillon Configuration");
  EXPECT_FALSE(r.items[r.indexOf(PARAM_HACK_LowLatencyDualProcessingHack)].saved);
}

}  // namespace

namespace {

TEST(TreeLoginPage, RegistersTheSameItemCountInEveryEdition) {
  for (const Edition& e : allEditions()) {
    Registered run(e.flags);
    // 3 + 12 x 10 + 4 + 2 items, from the first notice to the apply button.
    EXPECT_EQ(between(run.recorder, ID_OPEN_ACCOUNT, NOSAVEPARAM_PASSWORD_ACTIVATE) + 1, 129)
        << e.name;
    EXPECT_EQ(run.recorder.items[run.recorder.indexOf(ID_OPEN_ACCOUNT)].section, "User rights");
  }
}

// Offset 3 is an arbitrary member of the family; name and password must be linked at equal
// offsets.
TEST(TreeLoginPage, SingleAccountFixesTheUserNameAndLinksThePassword) {
  TreeFlags yrk;
  // Low latency keeps its default here, which differs from the shared YRK flags but does not
  // matter for the texts compared.
  yrk.yrk = true;
  yrk.standard = false;
  Registered standard(mainStandard());
  Registered accounts(yrk);
  const RecordedItem& name =
      standard.recorder.items[standard.recorder.indexOf(NOSAVEPARAM_USERNAME2_0 + 3)];
  // The text reaches the recorder through setText, which writes to the item added last. It
  // therefore has to be set before the next item is registered.
  EXPECT_EQ(name.text, "Admin");
  EXPECT_EQ(accounts.recorder.items[accounts.recorder.indexOf(NOSAVEPARAM_USERNAME2_0 + 3)].text,
            "");
  const RecordedItem& password =
      standard.recorder.items[standard.recorder.indexOf(NOSAVEPARAM_PASSWORD2_0 + 3)];
  // The partner is the id passed with the partner operation; an item without one keeps -1.
  EXPECT_EQ(password.partner, NOSAVEPARAM_USERNAME2_0 + 3);
  EXPECT_FALSE(password.saved);
  EXPECT_EQ(standard.recorder.items[standard.recorder.indexOf(ID_SUBLEVEL_PASSWORD_LOGIN)].name,
            "Password protection");
  EXPECT_EQ(accounts.recorder.items[accounts.recorder.indexOf(ID_SUBLEVEL_PASSWORD_LOGIN)].name,
            "User accounts");
}

// Protection on, view 3 logged in: view 3 gets its log-out form, view 4 its
// log-in form.
TEST(TreeLoginPage, FormsFollowProtectionAndLogIns) {
  // Answers the tree's questions with fixed values while it is being built, since the availability
  // of the forms is worked out during registration.
  struct Reader : TreeRecorder {
    using TreeRecorder::TreeRecorder;
    // The setting in force and its edit copy both read as on; every other value is 0.
    double value(int32_t id) override {
      return id == PARAM_PASSWORD_PROTECTIONON_ANY || id == NOSAVEPARAM_PASSWORD_PROTECTIONON_ANY
                 ? 1
                 : 0;
    }
    double enabled(int32_t) override { return 1; }
    double loggedIn(int32_t view) override { return view == 3 ? 1 : 0; }
    void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref,
                   const char* text) override {
      // The base class still has to record the operation, otherwise the items would lose their
      // operations and partners.
      TreeRecorder::applyPost(id, op, a, b, ref, text);
      // Keeps the value per id, which the base recorder does not: it holds only the last one seen.
      // A later avail operation on the same id replaces the earlier one.
      if (op == TREE_POST_avail) available[id] = a != 0;
    }
    std::map<int32_t, bool> available;
  };
  Reader r(mainStandard());
  TreeServices services;
  TreeContext ctx{r, services};
  registerTree(ctx);
  EXPECT_TRUE(r.available[ID_OPEN_ACCOUNT]);
  EXPECT_FALSE(r.available[ID_OPEN_PASSWORD_INFO]);
  // The two forms of a view exclude each other: for view 3 log-out is available and log-in is not,
  // and for view 4 it is the other way round.
  EXPECT_TRUE(r.available[NOSAVEPARAM_PASSWORD_LOGOUT2_0 + 3]);
  EXPECT_FALSE(r.available[NOSAVEPARAM_PASSWORD_LOGIN2_0 + 3]);
  EXPECT_TRUE(r.available[NOSAVEPARAM_PASSWORD_LOGIN2_0 + 4]);
  EXPECT_FALSE(r.available[NOSAVEPARAM_PASSWORD_LOGOUT2_0 + 4]);
  EXPECT_FALSE(r.available[ID_OPEN_PASSWORD_ACCOUNTS_ACTIVATE]);
}

}  // namespace

namespace {

TEST(TreeUserAccounts, ItemCountsFollowTheAccountCount) {
  Registered single(mainStandard());
  Registered many(yrkEditionFlags());
  // The same 17 items that the global page test adds to its 88.
  EXPECT_EQ(between(single.recorder, ID_OPEN_LOGIN, NOSAVEPARAM_PASSWORD2_STRING_0) + 1, 17);
  EXPECT_EQ(
      between(many.recorder, ID_OPEN_LOGIN, NOSAVEPARAM_PASSWORD_PROTECTION_MASK_CPU_0 + 9) + 1,
      267);
  EXPECT_EQ(single.recorder.items[single.recorder.indexOf(ID_OPEN_LOGIN)].name,
            "Password protection");
  EXPECT_EQ(many.recorder.items[many.recorder.indexOf(ID_OPEN_LOGIN)].name, "User accounts");
}

TEST(TreeUserAccounts, KeysNamesAndSavingOfTheAccounts) {
  Registered run(yrkEditionFlags());
  const auto& items = run.recorder.items;
  // The return type is spelled out so that the lambda hands back a reference into the recorder; a
  // deduced type would copy the whole item on each call.
  auto item = [&](int32_t id) -> const RecordedItem& { return items[run.recorder.indexOf(id)]; };
  // The account number is padded to two places after a six-letter prefix, which gives eight
  // characters for one digit and leaves room for a second.
  EXPECT_EQ(item(PARAM_PASSWORD_PROTECTIONON_0).key, "PASSon 0");
  EXPECT_EQ(item(PARAM_PASSWORD_PROTECTION_MASK_PRESETS_0 + 9).key, "PASSur 9");
  EXPECT_EQ(item(PARAM_PASSWORD_PROTECTION_MASK_PRESETS_JSON).key, "PASSuAJT");
  // Account 0 is the administrator and has its own caption; accounts from 1 on share the plain
  // one.
  EXPECT_EQ(item(PARAM_PASSWORD_STRING_0).name, "Admin Password");
  EXPECT_EQ(item(PARAM_PASSWORD_STRING_0 + 1).name, "Password");
  // The administrator's flag and name stay out of files, its password not.
  EXPECT_FALSE(item(PARAM_PASSWORD_PROTECTIONON_0).saved);
  EXPECT_FALSE(item(PARAM_PASSWORD_USERNAME_0).saved);
  EXPECT_TRUE(item(PARAM_PASSWORD_STRING_0).saved);
  EXPECT_TRUE(item(PARAM_PASSWORD_USERNAME_0 + 1).saved);
  EXPECT_FALSE(item(NOSAVEPARAM_PASSWORD_STRING_0 + 1).saved);
  // Links stay within one set: an edit copy points to the edit copy of the name, an item in force
  // to the name in force, both at the same offset.
  EXPECT_EQ(item(NOSAVEPARAM_PASSWORD2_STRING_0 + 4).partner, NOSAVEPARAM_PASSWORD_USERNAME_0 + 4);
  EXPECT_EQ(item(PARAM_PASSWORD_STRING_0 + 4).partner, PARAM_PASSWORD_USERNAME_0 + 4);
  EXPECT_EQ(item(PARAM_PASSWORD_STRING_0).section, "User rights");
}

// Passwords, their digests and the token are secrets; nothing else here is.
TEST(TreeUserAccounts, SecretsAreMarked) {
  Registered run(yrkEditionFlags());
  std::set<int32_t> secrets;
  for (const RecordedItem& item : run.recorder.items) {
    // Collected over the whole tree first, so that presence and absence can be checked by id.
    if (item.secret) secrets.insert(item.id);
  }
  // Takes in both the items in force and their edit copies, because a password typed but not yet
  // applied is just as secret.
  for (int32_t id : std::initializer_list<int32_t>{
           PARAM_PASSWORD_JSON_TOKEN, NOSAVEPARAM_PASSWORD_JSON_TOKEN, PARAM_PASSWORD_STRING_0 + 3,
           NOSAVEPARAM_PASSWORD_STRING_0, NOSAVEPARAM_PASSWORD2_STRING_0 + 9,
           NOSAVEPARAM_PASSWORD2_0 + 5}) {
    EXPECT_TRUE(secrets.count(id)) << paramIdName(id);
  }
  // User names are shown as they are, in force and on the login page.
  EXPECT_FALSE(secrets.count(PARAM_PASSWORD_USERNAME_0));
  EXPECT_FALSE(secrets.count(NOSAVEPARAM_USERNAME2_0));
}

// What is in force is kept from loads that may not change it; edit copies
// are not saved anyway.
TEST(TreeUserAccounts, AccountsInForceAreGuarded) {
  Registered run(yrkEditionFlags());
  for (const RecordedItem& item : run.recorder.items) {
    // Limits the rule to saved items of the accounts section; unsaved ones are checked by hand
    // below.
    if (item.section != "User rights" || !item.saved) continue;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: a name beginning with "NOSAVEPARAM_" contains "PARAM_" further on but does not match.
    EXPECT_EQ(item.guarded, std::string(paramIdName(item.id)).rfind("PARAM_", 0) == 0)
        << paramIdName(item.id);
  }
  const auto& items = run.recorder.items;
  EXPECT_TRUE(items[run.recorder.indexOf(PARAM_PASSWORD_JSON_TOKEN)].guarded);
  EXPECT_TRUE(items[run.recorder.indexOf(PARAM_PASSWORD_PROTECTION_MASK_CPU_0 + 9)].guarded);
  EXPECT_FALSE(items[run.recorder.indexOf(NOSAVEPARAM_PASSWORD_STRING_0)].guarded);
}

}  // namespace

namespace {

TEST(TreeSkinPage, SizesOnlyInTheMainInstanceAndNativeOnlyWithAWindow) {
  // Three runs separate the two conditions: a second instance, a main instance without native, and
  // a main instance with it.
  TreeFlags second = secondInstance();
  TreeFlags native;
  native.native = true;
  Registered other(second);
  Registered web(mainStandard());
  Registered both(native);
  // The page, two groups, five colours and the block intensity.
  EXPECT_EQ(between(other.recorder, ID_SUBLEVEL_SKINNING, PARAM_SKIN_BLOCKFADE) + 1, 9);
  EXPECT_EQ(other.recorder.indexOf(ID_OPEN_CUSTOMIZATION_FONTS), -1);
  EXPECT_EQ(other.recorder.indexOf(PARAM_FONT_PT_TINY_WEB), -1);
  // The sizes for the native window are left out, while the web sizes checked below stay.
  EXPECT_EQ(web.recorder.indexOf(PARAM_FONT_PT_TINY), -1);
  EXPECT_EQ(web.recorder.indexOf(ID_SUBLEVEL_SIZES_SUPPORTLEGACY), -1);
  EXPECT_GE(web.recorder.indexOf(PARAM_BlocksPerLine_WEB), 0);
  // The nine items from above plus the size items, 9 + 2 + 11 + 7 = 29, when both native and web
  // sizes are registered.
  EXPECT_EQ(between(both.recorder, ID_SUBLEVEL_SKINNING, PARAM_BlocksPerLine_WEB) + 1,
            9 + 2 + 11 + 7);
  const RecordedItem& header = both.recorder.items[both.recorder.indexOf(PARAM_FONT_PT_HEADER_WEB)];
  EXPECT_EQ(header.entry, "Font pt Header (web");
  EXPECT_EQ(header.section, "Skin and sizes");
  EXPECT_EQ(header.maskA, 2u);
  EXPECT_EQ(header.maskB, 1u);
  EXPECT_FALSE(both.recorder.items[both.recorder.indexOf(PARAM_Compact)].saved);
}

}  // namespace

namespace {

TEST(TreeCpuPage, EditionsAndInstancesDecideWhatIsRegistered) {
  TreeFlags vrn;
  vrn.vrn = true;
  vrn.standard = false;
  vrn.lowLatency = false;
  Registered standard(mainStandard());
  Registered other(secondInstance());
  Registered variant(vrn);
  Registered yrk(yrkEditionFlags());
  EXPECT_EQ(variant.recorder.indexOf(PARAM_PROCESS_PRIORITY_RT), -1);
  EXPECT_GE(standard.recorder.indexOf(PARAM_PROCESS_PRIORITY_RT_VALUE), 0);
  // These belong to the process as a whole or its window and are registered by the main instance
  // only; the run of the second instance must lack each of them.
  for (int32_t id :
       {PARAM_Framerate, PARAM_CPU_AFFINITY_INPUT_E, PARAM_CPU_AFFINITY_GUI, PARAM_CPU_MULTIPLE}) {
    EXPECT_EQ(other.recorder.indexOf(id), -1) << paramIdName(id);
    EXPECT_GE(standard.recorder.indexOf(id), 0) << paramIdName(id);
  }
  // Not all affinity items depend on the instance: this one is present in a second instance too.
  EXPECT_GE(other.recorder.indexOf(PARAM_CPU_AFFINITY_COLLECT), 0);
  EXPECT_EQ(yrk.recorder.indexOf(OUTPUT_FM_RF_On), -1);
  // Low latency is off in the YRK flags, so its affinity items are missing; the standard run has
  // them.
  EXPECT_EQ(yrk.recorder.indexOf(PARAM_CPU_AFFINITY_NORM_0_E_NEW_LQLL), -1);
  EXPECT_GE(standard.recorder.indexOf(ID_CPU_ACTUAL_LQLL), 0);
}

TEST(TreeCpuPage, PerThreadFamiliesRegisterThreadByThread) {
  Registered run(mainStandard());
  const TreeRecorder& r = run.recorder;
  // All four items of thread 0 come before those of thread 1, as in the scheduler rows.
  EXPECT_EQ(between(r, PARAM_CPU_AFFINITY_NORM_1_E_NEW_0, PARAM_CPU_AFFINITY_NORM_1_E_NEW_0 + 1),
            4);
  // Offsets 0 to 6 are in use, so the families serve seven threads and offset 7 must stay free.
  EXPECT_EQ(r.indexOf(PARAM_CPU_AFFINITY_NORM_1_E_NEW_0 + 7), -1);
  // The last two digits of the key are the group and the thread, both as in the id: "10" is group
  // 1, thread 0, and "26" below is group 2, thread 6.
  EXPECT_EQ(r.items[r.indexOf(PARAM_CPU_AFFINITY_NORM_1_E_NEW_0)].key, "GlobEN10");
  EXPECT_EQ(r.items[r.indexOf(PARAM_CPU_AFFINITY_NORM_2_NEW_0 + 6)].key, "GlobAN26");
  EXPECT_EQ(r.items[r.indexOf(PARAM_CPU_AFFINITY_NORM_1_E_NEW_0)].entry,
            "Affinity Processing main - list");
  // Entries count threads from 1 but leave the number off the first: offset 0 has none, offset 1
  // ends in 2.
  EXPECT_EQ(r.items[r.indexOf(PARAM_CPU_AFFINITY_NORM_1_E_NEW_0 + 1)].entry,
            "Affinity Processing main - list 2");
  EXPECT_EQ(r.items[r.indexOf(PARAM_CPU_AFFINITY_NORM_0_NEW_LQLL)].entry,
            "Affinity Low Latency Processing LQLL 1");
  EXPECT_EQ(r.items[r.indexOf(ID_CPU_ACTUAL_INTERNAL_THREAD_0 + 6)].name, "Thread 7");
  EXPECT_EQ(r.items[r.indexOf(PARAM_QualityLatency_BlockSize)].section, "Common");
  EXPECT_EQ(r.items[r.indexOf(PARAM_process_at_38K)].section, "Quillon Configuration");
  EXPECT_FALSE(r.items[r.indexOf(PARAM_CPU_PRESETS)].saved);
}

}  // namespace

namespace {

// Rows of the repair builder counted from 1, as its pages number them.
TEST(TreeRepairPages, RowNumbersOfTheBuilder) {
  for (const Edition& e : allEditions()) {
    Registered run(e.flags);
    const TreeRecorder& r = run.recorder;
    // Row 1 of the builder. Measuring from here keeps the numbers equal in all editions, although
    // earlier pages differ in length.
    int32_t first = r.indexOf(ID_OPEN_QLX_HOME_NAME);
    const struct {
      int32_t id;
      int32_t row;
    } rows[] = {{ID_BEGIN_AUDIOFM_START, 14},
                {ID_BEGIN_REPAIR_START, 16},
                {ID_SUBLEVEL_PNR, 17},
                {PARAM_pnr_on, 19},
                {PARAM_declip_if, 114},
                {PARAM_NoiseGate_Band1, 193},
                {PARAM_NoiseGate_OutBar_Band7, 213},
                {ID_BEGIN_REPAIR_END, 247},
                {ID_BEGIN_PROCESSING_START, 248},
                {PARAM_PreAmp, 250},
                {PARAM_QUICK_BB, 269},
                {PARAM_VoiceDetection_sil_multiplier, 312}};
    // Turns a distance into a row number: the audio/FM start marker lies 13 items after the first,
    // so it is row 13 + 1 = 14.
    for (const auto& row : rows)
      EXPECT_EQ(r.indexOf(row.id) - first + 1, row.row) << e.name << " " << paramIdName(row.id);
  }
}

TEST(TreeRepairPages, MarkersOpenAndCloseTheScopes) {
  Registered run(mainStandard());
  const TreeRecorder& r = run.recorder;
  // Start markers nest from the outside in: all settings, then audio/FM, audio and repair. Repair
  // is closed again before processing opens, so these two lie side by side.
  EXPECT_EQ(r.indexOf(ID_BEGIN_AUDIO_START), r.indexOf(ID_BEGIN_AUDIOFM_START) + 1);
  EXPECT_EQ(r.indexOf(ID_BEGIN_REPAIR_START), r.indexOf(ID_BEGIN_AUDIO_START) + 1);
  EXPECT_EQ(r.indexOf(ID_BEGIN_PROCESSING_START), r.indexOf(ID_BEGIN_REPAIR_END) + 1);
  EXPECT_LT(r.indexOf(ID_BEGIN_ALLSETTINGS_START), r.indexOf(ID_BEGIN_AUDIOFM_START));
  for (int32_t id : {ID_BEGIN_AUDIOFM_START, ID_BEGIN_REPAIR_END, ID_BEGIN_PROCESSING_START}) {
    EXPECT_EQ(r.items[r.indexOf(id)].maskA, 2u);
  }
  EXPECT_EQ(r.items[r.indexOf(PARAM_pnr_on)].section, "PNR");
  EXPECT_EQ(r.items[r.indexOf(PARAM_DeReverb_Enabled)].section, "DeReverb");
  // Keys count bands from 1, so offset 6 ends in 7.
  EXPECT_EQ(r.items[r.indexOf(PARAM_NoiseGate_Band1 + 6)].key, "NoisLvl7");
  EXPECT_EQ(r.items[r.indexOf(PARAM_QUICK_BB)].maskA, 4u);
  EXPECT_EQ(r.items[r.indexOf(PARAM_QUICK_BB)].section, "Quick adjust");
  EXPECT_EQ(r.items[r.indexOf(PARAM_PreAmp)].section, "Common");
  EXPECT_EQ(r.items[r.indexOf(PARAM_VoiceDetection_On)].section, "Speech Detection");
}

TEST(TreeRepairPages, StatusLinesAreComposedAtRegistration) {
  Registered run(mainStandard());
  const TreeRecorder& r = run.recorder;
  // Nothing is enabled in the recorder: both features read as off.
  EXPECT_EQ(r.items[r.indexOf(NOSAVEPARAM_dehummer_status)].text, "Off.");
  EXPECT_EQ(r.items[r.indexOf(NOSAVEPARAM_stereo_phase_inversion)].text, "Off.");
  EXPECT_FALSE(r.items[r.indexOf(NOSAVEPARAM_dehummer_status)].saved);
}

}  // namespace

namespace {

TEST(TreeSignalPages, SideChannelsOnlyInTheStandardEdition) {
  for (const Edition& e : allEditions()) {
    Registered run(e.flags);
    // Tests both directions: present in the standard edition, missing in the other two.
    EXPECT_EQ(run.recorder.indexOf(PARAM_FM_Sca1On) >= 0, !e.flags.yrk && !e.flags.vrn) << e.name;
  }
  Registered run(mainStandard());
  const TreeRecorder& r = run.recorder;
  EXPECT_EQ(r.items[r.indexOf(PARAM_FM_Sca1On)].section, "Side Channels");
  // The page itself is filed under the transmitter section, although the items on it are stored in
  // a section of their own.
  EXPECT_EQ(r.items[r.indexOf(ID_SUBLEVEL_FM_SCA)].section, "FM Transmitter");
  EXPECT_EQ(r.items[r.indexOf(PARAM_SpikeProtection_preemphasize_on_FM)].section,
            "Lossy compression output optimization");
  EXPECT_EQ(r.items[r.indexOf(PARAM_MultipathStereo_on)].section, "BS412");
  EXPECT_EQ(r.items[r.indexOf(PARAM_clipper_kelvomask)].section, "Common");
  EXPECT_EQ(r.items[r.indexOf(PARAM_AM_Enabled)].section, "AM Transmitter");
  EXPECT_EQ(r.items[r.indexOf(PARAM_StreamingOutput_HD_deemphasize_on)].section, "HD");
  EXPECT_FALSE(r.items[r.indexOf(PARAM_FM_MPX_oversampling)].saved);
  EXPECT_FALSE(r.items[r.indexOf(PARAM_multipath_clipper)].saved);
  EXPECT_EQ(r.items[r.indexOf(ID_OPEN_ALLOWQUADRATURE)].name,
            "\"Rules are made to be broken\" - Louder!");
  // The signal pages end the whole settings file.
  EXPECT_EQ(r.indexOf(ID_BEGIN_AUDIOFM_END), r.indexOf(PARAM_bs412_r128_maxdev) + 1);
}

TEST(TreeSignalPages, PreemphasisMiniDisplayShowsTheOptionLabel) {
  struct Initials : TreeRecorder {
    using TreeRecorder::TreeRecorder;
    // The base recorder does not keep the initial text, so it is stored here, right after the base
    // call has added the item. A later setText for the same item would replace it.
    void addItem(const TreeItem& item) override {
      TreeRecorder::addItem(item);
      items.back().text = item.initialText;
    }
  };
  Initials r(mainStandard());
  TreeServices services;
  TreeContext ctx{r, services};
  registerTree(ctx);
  // Every value reads as 0, which selects the 50 microsecond option. The two escaped bytes are the
  // micro sign in UTF-8; the letter after them is no hex digit, so the escape ends there.
  EXPECT_EQ(r.items[r.indexOf(PARAM_FM_PreemphasisTime_Mini)].text, "Pre-emphasis: 50 \xc2\xb5s");
}

}  // namespace

namespace {

TEST(TreeRdsPages, AlternativeFrequencyGridAndKeys) {
  Registered run(mainStandard());
  const TreeRecorder& r = run.recorder;
  const auto& same = r.items[r.indexOf(PARAM_RDS_AFB_SAME_875)];
  EXPECT_EQ(same.key, "AFBS875");
  EXPECT_EQ(same.entry, "AF same 87.5");
  EXPECT_EQ(same.name, "87.5");
  // Column by column of a 16-column grid: 87.5, 89.1, 90.7 ...
  EXPECT_EQ(r.indexOf(PARAM_RDS_AFB_SAME_875 + 16), r.indexOf(PARAM_RDS_AFB_SAME_875) + 1);
  // 87.5 + 204 x 0.1 = 107.9, the last of 205 frequencies.
  EXPECT_EQ(r.items[r.indexOf(PARAM_RDS_AFB_SAME_875 + 204)].key, "AFBS1079");
  EXPECT_EQ(r.indexOf(PARAM_RDS_AFB_SAME_1079), -1);
  // The 205 frequencies plus two items ahead of them, the page being one.
  EXPECT_EQ(between(r, ID_SUBLEVEL_RDS_AF_B_LOCAL, ID_SUBLEVEL_RDS_AF_B_MULTIPLE), 2 + 205);
  EXPECT_EQ(r.items[r.indexOf(NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_MAIN_0)].key, "FmRABM0");
  EXPECT_EQ(r.items[r.indexOf(NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_MAIN_0)].entry,
            "RDS AF B Multiple 1 Main");
  EXPECT_EQ(r.items[r.indexOf(PARAM_FM_RDS_AltFreq1 + 24)].key, "FmRAF25");
  // These keys count from 0 and pad with zeros, while the entry pads the same number with blanks.
  EXPECT_EQ(r.items[r.indexOf(PARAM_UECP_EonPsnAf_S000 + 8)].key, "EONAf008");
  EXPECT_EQ(r.items[r.indexOf(PARAM_UECP_EonPsnAf_S000 + 8)].entry, "EON AF   8");
  // Offsets 0 to 8 exist, nine in all.
  EXPECT_EQ(r.indexOf(PARAM_UECP_EonOn_S000 + 9), -1);
  EXPECT_EQ(r.items[r.indexOf(PARAM_UECP_TCPUDP_1 + 2)].entry, "UCP/UDP 3");
  EXPECT_EQ(r.items[r.indexOf(NOSAVEPARAM_RDS_COUNT_0A)].name, " 0A");
  EXPECT_EQ(r.items[r.indexOf(NOSAVEPARAM_RDS_COUNT_0A)].section, "FM Transmitter");
  EXPECT_EQ(r.items[r.indexOf(PARAM_RDS_RESET_COUNTERS)].maskA, 16u);
}

// The PTY and AF lists follow the pre-emphasis: 75 us means RBDS and the
// 10-kHz medium-wave raster.
TEST(TreeRdsPages, NorthAmericanListsFollowThePreemphasis) {
  struct Lists : TreeRecorder {
    Lists(const TreeFlags& f, double preemphasis) : TreeRecorder(f), preemphasis(preemphasis) {}
    // The answer is an option number, not a time: 0 is 50 us and 1 is 75 us.
    double value(int32_t id) override { return id == PARAM_FM_PreemphasisTime ? preemphasis : 0; }
    void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref,
                   const char* text) override {
      TreeRecorder::applyPost(id, op, a, b, ref, text);
      // The list operation carries its list in the reference argument, which the base recorder
      // drops.
      if (op == TREE_POST_list) list[id] = ref;
    }
    double preemphasis;
    std::map<int32_t, int32_t> list;
  };
  for (double preemphasis : {0.0, 1.0}) {
    Lists r(mainStandard(), preemphasis);
    TreeServices services;
    TreeContext ctx{r, services};
    registerTree(ctx);
    bool na = preemphasis == 1.0;
    // With option 0 the PTY item gets no list operation at all. Looking with count keeps the map
    // free of an entry that subscripting would create.
    EXPECT_EQ(r.list.count(PARAM_FM_RDS_PTY) != 0, na);
    if (na) {
      EXPECT_EQ(r.list[PARAM_FM_RDS_PTY], TREE_LIST_PTY_RBDS);
    }
    // The frequency items get a list operation in either case; only the list differs.
    EXPECT_EQ(r.list[PARAM_FM_RDS_AltFreq1 + 3],
              na ? TREE_LIST_AF_CODES_10KHZ : TREE_LIST_PARAM_FM_RDS_AltFreq1);
  }
}

}  // namespace

namespace {

// Lookups by id find the first registration only: no id may be registered
// twice in one model, whatever the edition. The few items without an id
// (a group header, a compact notice) are never looked up.
TEST(TreeRegistration, NoIdIsRegisteredTwice) {
  for (const Edition& e : allEditions()) {
    Registered run(e.flags);
    // One set for each run, as the same ids come back in every edition.
    std::set<int32_t> seen;
    for (const RecordedItem& item : run.recorder.items) {
      if (item.id == ID_NONE) continue;
      EXPECT_TRUE(seen.insert(item.id).second) << e.name << ": " << paramIdName(item.id);
    }
  }
}

}  // namespace

}  // namespace quillon
