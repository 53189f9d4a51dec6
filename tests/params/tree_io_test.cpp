/*
 * Runs the builder of the I/O settings pages against a recorder and checks what it registered:
 * item counts and order, sections, keys and entries, texts, and which items are offered. A test
 * fills a FakeIo with device, processing or clock state and constructs an IoPages, which runs the
 * builder once; the builder reads that state through TreeServices and leaves items, post steps and
 * texts in an IoRecorder, where the expectations look. State therefore has to be in place before
 * the IoPages is built, and a changed state needs a new one. A FakeIo may serve several
 * registrations, and its event log then carries on. The TreeCommandCheck tests call the text
 * checks directly, without any pages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "params/tree/command_check.h"
#include "params/tree/id_names.h"
#include "tree_recorder.h"

namespace quillon {

namespace {

// Records items with the initial values and texts they were built with, so
// registration-time reads see them, and takes the view-11 marks it is told.
class IoRecorder : public TreeRecorder {
 public:
  using TreeRecorder::TreeRecorder;
  // The base call has to come first: it appends the item, and the last statement writes into
  // items.back(), which must be this item. An item without an initial value still gets an entry of
  // 0, so enabled() reports 1 for it from here on.
  void addItem(const TreeItem& item) override {
    TreeRecorder::addItem(item);
    values[item.id] = item.hasInitial ? item.initial : 0;
    texts[item.id] = item.initialText != nullptr ? item.initialText : "";
    // The text a setting's record holds, which the model gives the item.
    if (recordTexts.count(item.id)) texts[item.id] = recordTexts[item.id];
    // Done last, so that an override from recordTexts also reaches the recorded item which tests
    // read through item().
    items.back().text = texts[item.id];
  }
  // Three operations take effect here besides being recorded. avail and set overwrite, so of
  // several steps for one id the last decides, while mark appends and keeps repeats. Other
  // operations, such as TREE_POST_scale, leave these members alone and are looked up in the post
  // list of the item.
  void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref,
                 const char* text) override {
    TreeRecorder::applyPost(id, op, a, b, ref, text);
    if (op == TREE_POST_avail) avail[id] = a != 0;
    if (op == TREE_POST_set) values[id] = a;
    if (op == TREE_POST_mark) marked.push_back(id);
  }
  // Needs an id that is already registered: indexOf is negative for an unknown one and would index
  // outside items. Both copies of the text are updated, since some tests read texts and others
  // read the item.
  void setText(int32_t id, const char* text) override {
    texts[id] = text;
    items[indexOf(id)].text = text;
  }
  // Reports a change once: the erase that finds the entry also removes it, so a second call for
  // the same id gives false. The presence of the key decides, not the bool stored under it.
  bool takeViewChanged(int32_t id) override { return changed.erase(id) != 0; }
  // Checks for the key before indexing, because operator[] would insert a 0, and enabled(), which
  // tests for presence in the same map, would then report 1 for an id that was never added.
  double value(int32_t id) override { return values.count(id) ? values[id] : 0; }
  // An id counts as enabled once it has a value entry, from addItem or from a set step. The value
  // is ignored, so a switch that stands at 0 is enabled too.
  double enabled(int32_t id) override { return values.count(id) ? 1 : 0; }
  // The pointer leads into the string kept in texts, so it is valid only until that text changes
  // or the recorder is destroyed.
  const char* text(int32_t id) override { return texts.count(id) ? texts[id].c_str() : ""; }

  std::map<int32_t, double> values;
  std::map<int32_t, std::string> texts;
  std::map<int32_t, std::string> recordTexts;
  // Has an entry only for ids that received an avail step. at(id) throws for an item without one,
  // so the tests that use at() check that the step exists as well as what it says.
  std::map<int32_t, bool> avail;
  std::map<int32_t, bool> changed;
  std::vector<int32_t> marked;
};

// The I/O state and processing settings a test starts the pages from.
struct FakeIo : TreeServices {
  // This and the next two lookups test for the key first and fall back to 0 or an empty text, so a
  // test sets just the state that matters to it and reading does not fill the maps.
  double ioValue(int32_t id) override { return io.count(id) ? io[id] : 0; }
  const char* ioText(int32_t id) override { return ioTexts.count(id) ? ioTexts[id].c_str() : ""; }
  double processingValue(int32_t id) override { return processing.count(id) ? processing[id] : 0; }
  int32_t hostForcedSampleRate() override { return host; }
  int32_t aes67ForcedSampleRate() override { return aes67; }
  // Start and stop are logged in call order and no thread runs. The log is not cleared between
  // registrations that share this object, which lets a test see a start followed by a stop.
  void startDiscoveryThread() override { events.push_back("start"); }
  void stopDiscoveryThread() override { events.push_back("stop"); }
  void setDiscoverySources(bool livewire, bool ravenna, bool dante) override {
    // Keeps the latest selection only, in the order Livewire, Ravenna, Dante. The vector is empty
    // until the first call, which a comparison with three flags would notice.
    sources = {livewire, ravenna, dante};
  }
  std::map<int32_t, double> io;
  std::map<int32_t, std::string> ioTexts;
  std::map<int32_t, double> processing;
  // A forced rate in Hz, as is aes67 below; 0 means that this source forces none.
  int32_t host = 0;
  int32_t aes67 = 0;
  std::vector<std::string> events;
  std::vector<bool> sources;
};

// One registration of the I/O pages together with its result. The constructor does all the work,
// so later changes to the FakeIo do not show in an existing object. A FakeIo passed in stays owned
// by the test.
struct IoPages {
  explicit IoPages(const TreeFlags& flags, FakeIo* io = nullptr,
                   const std::map<int32_t, std::string>& recordTexts = {})
      : recorder(flags) {
    // Must precede registerBuilder: addItem looks these texts up while the items are being
    // registered, so a text stored afterwards would reach neither the items nor the checks made on
    // them during registration.
    recorder.recordTexts = recordTexts;
    // Without a FakeIo from the test the pages read the services member, in which nothing is set,
    // so the lookups give zeros and empty texts.
    TreeContext ctx{recorder, io != nullptr ? *io : services};
    registerBuilder(ctx, TREE_BUILDER_io);
    // The index has advanced past the last item by now and so equals the number registered.
    // ItemCountsForEveryEdition compares it with the length of the recorded list.
    count = ctx.index;
  }
  // For an unregistered id the negative index turns into a huge unsigned one, and at() throws
  // std::out_of_range. GoogleTest reports that as a failed test instead of an element outside the
  // list being read.
  const RecordedItem& item(int32_t id) const { return recorder.items.at(recorder.indexOf(id)); }
  bool has(int32_t id) const { return recorder.indexOf(id) >= 0; }
  FakeIo services;
  IoRecorder recorder;
  int32_t count = 0;
};

// Items of the pages per edition and instance: the web interface, the linked
// devices and the safety buffers (21 with the discovery group) belong to the
// main instance; a VRN edition has no AES67 groups and no sample-rate choice;
// YRK and VRN have no synchronisation choice; YRK has neither the second
// input page (48 items) nor the HD output page (92, 86 without AES67) and
// its end (22: AES67 tail, restart, synchronisation, latency headers; VRN
// only the 4 of the restart group). The FM output page (123) and its
// calibration page (104) are in every edition but VRN. Then the monitoring
// output (81, only with low latency), the self test (7), the streaming
// outputs (1 + 26 + 7 x 24 with 34 shared items and the AAC warning) and
// the Tessel pages: 24
// stream and security items, 3 + 830 destination items (100 rows, the first
// 30 with a TTL) and 5 of error recovery, the GPS page (17), the GPO group
// (11), statistics (5) and localisation (4); a VRN edition has 2 rows of 9
// and no GPS page.
TEST(TreeIoPages, ItemCountsForEveryEdition) {
  for (const Edition& e : allEditions()) {
    const TreeFlags& f = e.flags;
    // vrn is tested before yrk and would win if both were set. With neither, this sum is 483. A
    // main instance with low latency then adds 81 and 237 here and 899 on the line that follows,
    // 1700 items in all.
    int32_t expected = f.vrn   ? 80 + 41 + 86 + 4
                       : f.yrk ? 92 + 123 + 104
                               : 94 + 48 + 92 + 22 + 123 + 104;
    if (!f.mainInstance) expected -= f.vrn ? 17 : 21;
    expected += (f.lowLatency ? 81 : 0) + 7 + 195 + 34 + 1;
    // The VRN case adds 24 + 3 + 18 + 5 + 0 + 11 + 5 + 4 = 70, the others 24 + 3 + 830 + 5 + 17 +
    // 11 + 5 + 4 = 899. A new item on a page has to be added to the matching term.
    expected += 24 + 3 + (f.vrn ? 2 * 9 : 100 * 8 + 30) + 5 + (f.vrn ? 0 : 17) + 11 + 5 + 4;
    IoPages pages(f);
    EXPECT_EQ(pages.count, expected) << e.name << (f.mainInstance ? " main" : " second");
    EXPECT_EQ(static_cast<int32_t>(pages.recorder.items.size()), pages.count);
    // Created anew for each edition, because editions share most of their settings and would
    // otherwise collide with one another. Within one edition a pair of section and entry may occur
    // once among the saved items, so that it identifies a single setting.
    std::set<std::pair<std::string, std::string>> seen;
    for (const RecordedItem& item : pages.recorder.items) {
      if (item.saved) {
        EXPECT_TRUE(seen.insert({item.section, item.entry}).second) << paramIdName(item.id);
      }
    }
  }
}

TEST(TreeIoPages, SectionsKeysAndEditions) {
  TreeFlags second;
  second.mainInstance = false;
  IoPages other(second);
  EXPECT_FALSE(other.has(PARAM_WebserverEnable));
  EXPECT_FALSE(other.has(PARAM_LinkSC_Input1));
  EXPECT_FALSE(other.has(PARAM_PORTAUDIO_INTERNAL_LATENCY_KS));
  // With the items of the main instance left out, the I/O heading is the very first item
  // registered.
  EXPECT_EQ(other.recorder.indexOf(ID_SUBLEVEL_IO), 0);
  EXPECT_EQ(other.item(ID_SUBLEVEL_IO).section, "Quillon Configuration");

  IoPages main{TreeFlags{}};
  // The section belongs to the item and not to the page it appears on. The display synchronisation
  // choice is in "Soundcard - Input" while its time is in "Quillon Configuration", so moving an
  // item within the tree is no reason to change its section.
  EXPECT_EQ(main.item(PARAM_WebServer_Whitelist).section, "Quillon Configuration");
  EXPECT_TRUE(main.item(PARAM_WebServer_Whitelist).guarded);
  EXPECT_EQ(main.item(PARAM_ANY_FFMPEG_BINARY).section, "Global soundcard settings");
  EXPECT_TRUE(main.item(PARAM_INPUT1_FFMPEG_CMD).guarded);
  EXPECT_EQ(main.item(PARAM_DISPLAY_SYNC).section, "Soundcard - Input");
  EXPECT_EQ(main.item(PARAM_AudioDisplaySynchronization_Time).section, "Quillon Configuration");
  EXPECT_EQ(main.item(ID_SOUND_CARDS_RESTART).section, "Soundcard - Input");
  EXPECT_EQ(main.item(PARAM_sample_rate_follow_turbo).section, "Direct soundcard access");
  EXPECT_EQ(main.item(PARAM_resample_view).section, "Soundcard - Input");
  EXPECT_EQ(main.item(PARAM_LinkSC_Output1).key, "ScLO1");
  EXPECT_EQ(main.item(PARAM_LinkSC_Input1).entry, "Linked input 1");
  EXPECT_EQ(main.item(PARAM_AsioInput1_2).key, "ScInAs2");
  // The entry and the name shown are separate texts: channel 2 has the entry "ASIO Override
  // channel 2", while channel 1 is shown as plain "Channel 1". Rewording a name should leave the
  // entry as it is.
  EXPECT_EQ(main.item(PARAM_AsioInput1_2).entry, "ASIO Override channel 2");
  EXPECT_EQ(main.item(PARAM_AsioInput1_1).name, "Channel 1");

  TreeFlags vrn = vrnEditionFlags();
  // Two ways of leaving something out meet here: some items are not registered at all, so has() is
  // false, while the follow speed is registered and then withdrawn by an avail step.
  IoPages variant(vrn);
  EXPECT_FALSE(variant.has(PARAM_INPUT_SampleRate));
  EXPECT_TRUE(variant.has(PARAM_DISPLAY_SYNC));
  EXPECT_FALSE(variant.has(PARAM_Input1_LiveWire_Port));
  EXPECT_FALSE(variant.has(PARAM_sample_rate_follow_enabled));
  // Without the synchronisation choice the advanced items are not offered.
  EXPECT_FALSE(variant.recorder.avail.at(PARAM_sample_rate_follow_speed));
}

TEST(TreeIoPages, ChannelSetupIsMonoWhenBothChannelsTakeOneSource) {
  // The text marks mono when both channels name the same source, as with 3 and 3, and also when
  // either one is -1, as with -1 and 4. Sources 0 and 1 differ and neither is -1, so that pair
  // gets no mark.
  const struct {
    double first, second;
    const char* text;
  } cases[] = {{3, 3, " (mono)"}, {-1, 4, " (mono)"}, {2, -1, " (mono)"}, {0, 1, ""}};
  for (const auto& c : cases) {
    FakeIo io;
    io.io[PARAM_AsioInput1_1] = c.first;
    io.io[PARAM_AsioInput1_2] = c.second;
    IoPages pages(TreeFlags{}, &io);
    EXPECT_EQ(pages.item(PARAM_NONSTANDARD_INPUT1CHANNELS).text, c.text)
        << c.first << " " << c.second;
  }
}

TEST(TreeIoPages, ForcedSampleRateTextPrefersThePluginHost) {
  // The host is asked first and the AES67 rate counts only if the host gives 0. With 96000 from
  // the host and 44100 from AES67 the text names 96000 and the host.
  const struct {
    int32_t host, aes67;
    const char* text;
  } cases[] = {{0, 0, ""},
               {48000, 0, "48000 (by plug-in host)"},
               {0, 44100, "44100 (by LiveWire+ AES67)"},
               {96000, 44100, "96000 (by plug-in host)"}};
  for (const auto& c : cases) {
    FakeIo io;
    io.host = c.host;
    io.aes67 = c.aes67;
    IoPages pages(TreeFlags{}, &io);
    EXPECT_EQ(pages.item(PARAM_INPUT_SampleRate_display).text, c.text);
  }
}

TEST(TreeIoPages, SynchronisationTurboAndTilt) {
  FakeIo io;
  io.processing[PARAM_sample_rate_follow_enabled] = 2;  // "Off"
  io.processing[PARAM_sample_rate_follow_speed] = 0.4;
  io.processing[PARAM_sample_rate_follow_turbo] = 0.1;
  io.processing[PARAM_inputtilt_on] = 1;
  io.processing[PARAM_inputtilt_rc2] = 5.0;
  TreeFlags shared;
  shared.sharedCondition = true;
  IoPages off(TreeFlags{}, &io);
  EXPECT_FALSE(off.recorder.avail.at(PARAM_sample_rate_follow_resample_quality));
  // The turbo speed may not be lower than the follow speed: 0.1 with a speed of 0.4 is raised to
  // 0.4. Further down 0.7 is above 0.4 and stays.
  EXPECT_DOUBLE_EQ(off.recorder.values.at(PARAM_sample_rate_follow_turbo), 0.4);
  // The neutral second stage follows the shared condition.
  EXPECT_FALSE(off.recorder.avail.at(PARAM_inputtilt_rc2));
  // Same settings, only the shared condition differs, so this isolates the effect of the flag on
  // the second tilt stage.
  IoPages followed(shared, &io);
  EXPECT_TRUE(followed.recorder.avail.at(PARAM_inputtilt_rc2_link_to_rc));

  io.processing[PARAM_sample_rate_follow_enabled] = 1;
  io.processing[PARAM_sample_rate_follow_turbo] = 0.7;
  // With 12 instead of 5.0 the second stage is no longer neutral, and it is offered without the
  // shared condition.
  io.processing[PARAM_inputtilt_rc2] = 12;
  IoPages on(TreeFlags{}, &io);
  EXPECT_TRUE(on.recorder.avail.at(PARAM_sample_rate_follow_resample_quality));
  EXPECT_DOUBLE_EQ(on.recorder.values.at(PARAM_sample_rate_follow_turbo), 0.7);
  EXPECT_TRUE(on.recorder.avail.at(PARAM_inputtilt_rc2));

  // The main tilt switch outranks the rest: with it off, a second stage at 12 and the shared
  // condition set together still leave both items withdrawn.
  io.processing[PARAM_inputtilt_on] = 0;
  IoPages tiltOff(shared, &io);
  EXPECT_FALSE(tiltOff.recorder.avail.at(PARAM_inputtilt_rc2));
  EXPECT_FALSE(tiltOff.recorder.avail.at(PARAM_inputtilt_rc2_link_to_rc));
}

TEST(TreeIoPages, DiscoveryThreadFollowsTheSwitches) {
  FakeIo io;
  io.io[PARAM_Input1_Ravenna_Discovery_Enabled] = 1;
  IoPages ravenna(TreeFlags{}, &io);
  EXPECT_EQ(io.events, std::vector<std::string>{"start"});
  // Only the middle flag is set, which shows that the Ravenna switch maps to its own source and
  // does not turn on the other two.
  EXPECT_EQ(io.sources, (std::vector<bool>{false, true, false}));
  // The same services registering again with Ravenna off stop the thread.
  io.io[PARAM_Input1_Ravenna_Discovery_Enabled] = 0;
  // Has to reuse the same FakeIo: the expected log holds the earlier start as well as the new
  // stop.
  IoPages none(TreeFlags{}, &io);
  EXPECT_EQ(io.events, (std::vector<std::string>{"start", "stop"}));

  FakeIo second;
  second.io[PARAM_Input1_Ravenna_Discovery_Enabled] = 1;
  TreeFlags other;
  other.mainInstance = false;
  // The Ravenna switch is on here too, yet an instance that is not the main one neither starts nor
  // stops the thread.
  IoPages notMain(other, &second);
  EXPECT_TRUE(second.events.empty());
}

// What the second input's device is decides which stream items it offers.
TEST(TreeIoPages, SecondInputStreamItemsFollowTheDevice) {
  // Device -800000 offers the choice of a full command, and that choice swaps the URL for the
  // command line. Device -600000 offers the URL alone. With device 3 the choice is set to 1 and
  // still nothing is offered, so the device is what counts first.
  const struct {
    double device, fullCommand;
    bool useCommand, command, url;
  } cases[] = {{-800000, 0, true, false, true},
               {-800000, 1, true, true, false},
               {-600000, 0, false, false, true},
               {3, 1, false, false, false}};
  for (const auto& c : cases) {
    FakeIo io;
    io.io[NOSAVEPARAM_INPUT2_Device] = c.device;
    io.io[PARAM_Input2_FFMPEG_USE_CMD] = c.fullCommand;
    // Switched on in the settings for all rows, so that the expectation below shows the item being
    // withdrawn whatever its stored value is.
    io.processing[PARAM_inputtilt2_on] = 1;
    IoPages pages(TreeFlags{}, &io);
    const auto& avail = pages.recorder.avail;
    EXPECT_EQ(avail.at(PARAM_Input2_FFMPEG_USE_CMD), c.useCommand) << c.device;
    EXPECT_EQ(avail.at(PARAM_INPUT2_FFMPEG_CMD), c.command) << c.device;
    EXPECT_EQ(avail.at(PARAM_INPUT2_URL), c.url) << c.device;
    EXPECT_FALSE(avail.at(PARAM_inputtilt2_on));
    EXPECT_EQ(pages.item(PARAM_INPUT2_Mode).section, "Soundcard - Input 2");
  }
  TreeFlags yrk = yrkEditionFlags();
  EXPECT_FALSE(IoPages(yrk).has(PARAM_INPUT2_Enabled));
}

TEST(TreeIoPages, HdOutputChannelsAndAes67Kinds) {
  IoPages pages{TreeFlags{}};
  EXPECT_EQ(pages.item(PARAM_AsioNormOut1 + 1).key, "ScNoAs2");
  // Channels 1 and 2 have ids of their own, and the rest take consecutive dynamic ids: channel n
  // is DYNAMIC_ID_START + n - 2, so +1 is channel 3 and +62 is channel 64. The keys and entries
  // count on without a break.
  EXPECT_EQ(pages.item(DYNAMIC_ID_START + 1).key, "ScNoAs3");
  EXPECT_EQ(pages.item(DYNAMIC_ID_START + 62).entry, "ASIO Override channel 64");
  EXPECT_EQ(pages.item(DYNAMIC_ID_START + 62).name, "Soundcard channel 64");
  // The switch from fixed to dynamic ids must not show in the tree: channel 3 comes directly after
  // channel 2.
  EXPECT_EQ(pages.recorder.indexOf(DYNAMIC_ID_START + 1),
            pages.recorder.indexOf(PARAM_AsioNormOut1 + 1) + 1);
  EXPECT_EQ(pages.item(PARAM_NORMALOUTPUT_CODEC).section, "Soundcard - Normal output");

  // Lets a row switch the output off while keeping its device. Device -399999 appears both ways:
  // active it offers subrange, interface and port, inactive it offers none of them.
  struct Active : FakeIo {
    bool hdOutputActive() override { return active; }
    bool active = true;
  };
  const struct {
    bool active;
    double device;
    bool subrange, nic, port, dante;
  } cases[] = {
      {true, -399999, true, true, true, false},   // generic AES67
      {true, -399997, false, true, false, true},  // Dante
      {true, -399998, false, true, true, false},   {false, -399999, false, false, false, false},
      {true, -300000, false, false, false, false}, {true, 2, false, false, false, false}};
  for (const auto& c : cases) {
    Active io;
    io.active = c.active;
    io.io[NOSAVEPARAM_NORMALOUTPUT_Device] = c.device;
    IoPages hd(TreeFlags{}, &io);
    const auto& avail = hd.recorder.avail;
    EXPECT_EQ(avail.at(PARAM_Output1_LiveWire_SubIP), c.subrange) << c.device;
    EXPECT_EQ(avail.at(PARAM_Output1_LiveWIre_NIC), c.nic) << c.device;
    EXPECT_EQ(avail.at(PARAM_Output1_LiveWire_Port), c.port) << c.device;
    EXPECT_EQ(avail.at(PARAM_Output1_Dante_Port), c.dante) << c.device;
  }
}

TEST(TreeIoPages, HdOutputClockText) {
  // Hands the builder a fixed clock reading, so the text can be compared exactly instead of
  // depending on when the test runs.
  struct Clock : FakeIo {
    PtpReading ptpTime() override { return reading; }
    PtpReading reading;
  };
  // Times are in nanoseconds. 90061500000000 is 90061.5 s, one day of 86400 s plus 01:01:01.5, and
  // is shown as uptime even in state 2; 1700000000 s is shown as a date in UTC. A change of
  // 1234567 ns prints as 1.23 ms, and 5000 ns, 0.005 ms, prints as 0.00. The sign comes from a
  // separate flag, not from the number.
  const struct {
    int64_t time;
    int32_t state;
    int64_t applied;
    bool appliedPositive;
    int64_t raw;
    const char* text;
  } cases[] = {
      {90061500000000, 2, 0, false, 0, "System uptime, day 1, 01:01:01.500000"},
      {1700000000000000000, 0, 0, false, 0, "System 2023/11/14 22:13:20.000000"},
      {1700000000000000000, 2, 1234567, true, 5000,
       "PTP 2023/11/14 22:13:20.000000 adjusted +1.23 ms (-0.00 ms raw)"},
  };
  for (const auto& c : cases) {
    Clock io;
    io.reading.time = c.time;
    io.reading.state = c.state;
    io.reading.appliedChange = c.applied;
    io.reading.appliedPositive = c.appliedPositive;
    io.reading.rawChange = c.raw;
    IoPages pages(TreeFlags{}, &io);
    EXPECT_EQ(pages.item(PARAM_Output1_PTP_STATE).text, c.text);
    // The clock text describes the moment of registration, so the item that carries it is not a
    // saved setting.
    EXPECT_FALSE(pages.item(PARAM_Output1_PTP_STATE).saved);
  }
}

TEST(TreeIoPages, HdOutputEndSynchronisationAndSections) {
  FakeIo io;
  // For this output 2 withdraws the dependent items, while 0, used in the second half, offers
  // them. So the value must not be treated as a plain on/off flag where nonzero means on.
  io.processing[PARAM_sample_rate_follow_enabled2_NORMAL] = 2;
  io.processing[PARAM_sample_rate_follow_speed_NORMAL] = 0.2;
  io.processing[PARAM_sample_rate_follow_turbo_NORMAL] = 0.05;
  IoPages off(TreeFlags{}, &io);
  EXPECT_FALSE(off.recorder.avail.at(PARAM_sample_rate_follow_extraoffset_NORMAL));
  // The same lower limit as for the input: a turbo speed of 0.05 is raised to the follow speed of
  // 0.2, and 0.5 later stays as it is.
  EXPECT_DOUBLE_EQ(off.recorder.values.at(PARAM_sample_rate_follow_turbo_NORMAL), 0.2);
  EXPECT_EQ(off.item(PARAM_sample_rate_follow_enabled2_NORMAL).entry,
            "FM transmitter synchronization enabled");
  EXPECT_EQ(off.item(PARAM_NORMALOUTPUT_AutoRestart_Above).section, "Soundcard - Normal output");
  EXPECT_EQ(off.item(ID_OPEN_SOUNDCARDS_LATENCY_PER_OUTPUT).section, "Direct soundcard access");
  // Fixes the distance between the two headings, so an item slipped in between them fails here and
  // not just in the total count.
  EXPECT_EQ(off.recorder.indexOf(ID_OPEN_SOUNDCARDS_LATENCY_PER_OUTPUT),
            off.recorder.indexOf(ID_OPEN_SOUNDCARDS_SYNCHRONIZATION) + 4);

  io.processing[PARAM_sample_rate_follow_enabled2_NORMAL] = 0;
  io.processing[PARAM_sample_rate_follow_turbo_NORMAL] = 0.5;
  IoPages on(TreeFlags{}, &io);
  EXPECT_TRUE(on.recorder.avail.at(PARAM_sample_rate_follow_extraoffset_NORMAL));
  EXPECT_DOUBLE_EQ(on.recorder.values.at(PARAM_sample_rate_follow_turbo_NORMAL), 0.5);

  TreeFlags vrn = vrnEditionFlags();
  IoPages variant(vrn);
  // Of the end of the HD page a VRN edition keeps the restart group; the AES67, synchronisation
  // and latency items are not registered.
  EXPECT_TRUE(variant.has(PARAM_NORMALOUTPUT_AutoRestart_Below));
  EXPECT_FALSE(variant.has(PARAM_Output1_LiveWire_Name));
  EXPECT_FALSE(variant.has(PARAM_sample_rate_follow_speed_NORMAL));
  EXPECT_FALSE(variant.has(ID_OPEN_SOUNDCARDS_LATENCY));
}

TEST(TreeIoPages, FmOutputTestToneTiltAndClock) {
  // A frequency is offered for tone kinds 0, 1, 9 and 10 and not for 3, 4 and 11. The last row
  // uses kind 0 with the tone off, which shows that the switch matters as well as the kind.
  const struct {
    double on, tone;
    bool frequency;
  } tones[] = {{1, 0, true},  {1, 1, true},   {1, 9, true},  {1, 10, true},
               {1, 3, false}, {1, 11, false}, {1, 4, false}, {0, 0, false}};
  for (const auto& t : tones) {
    FakeIo io;
    io.processing[PARAM_fmoutputtilt_tone_on] = t.on;
    io.processing[PARAM_fmoutputtilt_tone_square] = t.tone;
    IoPages pages(TreeFlags{}, &io);
    EXPECT_EQ(pages.recorder.avail.at(PARAM_fmoutputtilt_tone_freq), t.frequency)
        << t.on << " " << t.tone;
    // The kind of test tone is not a saved setting, even though the pages read it from the
    // processing.
    EXPECT_FALSE(pages.item(PARAM_fmoutputtilt_tone_square).saved);
  }

  // The second FM tilt stage is decided by the first RC; the high tilt
  // waits for the first copy of the settings to the processing.
  struct Copied : FakeIo {
    bool valuesCopied() override { return true; }
  };
  Copied io;
  io.processing[PARAM_fmoutputtilt_rc] = 5.0;
  io.processing[PARAM_fmoutputtilt_rc2] = 12;
  IoPages neutral(TreeFlags{}, &io);
  EXPECT_TRUE(neutral.recorder.avail.at(PARAM_fm_calibrate_hightilt_rc));
  EXPECT_FALSE(neutral.recorder.avail.at(PARAM_fmoutputtilt_rc2));  // tilt correction off
  EXPECT_EQ(neutral.item(PARAM_fm_mpx12_sync_delay).section, "Direct soundcard access");
  // The FM channels take the dynamic ids after those of the HD output, which end at +62: channel 3
  // is +63 here. Inserting dynamic ids earlier would shift this block and the one of the
  // monitoring output.
  EXPECT_EQ(neutral.item(DYNAMIC_ID_START + 63).key, "ScFmAs3");
  // Nothing was set for the clock, so the reading at its defaults shows as uptime from day 0.
  EXPECT_EQ(neutral.item(PARAM_FMOutput1_PTP_STATE).text,
            "System (uptime), day 0, 00:00:00.000000");

  TreeFlags yrk = yrkEditionFlags();
  EXPECT_TRUE(IoPages(yrk).has(PARAM_DSO_Enabled));
  TreeFlags vrn = vrnEditionFlags();
  EXPECT_FALSE(IoPages(vrn).has(PARAM_DSO_Enabled));
}

TEST(TreeIoPages, FmCalibrationBandsAndTestBoxes) {
  IoPages pages{TreeFlags{}};
  const TreeRecorder& r = pages.recorder;
  // The second band registered is band 11 (19 kHz); the last is band 10.
  int32_t first = r.indexOf(PARAM_FM_Calibrate_Freq_band0);
  // Ids follow the band number while positions follow the order on the page. Band 11 has offset 10
  // but starts 5 places after band 1, so a band also takes 5 items.
  EXPECT_EQ(r.indexOf(PARAM_FM_Calibrate_Freq_band0 + 10), first + 5);
  // The suffix of the id counts from 0 and that of the key from 1, so Volume_10 has the key
  // FmCaV11. The entry names the frequency instead of the number.
  EXPECT_EQ(pages.item(PARAM_FM_Calibrate_Volume_10).key, "FmCaV11");
  EXPECT_EQ(pages.item(PARAM_FM_Calibrate_Volume_10).entry,
            "FM Transmitter Calibration - Volume 19000 Hz");
  EXPECT_EQ(pages.item(PARAM_FM_Calibrate_Phase_10).name, "Phase 19000 Hz");
  EXPECT_EQ(pages.item(PARAM_FM_Calibrate_Phase_10).section, "FM Transmitter");
  int32_t last = r.indexOf(PARAM_FM_Calibrate_StereoTest_0 + 2);
  // The three stereo test boxes close the page, so the phase tone of band 10 is three places
  // before the last of them, and the monitoring output follows at once.
  EXPECT_EQ(r.indexOf(PARAM_FM_Calibrate_PhaseTone_9), last - 3);
  EXPECT_EQ(r.indexOf(ID_SUBLEVEL_SOUNDCARDS_LQLL), last + 1);

  struct Test : FakeIo {
    CalibrationTest fmCalibrationTest() override { return test; }
    CalibrationTest test;
  };
  // Mode and band select at most one box. Mode 1 with band 5 ticks volume tone offset 4, and mode
  // 2 with band 3 ticks phase tone offset 2, each one less than the band. Modes 3 to 5 tick phase
  // tone boxes from offset 10 upwards, and band -2 ticks the second stereo box. Mode 2 with band
  // 11 ticks none.
  const struct {
    int32_t mode, band;
    std::vector<int32_t> on;
  } cases[] = {{2, 11, {}},
               {3, 7, {PARAM_FM_Calibrate_PhaseTone_0 + 10}},
               {4, 10, {PARAM_FM_Calibrate_PhaseTone_0 + 12}},
               {5, 10, {PARAM_FM_Calibrate_PhaseTone_0 + 16}},
               {1, 5, {PARAM_FM_Calibrate_VolTone_0 + 4}},
               {2, 3, {PARAM_FM_Calibrate_PhaseTone_0 + 2}},
               {-1, -2, {PARAM_FM_Calibrate_StereoTest_0 + 1}}};
  for (const auto& c : cases) {
    Test io;
    io.test = {c.mode, c.band};
    IoPages run(TreeFlags{}, &io);
    std::vector<int32_t> on;
    for (const RecordedItem& item : run.recorder.items) {
      // Relies on the ids of the volume, phase and stereo boxes lying in one range from VolTone_0
      // to the third stereo box. An id of another kind placed inside that range would be taken for
      // a test box.
      bool box = (item.id >= PARAM_FM_Calibrate_VolTone_0 &&
                  item.id <= PARAM_FM_Calibrate_StereoTest_0 + 2);
      if (box && run.recorder.values.at(item.id) != 0) on.push_back(item.id);
      if (box) {
        EXPECT_FALSE(item.saved);
      }
    }
    // Compares the whole list, so a wrong box that is ticked in addition to the right one fails as
    // well.
    EXPECT_EQ(on, c.on) << c.mode << " " << c.band;
  }
}

// An unsafe FFmpeg program or command line read at start-up is replaced.
TEST(TreeIoPages, UnsafeCommandSettingsAreReplaced) {
  FakeIo io;
  // The separator after {OUT1} stands outside quotes and would begin a second command, which makes
  // the check refuse the text as a whole; no part of it is kept.
  io.ioTexts[PARAM_INPUT1_FFMPEG_CMD] = "ffmpeg -i x.wav -f s16le {OUT1}; rm -rf ~";
  IoPages pages(TreeFlags{}, &io);
  EXPECT_EQ(pages.recorder.texts.at(PARAM_INPUT1_FFMPEG_CMD), "");
  // Quotes around a file name with a space are accepted, and the text is kept exactly as written,
  // quotes and placeholder included.
  io.ioTexts[PARAM_INPUT1_FFMPEG_CMD] = "ffmpeg -i \"my file.wav\" -f s16le {OUT1}";
  IoPages safe(TreeFlags{}, &io);
  EXPECT_EQ(safe.recorder.texts.at(PARAM_INPUT1_FFMPEG_CMD),
            "ffmpeg -i \"my file.wav\" -f s16le {OUT1}");
}

TEST(TreeCommandCheck, ProgramsAndCommandLines) {
  // The checks return nullptr when they find no problem. A bare ffmpeg or an absolute path to one
  // passes, with a version allowed as in ffmpeg6.1. A relative path with a directory, a ".."
  // component, a line break, another program and a different ending such as ffmpeg-evil.sh are
  // refused.
  const struct {
    const char* path;
    bool ok;
  } programs[] = {{"", true},
                  {"ffmpeg", true},
                  {"/usr/bin/ffmpeg", true},
                  {"/opt/ffmpeg-6.1/bin/ffmpeg6.1", true},
                  {"bin/ffmpeg", false},
                  {"/usr/bin/../../tmp/ffmpeg", false},
                  {"/bin/sh", false},
                  {"ffmpeg\n", false},
                  {"ffmpeg-evil.sh", false}};
  for (const auto& c : programs)
    EXPECT_EQ(executablePathProblem(c.path) == nullptr, c.ok) << c.path;

  // Quotes and a backslash before a space may group an argument, but pipes, redirections, $ and
  // backquotes outside quotes are refused, as are a tab, an open quote and a trailing backslash.
  // The first word has to be an acceptable program too, which is why sh fails although its
  // argument says ffmpeg.
  const struct {
    const char* command;
    bool ok;
  } commands[] = {{"", true},
                  {"ffmpeg -y -i \"a b.mp4\" -f s16le {OUT1}", true},
                  {"/usr/bin/ffmpeg -i 'it''s.wav' {OUT1}", true},
                  {"ffmpeg -i a\\ b.wav {OUT1}", true},
                  {"ffmpeg -i \"$(id)\" {OUT1}", true},  // quoted: one literal argument
                  {"ffmpeg -i x | nc host 9", false},
                  {"ffmpeg -i $HOME/x {OUT1}", false},
                  {"ffmpeg -i `id` {OUT1}", false},
                  {"ffmpeg -i x > /etc/passwd", false},
                  {"ffmpeg -i \"x {OUT1}", false},
                  {"ffmpeg -i x\\", false},
                  {"sh -c 'ffmpeg'", false},
                  {"ffmpeg -i x\t{OUT1}", false}};
  for (const auto& c : commands)
    EXPECT_EQ(commandLineProblem(c.command) == nullptr, c.ok) << c.command;

  char word[16];
  // Leading spaces are skipped and adjacent quoted pieces join into one word. The result has 15
  // characters and fills the buffer of 16 exactly, with the terminating zero.
  EXPECT_TRUE(firstCommandWord("  '/usr/bin/ff'\"mpeg\" -i x", word, sizeof word));
  EXPECT_STREQ(word, "/usr/bin/ffmpeg");
  // This path has 24 characters and does not fit in 16. The function fails instead of handing back
  // a shortened word, which a caller might take for a different program.
  EXPECT_FALSE(firstCommandWord("/a/very/long/path/ffmpeg", word, sizeof word));
}

TEST(TreeIoPages, MonitoringOutputAndSelfTest) {
  struct Monitoring : FakeIo {
    // Answers for output 2 alone, so the scaling below appears only if the page asks for the
    // number of the monitoring output.
    int32_t ioBlockMultiplier(int32_t output) override { return output == 2 ? multiplier : 0; }
    int32_t multiplier = 0;
  };
  Monitoring io;
  io.io[ID_SUBLEVEL_SOUNDCARDS_LQLL] = 1;
  io.multiplier = 4;
  IoPages pages(TreeFlags{}, &io);
  const TreeRecorder& r = pages.recorder;
  EXPECT_EQ(pages.item(ID_SUBLEVEL_SOUNDCARDS_LQLL).section, "Low latency output");
  EXPECT_TRUE(pages.recorder.avail.at(ID_SUBLEVEL_SOUNDCARDS_LQLL));
  EXPECT_EQ(pages.item(PARAM_AsioLqllOut1 + 1).key, "ScLqAs2");
  // The third block of dynamic channel ids: +125 is channel 3 and +186 is channel 64, again 62
  // ids, after those of the HD and FM outputs.
  EXPECT_EQ(pages.item(DYNAMIC_ID_START + 125).key, "ScLqAs3");
  EXPECT_EQ(pages.item(DYNAMIC_ID_START + 186).entry, "ASIO Override channel 64");
  EXPECT_EQ(r.indexOf(DYNAMIC_ID_START + 125), r.indexOf(PARAM_AsioLqllOut1 + 1) + 1);
  // The device comes directly after the last channel, which fixes the end of the channel list.
  EXPECT_EQ(r.indexOf(NOSAVEPARAM_LQLLOUTPUT_Device), r.indexOf(DYNAMIC_ID_START + 186) + 1);
  const auto& post = pages.item(PARAM_OUTPUT_LQLL_Blocksize_samples).post;
  // Checks that a scale step is present and not its factor; a wrong multiplier would pass here.
  EXPECT_NE(std::find(post.begin(), post.end(), TREE_POST_scale), post.end());

  EXPECT_EQ(pages.item(PARAM_RUNSELFTEST_DIRECTORY).section, "I/O self test");
  EXPECT_TRUE(pages.item(PARAM_RUNSELFTEST_DIRECTORY).saved);
  EXPECT_FALSE(pages.item(NOSAVEPARAM_RUNSELFTEST_OUTPUT).saved);
  EXPECT_FALSE(pages.item(NOSAVEPARAM_RUNSELFTEST_INPUT).saved);
  EXPECT_EQ(pages.item(ID_SUBLEVEL_STREAMOUTPUT).section, "Output stream");

  // Output not in use, no block multiplier: page withdrawn, samples unscaled.
  Monitoring idle;
  IoPages closed(TreeFlags{}, &idle);
  EXPECT_FALSE(closed.recorder.avail.at(ID_SUBLEVEL_SOUNDCARDS_LQLL));
  const auto& plain = closed.item(PARAM_OUTPUT_LQLL_Blocksize_samples).post;
  EXPECT_EQ(std::find(plain.begin(), plain.end(), TREE_POST_scale), plain.end());

  // Without low latency the self test follows the calibration page directly.
  TreeFlags noLowLatency;
  noLowLatency.lowLatency = false;
  IoPages without(noLowLatency);
  EXPECT_FALSE(without.has(ID_SUBLEVEL_SOUNDCARDS_LQLL));
  EXPECT_FALSE(without.has(PARAM_LQLL_Volume));
  // Refers to the last stereo test box, so the self test must close up to it without leaving a gap
  // or a heading behind.
  EXPECT_EQ(without.recorder.indexOf(ID_SUBLEVEL_SOUNDCARDS_SELFTEST),
            without.recorder.indexOf(PARAM_FM_Calibrate_StereoTest_0 + 2) + 1);
}

TEST(TreeIoPages, StreamingOutputRows) {
  IoPages pages{TreeFlags{}};
  const TreeRecorder& r = pages.recorder;
  // Output 1 has 26 rows, outputs 2 to 8 have 24 each.
  EXPECT_EQ(r.indexOf(ID_OPEN_STREAMOUTPUT_TLS) - r.indexOf(ID_SUBLEVEL_STREAMOUTPUT),
            1 + 26 + 7 * 24);
  // Output 1 has ids without a suffix and the _0 series begins with output 2. Offset 3 is
  // therefore output 5: its key ends in 3 but its entry in 5. Both numberings are expected here,
  // so neither may be adjusted to match the other.
  const struct {
    int32_t id;
    const char* key;
    const char* entry;
    const char* name;
  } rows[] = {
      {PARAM_STREAMOUTPUT_Enabled, "StOEnab", "Enabled", "Stream"},
      {PARAM_STREAMOUTPUT_Via, "StOVia", "Stream via", "Stream via"},
      {PARAM_STREAMOUTPUT_Enabled_0 + 3, "StOEnab3", "Enabled 5", "Stream"},
      {PARAM_STREAMOUTPUT_SCID_0 + 6, "StScID6", "Shoutcast ID 8", "Stream ID (0 for default)"},
      {PARAM_STREAMOUTPUT_Samplerate_0 + 1, "StOSrae1", "Sample rate 3", "Sample rate"},
      {ID_OPEN_STREAMOUTPUT, "", "", "Output stream 1"},
      {ID_OPEN_STREAMOUTPUT_0 + 6, "", "", "Output stream 8"},
      {PARAM_STREAMOUTPUT_SONG_FROMARTISTTITLE, "StOSonAT", "Use Artist/Title for Song data",
       "Use 'Artist - Title' for song if empty"},
      {PARAM_STREAMOUTPUT_NAME, "StOName", "Name", "Name"},
  };
  for (const auto& row : rows) {
    const RecordedItem& item = pages.item(row.id);
    EXPECT_EQ(item.key, row.key) << paramIdName(row.id);
    EXPECT_EQ(item.entry, row.entry) << paramIdName(row.id);
    EXPECT_EQ(item.name, row.name) << paramIdName(row.id);
    EXPECT_EQ(item.section, "Output stream") << paramIdName(row.id);
  }
  // Compares the ids as plain numbers, so that an insertion which renumbers the series fails here,
  // even though the rest of the test uses the symbols and would still pass.
  EXPECT_EQ(PARAM_STREAMOUTPUT_Enabled_0 + 3, 9510);
  EXPECT_EQ(PARAM_STREAMOUTPUT_SCID_0 + 6, 10072);
  EXPECT_FALSE(pages.recorder.avail.at(PARAM_STREAMOUTPUT_Via));
}

// What an output offers follows the engine (stream-via 1 is not the built-in
// one; outputs 2 to 8 always use it), the codec (0 MP3, 1 Vorbis, 3 AAC),
// variable bitrate and the server type (0 Icecast, 2 Shoutcast, 1 HTTP).
TEST(TreeIoPages, StreamingOutputAvailability) {
  // Ids of one output by role. codec, vbr and server are the settings a case writes, the others
  // are items whose offer is checked; codec2 is the same id as codec, once as input and once as
  // result. The initialisers below depend on this member order.
  struct Ids {
    int32_t codec, vbr, server, codec2, mp3, aac, max, vorbis, rate, mount, scid, password, tls;
  };
  const Ids first{PARAM_STREAMOUTPUT_CodecFormat2,  PARAM_STREAMOUTPUT_Mp3BitrateVariable,
                  PARAM_STREAMOUTPUT_Connection,    PARAM_STREAMOUTPUT_CodecFormat2,
                  PARAM_STREAMOUTPUT_Mp3Bitrate,    PARAM_STREAMOUTPUT_AacType,
                  PARAM_STREAMOUTPUT_Mp3BitrateMax, PARAM_STREAMOUTPUT_VorbisQuality,
                  PARAM_STREAMOUTPUT_Samplerate,    PARAM_STREAMOUTPUT_PATH,
                  PARAM_STREAMOUTPUT_SCID,          PARAM_STREAMOUTPUT_PASSWORD,
                  PARAM_STREAMOUTPUT_TRYTLS};
  const Ids last{
      PARAM_STREAMOUTPUT_CodecFormat2_0 + 6,  PARAM_STREAMOUTPUT_Mp3BitrateVariable_0 + 6,
      PARAM_STREAMOUTPUT_Connection_0 + 6,    PARAM_STREAMOUTPUT_CodecFormat2_0 + 6,
      PARAM_STREAMOUTPUT_Mp3Bitrate_0 + 6,    PARAM_STREAMOUTPUT_AacType_0 + 6,
      PARAM_STREAMOUTPUT_Mp3BitrateMax_0 + 6, PARAM_STREAMOUTPUT_VorbisQuality_0 + 6,
      PARAM_STREAMOUTPUT_Samplerate_0 + 6,    PARAM_STREAMOUTPUT_PATH_0 + 6,
      PARAM_STREAMOUTPUT_SCID_0 + 6,          PARAM_STREAMOUTPUT_PASSWORD_0 + 6,
      PARAM_STREAMOUTPUT_TRYTLS_0 + 6};
  // The columns from codec2 to tls give the result for output 1. Codec 0 with variable bitrate
  // offers the maximum bitrate when via is 0, but not in the last row, where via is 1. Mount,
  // stream id and password follow the server type and hold for both outputs checked.
  const struct {
    double via, codec, vbr, server;
    bool combined, codec2, mp3, aac, max, vorbis, rate, mount, scid, password, tls;
  } cases[] = {
      {0, 0, 1, 0, false, true, true, false, true, false, true, true, false, true, true},
      {0, 0, 0, 2, false, true, true, false, false, false, true, false, true, true, true},
      {0, 3, 1, 2, false, true, false, true, false, false, false, false, true, true, true},
      {0, 1, 0, 1, false, true, false, false, false, true, false, false, false, false, true},
      {1, 1, 1, 0, true, false, false, false, false, true, true, true, false, true, false},
      {1, 0, 1, 2, true, false, false, false, false, false, true, false, true, true, false},
  };
  for (const auto& c : cases) {
    FakeIo io;
    io.processing[PARAM_STREAMOUTPUT_Via] = c.via;
    // Both outputs get the same settings, so a difference between them can only come from the
    // stream-via choice. Checking the first and the last output covers both ends of the row of
    // eight.
    for (const Ids* ids : {&first, &last}) {
      io.processing[ids->codec] = c.codec;
      io.processing[ids->vbr] = c.vbr;
      io.processing[ids->server] = c.server;
    }
    IoPages pages(TreeFlags{}, &io);
    const auto& avail = pages.recorder.avail;
    EXPECT_EQ(avail.at(PARAM_STREAMOUTPUT_CodecFormat), c.combined) << c.via;
    for (const Ids* ids : {&first, &last}) {
      // The stream-via choice belongs to output 1; the others are built-in.
      bool own = ids == &first;
      bool builtIn = !own || c.via != 1;
      const struct {
        int32_t id;
        bool offered;
      } expected[] = {{ids->codec2, own ? c.codec2 : true},
                      {ids->mp3, builtIn && c.codec == 0},
                      {ids->aac, builtIn && c.codec == 3},
                      {ids->max, own ? c.max : c.codec == 0 && c.vbr != 0},
                      {ids->vorbis, c.vorbis},
                      {ids->rate, own ? c.rate : c.codec == 0},
                      {ids->mount, c.mount},
                      {ids->scid, c.scid},
                      {ids->password, c.password},
                      {ids->tls, own ? c.tls : true}};
      for (const auto& e : expected) {
        // An item that never received an avail step counts as offered. Calling at() directly would
        // throw for such items.
        bool offered = avail.count(e.id) ? avail.at(e.id) : true;
        EXPECT_EQ(offered, e.offered)
            << paramIdName(e.id) << " via " << c.via << " codec " << c.codec;
      }
    }
  }
}

TEST(TreeIoPages, StreamingTrackDataFromFile) {
  // The fetch switch follows the file switch, and the two markers follow the fetch switch alone.
  // In the last row the file switch is off and fetch is on, so the markers are offered although
  // the switch that controls them is not.
  const struct {
    double fromFile, fetch;
    bool fetchOffered, markersOffered;
  } cases[] = {{0, 0, false, false}, {1, 0, true, false}, {1, 1, true, true}, {0, 1, false, true}};
  for (const auto& c : cases) {
    FakeIo io;
    io.processing[PARAM_STREAMOUTPUT_DATAFROMFILE] = c.fromFile;
    io.processing[PARAM_STREAMOUTPUT_TITLE_FROMFILE] = c.fetch;
    IoPages pages(TreeFlags{}, &io);
    const auto& avail = pages.recorder.avail;
    EXPECT_EQ(avail.at(PARAM_STREAMOUTPUT_TITLE_FROMFILE), c.fetchOffered);
    EXPECT_EQ(avail.at(PARAM_STREAMOUTPUT_TITLE_FROMFILE_FROM), c.markersOffered);
    EXPECT_EQ(avail.at(PARAM_STREAMOUTPUT_TITLE_FROMFILE_UPTO), c.markersOffered);
    EXPECT_FALSE(avail.at(PARAM_STREAMOUTPUT_TITLE));
    EXPECT_TRUE(avail.at(PARAM_STREAMOUTPUT_SONG_FROMARTISTTITLE));
  }
}

// The FFmpeg program is offered while something runs FFmpeg with the built
// command line: the main input, or the second input or HD output in use.
TEST(TreeIoPages, FfmpegProgramOfferedWhenABuiltCommandRuns) {
  // Inputs are numbered from 0 in this call, so input 1 is the second one.
  struct Uses : FakeIo {
    bool ioInputActive(int32_t input) override { return input == 1 && input2; }
    bool hdOutputActive() override { return hd; }
    bool input2 = false;
    bool hd = false;
  };
  constexpr double kFfmpeg = -800000;
  // The main input counts without an activity flag, whereas the second input and the HD output
  // count only while active; both appear with the same device on and off. The second row shows
  // that a full command on the main input withdraws the program.
  const struct {
    double input1, fullCommand;
    bool input2;
    double device2;
    bool hd;
    double hdDevice;
    bool offered;
  } cases[] = {{kFfmpeg, 0, false, 0, false, 0, true}, {kFfmpeg, 1, false, 0, false, 0, false},
               {3, 0, true, kFfmpeg, false, 0, true},  {3, 0, false, kFfmpeg, false, 0, false},
               {3, 0, false, 0, true, kFfmpeg, true},  {3, 0, false, 0, false, kFfmpeg, false},
               {-1, 0, false, 0, false, 0, false}};
  for (const auto& c : cases) {
    Uses io;
    io.io[NOSAVEPARAM_INPUT1_Device] = c.input1;
    io.io[PARAM_Input1_FFMPEG_USE_CMD] = c.fullCommand;
    io.input2 = c.input2;
    io.io[NOSAVEPARAM_INPUT2_Device] = c.device2;
    io.hd = c.hd;
    io.io[NOSAVEPARAM_NORMALOUTPUT_Device] = c.hdDevice;
    IoPages pages(TreeFlags{}, &io);
    EXPECT_EQ(pages.recorder.avail.at(PARAM_ANY_FFMPEG_BINARY), c.offered)
        << c.input1 << " " << c.device2;
  }
}

TEST(TreeIoPages, TesselVersionPlusAndVariableBitrate) {
  // Version 0 offers the V0 bitrate. The V1 bitrate and the partial reset interval need a version
  // other than 0 with Plus off, as with 1004 and 4. Plus brings its own bitrate and the variable
  // bitrate switch. The threshold follows that switch even with Plus off, as the last row shows.
  const struct {
    double version, plus, vbr;
    bool v1, bitrate, plusRate, partial, vbrOffered, threshold;
  } cases[] = {{1004, 0, 0, false, true, false, true, false, false},
               {0, 0, 0, true, false, false, false, false, false},
               {0, 1, 1, true, false, true, false, true, true},
               {2, 1, 0, false, false, true, false, true, false},
               {4, 0, 1, false, true, false, true, false, true}};
  for (const auto& c : cases) {
    FakeIo io;
    io.processing[PARAM_TSLX_Version] = c.version;
    io.processing[PARAM_TSLX_PlusEnabled] = c.plus;
    io.processing[PARAM_TSLX_VariableBitrate] = c.vbr;
    IoPages pages(TreeFlags{}, &io);
    const auto& avail = pages.recorder.avail;
    EXPECT_EQ(avail.at(PARAM_TSLX_Bitrate_V0), c.v1) << c.version;
    EXPECT_EQ(avail.at(PARAM_TSLX_Bitrate_V1), c.bitrate) << c.version;
    EXPECT_EQ(avail.at(PARAM_TSLX_Bitrate_V4PLUS), c.plusRate) << c.version;
    EXPECT_EQ(avail.at(PARAM_TSLX_ResetPartialInterval), c.partial) << c.version;
    EXPECT_EQ(avail.at(PARAM_TSLX_VariableBitrate), c.vbrOffered) << c.version;
    EXPECT_EQ(avail.at(PARAM_TSLX_VariableBitrateBits), c.threshold) << c.version;
  }
  IoPages pages{TreeFlags{}};
  // The entry has two spaces before "version". They are part of the name, so tidying them up would
  // give the setting another entry.
  EXPECT_EQ(pages.item(PARAM_TSLX_Version).entry, "Corvane Tessel  version");
  EXPECT_EQ(pages.item(PARAM_TSLX_Version).section, "Corvane Tessel");
  EXPECT_EQ(pages.item(PARAM_TSLX_PasswordProtectStream).entry, "Password protect stream");
}

TEST(TreeIoPages, TesselKeyNoticeAndRecoveryLatency) {
  const struct {
    double protect;
    const char* key;
    bool notice;
  } keys[] = {{1, "", true}, {1, "a", false}, {0, "", false}};
  for (const auto& k : keys) {
    FakeIo io;
    io.processing[PARAM_TSLX_PasswordProtectStream] = k.protect;
    // The key is passed as a record text and not through the processing values, because the notice
    // depends on the text the item itself holds at registration.
    IoPages pages(TreeFlags{}, &io, {{PARAM_TSLX_Key, k.key}});
    EXPECT_EQ(pages.recorder.avail.at(NOSAVEPARAM_TSLX_NOHASH), k.notice)
        << k.protect << " '" << k.key << "'";
  }

  // A delay of 10 gives 0.2 seconds and one of 255 with an overhead of 3 gives 2.8. The other
  // three rows set delay, overhead and encoder to 0 in turn, so the notice is shown to need all
  // three.
  const struct {
    double encoder, delay, overhead;
    const char* text;
  } notices[] = {{1, 10, 1, "Minimum required decoder latency for error correction: 0.2 seconds"},
                 {1, 255, 3, "Minimum required decoder latency for error correction: 2.8 seconds"},
                 {1, 0, 1, ""},
                 {1, 10, 0, ""},
                 {0, 10, 1, ""}};
  for (const auto& n : notices) {
    FakeIo io;
    io.processing[PARAM_TSLX_Encoder_Enabled] = n.encoder;
    io.processing[PARAM_TSLX_RedundancyPacketDelay] = n.delay;
    io.processing[PARAM_TSLX_RedundancyPacketOverhead] = n.overhead;
    IoPages pages(TreeFlags{}, &io);
    EXPECT_EQ(pages.item(NOSAVEPARAM_TSLX_FEC_INFO).text, n.text) << n.encoder << " " << n.delay;
  }
}

TEST(TreeIoPages, TesselDestinationRows) {
  IoPages pages{TreeFlags{}};
  const TreeRecorder& r = pages.recorder;
  // Offset 99 is the last of 100 rows, and some blocks touch: Enabled ends at 4316 and IP begins
  // at 4317, so an offset of 100 would land in another setting without any error. Padding differs
  // between keys as well: row 29 is 029 in the TTL key, row 3 is 03 in the RIST mode key.
  const struct {
    int32_t id, number;
    const char* key;
    const char* entry;
  } rows[] = {
      {PARAM_TSLX_Enabled_0 + 99, 4316, "TSLOn99", "Corvane Tessel Enabled 99"},
      {PARAM_TSLX_RIST_0 + 99, 9288, "TSLRI99", "Corvane Tessel use RIST 99"},
      {PARAM_TSLX_Decoder_Port_RistMode_0 + 99, 9725, "TSLXRM99",
       "Corvane Tessel Port RIST mode 99"},
      {PARAM_EncoderDecoder_RIST_AdvancedURL_0 + 99, 9833, "TSLXSI99", "RIST advanced URL 99"},
      {PARAM_TSLX_IP_0 + 99, 4416, "TSLIP99", "Corvane Tessel IP 99"},
      {PARAM_TSLX_Port_0 + 99, 4516, "TSLPo99", "Corvane Tessel Port 99"},
      {PARAM_TSLX_Interface_0 + 99, 4752, "TSLIf99", "Corvane Tessel Interface 99"},
      {PARAM_TSLX_NAME_0 + 99, 8399, "TSLDe99", "Corvane Tessel target description 99"},
      {PARAM_TSLX_MulticastTTL_0 + 29, 9941, "TSMT029", "Corvane Tessel Multicast TTL 29"},
      {PARAM_TSLX_Decoder_Port_RistMode_0 + 3, 9629, "TSLXRM03",
       "Corvane Tessel Port RIST mode 3"}};
  for (const auto& row : rows) {
    EXPECT_EQ(row.id, row.number);
    EXPECT_EQ(pages.item(row.id).key, row.key);
    EXPECT_EQ(pages.item(row.id).entry, row.entry);
  }
  // Row 29 is the last with a TTL; each row runs on, port, TTL, interface.
  EXPECT_EQ(r.indexOf(PARAM_TSLX_MulticastTTL_0 + 29), r.indexOf(PARAM_TSLX_Port_0 + 29) + 1);
  EXPECT_FALSE(pages.has(PARAM_TSLX_MulticastTTL_0 + 30));
  // From row 30 on the interface follows the port directly, since the TTL between them is gone.
  EXPECT_EQ(r.indexOf(PARAM_TSLX_Interface_0 + 30), r.indexOf(PARAM_TSLX_Port_0 + 30) + 1);
  // The description is the last item of a row and the switch the first of the next, so rows follow
  // each other without separators.
  EXPECT_EQ(r.indexOf(PARAM_TSLX_Enabled_0 + 30), r.indexOf(PARAM_TSLX_NAME_0 + 29) + 1);
  EXPECT_EQ(pages.item(PARAM_TSLX_Port_0).cls, TREE_CLASS_PDec);
  EXPECT_FALSE(pages.recorder.avail.at(PARAM_TSLX_MulticastTTL_dummy));
  EXPECT_EQ(pages.item(PARAM_TSLX_MulticastTTL_dummy).entry, "-");

  // A VRN edition: two rows, both with a TTL, the port a choice; no GPS page.
  IoPages variant(vrnEditionFlags());
  EXPECT_TRUE(variant.has(PARAM_TSLX_MulticastTTL_0 + 1));
  EXPECT_FALSE(variant.has(PARAM_TSLX_Enabled_0 + 2));
  EXPECT_EQ(variant.item(PARAM_TSLX_Port_0 + 1).cls, TREE_CLASS_PEnum);
  EXPECT_FALSE(variant.has(ID_SUBLEVEL_TSLX_GPS));
  EXPECT_EQ(variant.recorder.indexOf(ID_OPEN_TSLX_GPO),
            variant.recorder.indexOf(NOSAVEPARAM_TSLX_FEC_INFO) + 1);
}

TEST(TreeIoPages, TesselGpsDeviceAndStatus) {
  // Device -1 offers a device name, and -2 offers the clock offset in place of baud rate and
  // delay. Devices 0 and 100 need neither name nor offset. The status items go with stamping: 0
  // with stamping on shows them, 100 with stamping off does not.
  const struct {
    double device, stamping;
    bool name, offset, baud, delay, status;
  } cases[] = {{-1, 1, true, false, true, true, true},
               {-2, 0, false, true, false, false, false},
               {0, 1, false, false, true, true, true},
               {100, 0, false, false, true, true, false}};
  for (const auto& c : cases) {
    FakeIo io;
    io.processing[PARAM_TSLX_GpsNmeaDeviceSelection] = c.device;
    io.processing[PARAM_TSLX_gps_stamping_enabled] = c.stamping;
    IoPages pages(TreeFlags{}, &io);
    const auto& avail = pages.recorder.avail;
    EXPECT_EQ(avail.at(PARAM_TSLX_GpsNmeaDeviceName), c.name) << c.device;
    EXPECT_EQ(avail.at(PARAM_TSLX_GpsSystemClockOffset), c.offset) << c.device;
    EXPECT_EQ(avail.at(PARAM_TSLX_GpsNmeaDeviceBaudrate), c.baud) << c.device;
    EXPECT_EQ(avail.at(PARAM_TSLX_GpsStampingDelay), c.delay) << c.device;
    for (int32_t id : {NOSAVEPARAM_has_gps_lock, NOSAVEPARAM_has_nmea_timestamps,
                       NOSAVEPARAM_has_nmea_timestamps_timestamp, NOSAVEPARAM_has_gps_encoderOffset,
                       NOSAVEPARAM_gpsStatus_stamperSampleRate}) {
      EXPECT_EQ(avail.at(id), c.status) << paramIdName(id);
      EXPECT_FALSE(pages.item(id).saved);
    }
  }
  IoPages pages{TreeFlags{}};
  // The key pads the pin to two digits, the entry and the name do not.
  EXPECT_EQ(pages.item(PARAM_GPO0 + 7).key, "GPOpin07");
  EXPECT_EQ(pages.item(PARAM_GPO0 + 7).entry, "Corvane Tessel GPO pin 7");
  EXPECT_EQ(pages.item(PARAM_GPO0 + 7).name, "Pin 7");
  EXPECT_FALSE(pages.item(NOSAVEPARAM_TSLX_STATS_AVG_BITRATE).saved);
  // The file name for localisation is the last item the builder registers, so a group added at the
  // end of the pages has to update this line.
  EXPECT_EQ(pages.recorder.items.back().id, NOSAVEPARAM_TSLX_SEND_LOCALIZATION_FILENAME);
}

// Stream passwords and the Tessel keys are secrets, and only trusted sources
// may set them.
TEST(TreeIoPages, SecretsAndGuardedSettings) {
  IoPages pages{TreeFlags{}};
  // The two flags are independent. Stored keys and stream passwords have both, the unsaved
  // password and hash are secret but not guarded, paths and device names are guarded but not
  // secret, and the login has neither.
  const struct {
    int32_t id;
    bool secret, guarded;
  } cases[] = {{PARAM_STREAMOUTPUT_PASSWORD, true, true},
               {PARAM_STREAMOUTPUT_PASSWORD_0 + 6, true, true},
               {PARAM_TSLX_Key, true, true},
               {NOSAVEPARAM_TSLX_Password, true, false},
               {NOSAVEPARAM_TSLX_Hash, true, false},
               {PARAM_STREAMOUTPUT_LOGIN, false, false},
               {PARAM_RUNSELFTEST_DIRECTORY, false, true},
               {PARAM_STREAMOUTPUT_TLS_CA_FILE, false, true},
               {PARAM_TSLX_GpsNmeaDeviceName, false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(pages.item(c.id).secret, c.secret) << paramIdName(c.id);
    EXPECT_EQ(pages.item(c.id).guarded, c.guarded) << paramIdName(c.id);
  }
  EXPECT_FALSE(pages.item(NOSAVEPARAM_TSLX_Password).saved);
  EXPECT_FALSE(pages.item(NOSAVEPARAM_TSLX_Hash).saved);
}

// A path or file name read at start-up that could name something else than
// it seems is replaced by nothing, with a message.
TEST(TreeIoPages, UnsafePathsAreRefused) {
  // The rule depends on the setting: /etc/passwd is well formed as a path but is refused as a GPS
  // device, and the localisation file takes a bare name without any directory. Accepted texts come
  // through unchanged.
  const struct {
    int32_t id;
    const char* text;
    const char* kept;
  } cases[] = {
      {PARAM_RUNSELFTEST_DIRECTORY, "/var/lib/quillon/selftest", "/var/lib/quillon/selftest"},
      {PARAM_RUNSELFTEST_DIRECTORY, "selftest", ""},
      {PARAM_STREAMOUTPUT_TLS_CA_DIR, "/etc/ssl/certs", "/etc/ssl/certs"},
      {PARAM_STREAMOUTPUT_TLS_CA_FILE, "/etc/ssl/certs/../../shadow", ""},
      {PARAM_STREAMOUTPUT_DATAFROMFILE_FILENAME, "/srv/now\nplaying.txt", ""},
      {PARAM_STREAMOUTPUT_DATAFROMFILE_FILENAME, "/srv/nowplaying.txt", "/srv/nowplaying.txt"},
      {PARAM_TSLX_GpsNmeaDeviceName, "/dev/ttyS0", "/dev/ttyS0"},
      {PARAM_TSLX_GpsNmeaDeviceName, "/etc/passwd", ""},
      {PARAM_TSLX_LOCALIZATION_Filename, "station-id.wav", "station-id.wav"},
      {PARAM_TSLX_LOCALIZATION_Filename, "../station-id.wav", ""}};
  for (const auto& c : cases) {
    // The text arrives as a record text here, whereas the FFmpeg test supplies it through ioTexts,
    // so the two tests cover different ways in.
    IoPages pages(TreeFlags{}, nullptr, {{c.id, c.text}});
    EXPECT_EQ(pages.recorder.texts.at(c.id), c.kept) << paramIdName(c.id) << " " << c.text;
  }
}

TEST(TreeCommandCheck, PathsDevicesAndFileNames) {
  // A device must be a path below /dev/ with something after it, so /dev/ alone passes as a path
  // only. "." and ".." are refused as whole components, which is why /srv/..x/y. passes. A tab and
  // the character 0x7f are refused by all three checks, and a name may not contain a slash.
  const struct {
    const char* text;
    bool path, device, name;
  } cases[] = {{"", true, true, true},
               {"/var/lib/quillon", true, false, false},
               {"/dev/ttyUSB0", true, true, false},
               {"/dev/", true, false, false},
               {"/dev/../etc/passwd", false, false, false},
               {"/srv/./x", false, false, false},
               {"/srv/..x/y.", true, false, false},
               {"relative/dir", false, false, false},
               {"station.wav", false, false, true},
               {"..", false, false, false},
               {".", false, false, false},
               {"/tmp/a\tb", false, false, false},
               {"a\x7f", false, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(filePathProblem(c.text) == nullptr, c.path) << c.text;
    EXPECT_EQ(devicePathProblem(c.text) == nullptr, c.device) << c.text;
    EXPECT_EQ(fileNameProblem(c.text) == nullptr, c.name) << c.text;
  }
}

}  // namespace

}  // namespace quillon
