#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "params/tree/command_check.h"
#include "params/tree/id_names.h"
#include "tree_recorder.h"

namespace {

// Records items with the initial values and texts they were built with, so
// registration-time reads see them, and takes the view-11 marks it is told.
class ValueRecorder : public TreeRecorder {
 public:
  using TreeRecorder::TreeRecorder;
  void addItem(const TreeItem& item) override {
    TreeRecorder::addItem(item);
    values[item.id] = item.hasInitial ? item.initial : 0;
    texts[item.id] = item.initialText != nullptr ? item.initialText : "";
    items.back().text = texts[item.id];
  }
  void applyPost(int32_t id, uint8_t op, double a, double b, int32_t ref, const char* text) override {
    TreeRecorder::applyPost(id, op, a, b, ref, text);
    if (op == TREE_POST_avail) avail[id] = a != 0;
    if (op == TREE_POST_set) values[id] = a;
    if (op == TREE_POST_mark) marked.push_back(id);
  }
  void setText(int32_t id, const char* text) override {
    texts[id] = text;
    items[indexOf(id)].text = text;
  }
  bool takeViewChanged(int32_t id) override { return changed.erase(id) != 0; }
  double value(int32_t id) override { return values.count(id) ? values[id] : 0; }
  double enabled(int32_t id) override { return values.count(id) ? 1 : 0; }
  const char* text(int32_t id) override { return texts.count(id) ? texts[id].c_str() : ""; }

  std::map<int32_t, double> values;
  std::map<int32_t, std::string> texts;
  std::map<int32_t, bool> avail;
  std::map<int32_t, bool> changed;
  std::vector<int32_t> marked;
};

// The I/O state and processing settings a test starts the pages from.
struct FakeIo : TreeServices {
  double ioValue(int32_t id) override { return io.count(id) ? io[id] : 0; }
  const char* ioText(int32_t id) override { return ioTexts.count(id) ? ioTexts[id].c_str() : ""; }
  double processingValue(int32_t id) override { return processing.count(id) ? processing[id] : 0; }
  int32_t hostForcedSampleRate() override { return host; }
  int32_t aes67ForcedSampleRate() override { return aes67; }
  void startDiscoveryThread() override { events.push_back("start"); }
  void stopDiscoveryThread() override { events.push_back("stop"); }
  void setDiscoverySources(bool livewire, bool ravenna, bool dante) override {
    sources = {livewire, ravenna, dante};
  }
  std::map<int32_t, double> io;
  std::map<int32_t, std::string> ioTexts;
  std::map<int32_t, double> processing;
  int32_t host = 0;
  int32_t aes67 = 0;
  std::vector<std::string> events;
  std::vector<bool> sources;
};

struct IoPages {
  explicit IoPages(const TreeFlags& flags, FakeIo* io = nullptr) : recorder(flags) {
    TreeContext ctx{recorder, io != nullptr ? *io : services};
    registerBuilder(ctx, TREE_BUILDER_io);
    count = ctx.index;
  }
  const RecordedItem& item(int32_t id) const { return recorder.items.at(recorder.indexOf(id)); }
  bool has(int32_t id) const { return recorder.indexOf(id) >= 0; }
  FakeIo services;
  ValueRecorder recorder;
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
// outputs (1 + 26 + 7 x 24 with 34 shared items) and the Tessel pages: 24
// stream and security items, 3 + 830 destination items (100 rows, the first
// 30 with a TTL) and 5 of error recovery, the GPS page (17), the GPO group
// (11), statistics (5) and localisation (4); a VRN edition has 2 rows of 9
// and no GPS page.
TEST(TreeIoPages, ItemCountsForEveryEdition) {
  for (const Edition& e : allEditions()) {
    const TreeFlags& f = e.flags;
    int32_t expected = f.vrn ? 80 + 41 + 86 + 4 : f.yrk ? 92 + 123 + 104 : 94 + 48 + 92 + 22 + 123 + 104;
    if (!f.mainInstance) expected -= f.vrn ? 17 : 21;
    expected += (f.lowLatency ? 81 : 0) + 7 + 195 + 34;
    expected += 24 + 3 + (f.vrn ? 2 * 9 : 100 * 8 + 30) + 5 + (f.vrn ? 0 : 17) + 11 + 5 + 4;
    IoPages pages(f);
    EXPECT_EQ(pages.count, expected) << e.name << (f.mainInstance ? " main" : " second");
    EXPECT_EQ(static_cast<int32_t>(pages.recorder.items.size()), pages.count);
    std::set<std::pair<std::string, std::string>> seen;
    for (const RecordedItem& item : pages.recorder.items) {
      if (item.saved) EXPECT_TRUE(seen.insert({item.section, item.entry}).second) << paramIdName(item.id);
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
  EXPECT_EQ(other.recorder.indexOf(ID_SUBLEVEL_IO), 0);
  EXPECT_EQ(other.item(ID_SUBLEVEL_IO).section, "Quillon Configuration");

  IoPages main{TreeFlags{}};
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
  EXPECT_EQ(main.item(PARAM_AsioInput1_2).entry, "ASIO Override channel 2");
  EXPECT_EQ(main.item(PARAM_AsioInput1_1).name, "Channel 1");

  TreeFlags vrn = vrnEdition();
  IoPages variant(vrn);
  EXPECT_FALSE(variant.has(PARAM_INPUT_SampleRate));
  EXPECT_TRUE(variant.has(PARAM_DISPLAY_SYNC));
  EXPECT_FALSE(variant.has(PARAM_Input1_LiveWire_Port));
  EXPECT_FALSE(variant.has(PARAM_sample_rate_follow_enabled));
  // Without the synchronisation choice the advanced items are not offered.
  EXPECT_FALSE(variant.recorder.avail.at(PARAM_sample_rate_follow_speed));
}

TEST(TreeIoPages, ChannelSetupIsMonoWhenBothChannelsTakeOneSource) {
  const struct {
    double first, second;
    const char* text;
  } cases[] = {{3, 3, " (mono)"}, {-1, 4, " (mono)"}, {2, -1, " (mono)"}, {0, 1, ""}};
  for (const auto& c : cases) {
    FakeIo io;
    io.io[PARAM_AsioInput1_1] = c.first;
    io.io[PARAM_AsioInput1_2] = c.second;
    IoPages pages(TreeFlags{}, &io);
    EXPECT_EQ(pages.item(PARAM_NONSTANDARD_INPUT1CHANNELS).text, c.text) << c.first << " " << c.second;
  }
}

TEST(TreeIoPages, ForcedSampleRateTextPrefersThePluginHost) {
  const struct {
    int32_t host, aes67;
    const char* text;
  } cases[] = {{0, 0, ""}, {48000, 0, "48000 (by plug-in host)"}, {0, 44100, "44100 (by LiveWire+ AES67)"},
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
  EXPECT_DOUBLE_EQ(off.recorder.values.at(PARAM_sample_rate_follow_turbo), 0.4);
  // The neutral second stage follows the shared condition.
  EXPECT_FALSE(off.recorder.avail.at(PARAM_inputtilt_rc2));
  IoPages followed(shared, &io);
  EXPECT_TRUE(followed.recorder.avail.at(PARAM_inputtilt_rc2_link_to_rc));

  io.processing[PARAM_sample_rate_follow_enabled] = 1;
  io.processing[PARAM_sample_rate_follow_turbo] = 0.7;
  io.processing[PARAM_inputtilt_rc2] = 12;
  IoPages on(TreeFlags{}, &io);
  EXPECT_TRUE(on.recorder.avail.at(PARAM_sample_rate_follow_resample_quality));
  EXPECT_DOUBLE_EQ(on.recorder.values.at(PARAM_sample_rate_follow_turbo), 0.7);
  EXPECT_TRUE(on.recorder.avail.at(PARAM_inputtilt_rc2));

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
  EXPECT_EQ(io.sources, (std::vector<bool>{false, true, false}));
  // The same services registering again with Ravenna off stop the thread.
  io.io[PARAM_Input1_Ravenna_Discovery_Enabled] = 0;
  IoPages none(TreeFlags{}, &io);
  EXPECT_EQ(io.events, (std::vector<std::string>{"start", "stop"}));

  FakeIo second;
  second.io[PARAM_Input1_Ravenna_Discovery_Enabled] = 1;
  TreeFlags other;
  other.mainInstance = false;
  IoPages notMain(other, &second);
  EXPECT_TRUE(second.events.empty());
}

// What the second input's device is decides which stream items it offers.
TEST(TreeIoPages, SecondInputStreamItemsFollowTheDevice) {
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
    io.processing[PARAM_inputtilt2_on] = 1;
    IoPages pages(TreeFlags{}, &io);
    const auto& avail = pages.recorder.avail;
    EXPECT_EQ(avail.at(PARAM_Input2_FFMPEG_USE_CMD), c.useCommand) << c.device;
    EXPECT_EQ(avail.at(PARAM_INPUT2_FFMPEG_CMD), c.command) << c.device;
    EXPECT_EQ(avail.at(PARAM_INPUT2_URL), c.url) << c.device;
    EXPECT_FALSE(avail.at(PARAM_inputtilt2_on));
    EXPECT_EQ(pages.item(PARAM_INPUT2_Mode).section, "Soundcard - Input 2");
  }
  TreeFlags yrk = yrkEdition();
  EXPECT_FALSE(IoPages(yrk).has(PARAM_INPUT2_Enabled));
}

TEST(TreeIoPages, HdOutputChannelsAndAes67Kinds) {
  IoPages pages{TreeFlags{}};
  EXPECT_EQ(pages.item(PARAM_AsioNormOut1 + 1).key, "ScNoAs2");
  EXPECT_EQ(pages.item(DYNAMIC_ID_START + 1).key, "ScNoAs3");
  EXPECT_EQ(pages.item(DYNAMIC_ID_START + 62).entry, "ASIO Override channel 64");
  EXPECT_EQ(pages.item(DYNAMIC_ID_START + 62).name, "Soundcard channel 64");
  EXPECT_EQ(pages.recorder.indexOf(DYNAMIC_ID_START + 1), pages.recorder.indexOf(PARAM_AsioNormOut1 + 1) + 1);
  EXPECT_EQ(pages.item(PARAM_NORMALOUTPUT_CODEC).section, "Soundcard - Normal output");

  struct Active : FakeIo {
    bool hdOutputActive() override { return active; }
    bool active = true;
  };
  const struct {
    bool active;
    double device;
    bool subrange, nic, port, dante;
  } cases[] = {{true, -399999, true, true, true, false},   // generic AES67
               {true, -399997, false, true, false, true},  // Dante
               {true, -399998, false, true, true, false},
               {false, -399999, false, false, false, false},
               {true, -300000, false, false, false, false},
               {true, 2, false, false, false, false}};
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
  struct Clock : FakeIo {
    PtpReading ptpTime() override { return reading; }
    PtpReading reading;
  };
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
    EXPECT_FALSE(pages.item(PARAM_Output1_PTP_STATE).saved);
  }
}

TEST(TreeIoPages, HdOutputEndSynchronisationAndSections) {
  FakeIo io;
  io.processing[PARAM_sample_rate_follow_enabled2_NORMAL] = 2;
  io.processing[PARAM_sample_rate_follow_speed_NORMAL] = 0.2;
  io.processing[PARAM_sample_rate_follow_turbo_NORMAL] = 0.05;
  IoPages off(TreeFlags{}, &io);
  EXPECT_FALSE(off.recorder.avail.at(PARAM_sample_rate_follow_extraoffset_NORMAL));
  EXPECT_DOUBLE_EQ(off.recorder.values.at(PARAM_sample_rate_follow_turbo_NORMAL), 0.2);
  EXPECT_EQ(off.item(PARAM_sample_rate_follow_enabled2_NORMAL).entry, "FM transmitter synchronization enabled");
  EXPECT_EQ(off.item(PARAM_NORMALOUTPUT_AutoRestart_Above).section, "Soundcard - Normal output");
  EXPECT_EQ(off.item(ID_OPEN_SOUNDCARDS_LATENCY_PER_OUTPUT).section, "Direct soundcard access");
  EXPECT_EQ(off.recorder.indexOf(ID_OPEN_SOUNDCARDS_LATENCY_PER_OUTPUT),
            off.recorder.indexOf(ID_OPEN_SOUNDCARDS_SYNCHRONIZATION) + 4);

  io.processing[PARAM_sample_rate_follow_enabled2_NORMAL] = 0;
  io.processing[PARAM_sample_rate_follow_turbo_NORMAL] = 0.5;
  IoPages on(TreeFlags{}, &io);
  EXPECT_TRUE(on.recorder.avail.at(PARAM_sample_rate_follow_extraoffset_NORMAL));
  EXPECT_DOUBLE_EQ(on.recorder.values.at(PARAM_sample_rate_follow_turbo_NORMAL), 0.5);

  TreeFlags vrn = vrnEdition();
  IoPages variant(vrn);
  EXPECT_TRUE(variant.has(PARAM_NORMALOUTPUT_AutoRestart_Below));
  EXPECT_FALSE(variant.has(PARAM_Output1_LiveWire_Name));
  EXPECT_FALSE(variant.has(PARAM_sample_rate_follow_speed_NORMAL));
  EXPECT_FALSE(variant.has(ID_OPEN_SOUNDCARDS_LATENCY));
}

TEST(TreeIoPages, FmOutputTestToneTiltAndClock) {
  const struct {
    double on, tone;
    bool frequency;
  } tones[] = {{1, 0, true}, {1, 1, true}, {1, 9, true}, {1, 10, true}, {1, 3, false},
               {1, 11, false}, {1, 4, false}, {0, 0, false}};
  for (const auto& t : tones) {
    FakeIo io;
    io.processing[PARAM_fmoutputtilt_tone_on] = t.on;
    io.processing[PARAM_fmoutputtilt_tone_square] = t.tone;
    IoPages pages(TreeFlags{}, &io);
    EXPECT_EQ(pages.recorder.avail.at(PARAM_fmoutputtilt_tone_freq), t.frequency) << t.on << " " << t.tone;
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
  EXPECT_EQ(neutral.item(DYNAMIC_ID_START + 63).key, "ScFmAs3");
  EXPECT_EQ(neutral.item(PARAM_FMOutput1_PTP_STATE).text, "System (uptime), day 0, 00:00:00.000000");

  TreeFlags yrk = yrkEdition();
  EXPECT_TRUE(IoPages(yrk).has(PARAM_DSO_Enabled));
  TreeFlags vrn = vrnEdition();
  EXPECT_FALSE(IoPages(vrn).has(PARAM_DSO_Enabled));
}

TEST(TreeIoPages, FmCalibrationBandsAndTestBoxes) {
  IoPages pages{TreeFlags{}};
  const TreeRecorder& r = pages.recorder;
  // The second band registered is band 11 (19 kHz); the last is band 10.
  int32_t first = r.indexOf(PARAM_FM_Calibrate_Freq_band0);
  EXPECT_EQ(r.indexOf(PARAM_FM_Calibrate_Freq_band0 + 10), first + 5);
  EXPECT_EQ(pages.item(PARAM_FM_Calibrate_Volume_10).key, "FmCaV11");
  EXPECT_EQ(pages.item(PARAM_FM_Calibrate_Volume_10).entry, "FM Transmitter Calibration - Volume 19000 Hz");
  EXPECT_EQ(pages.item(PARAM_FM_Calibrate_Phase_10).name, "Phase 19000 Hz");
  EXPECT_EQ(pages.item(PARAM_FM_Calibrate_Phase_10).section, "FM Transmitter");
  int32_t last = r.indexOf(PARAM_FM_Calibrate_StereoTest_0 + 2);
  EXPECT_EQ(r.indexOf(PARAM_FM_Calibrate_PhaseTone_9), last - 3);
  EXPECT_EQ(r.indexOf(ID_SUBLEVEL_SOUNDCARDS_LQLL), last + 1);

  struct Test : FakeIo {
    CalibrationTest fmCalibrationTest() override { return test; }
    CalibrationTest test;
  };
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
      bool box = (item.id >= PARAM_FM_Calibrate_VolTone_0 && item.id <= PARAM_FM_Calibrate_StereoTest_0 + 2);
      if (box && run.recorder.values.at(item.id) != 0) on.push_back(item.id);
      if (box) EXPECT_FALSE(item.saved);
    }
    EXPECT_EQ(on, c.on) << c.mode << " " << c.band;
  }
}

// An unsafe FFmpeg program or command line read at start-up is replaced.
TEST(TreeIoPages, UnsafeCommandSettingsAreReplaced) {
  FakeIo io;
  io.ioTexts[PARAM_INPUT1_FFMPEG_CMD] = "ffmpeg -i x.wav -f s16le {OUT1}; rm -rf ~";
  IoPages pages(TreeFlags{}, &io);
  EXPECT_EQ(pages.recorder.texts.at(PARAM_INPUT1_FFMPEG_CMD), "");
  io.ioTexts[PARAM_INPUT1_FFMPEG_CMD] = "ffmpeg -i \"my file.wav\" -f s16le {OUT1}";
  IoPages safe(TreeFlags{}, &io);
  EXPECT_EQ(safe.recorder.texts.at(PARAM_INPUT1_FFMPEG_CMD), "ffmpeg -i \"my file.wav\" -f s16le {OUT1}");
}

TEST(TreeCommandCheck, ProgramsAndCommandLines) {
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
  for (const auto& c : programs) EXPECT_EQ(executablePathProblem(c.path) == nullptr, c.ok) << c.path;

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
  for (const auto& c : commands) EXPECT_EQ(commandLineProblem(c.command) == nullptr, c.ok) << c.command;

  char word[16];
  EXPECT_TRUE(firstCommandWord("  '/usr/bin/ff'\"mpeg\" -i x", word, sizeof word));
  EXPECT_STREQ(word, "/usr/bin/ffmpeg");
  EXPECT_FALSE(firstCommandWord("/a/very/long/path/ffmpeg", word, sizeof word));
}

}  // namespace
