// The run-time loaded streaming libraries and the streamers' own logic,
// with the server library's send replaced by fakes where a real server
// cannot be made to misbehave on cue.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../aoip/network_test_support.h"
#include "../core_fixture.h"
#include "../e2e_tone_fit.h"
#include "audio_io/io_targets.h"
#include "audio_io/streaming/audio_streamer.h"
#include "audio_io/streaming/avcodec_aac.h"
#include "audio_io/streaming/stream_libraries.h"
#include "audio_io/streaming/stream_library_api.h"
#include "audio_io/streaming/streaming_output_device.h"
#include "runtime/process_flags.h"

namespace quillon {
namespace {

// Loads the streaming libraries through the program's own loader and checks pure helpers against
// tables: ADTS headers, tag text, block sizes and encoder rates. Streamers and output devices are
// then driven with entries of the global table shoutApi swapped for fakes. The FakeShout fixture
// loads the real table, keeps a copy, overwrites single entries and puts the copy back after each
// test. The fakes answer from and record into namespace-level variables, so a test clears for
// itself those the fixture does not. Device tests without fakes aim at a port with no listener,
// where the opens fail.
struct LoaderCase {
  const char* what;
  std::vector<const char*> names;
  std::vector<const char*> symbols;
  bool usable;
  const char* message;  // expected on standard error (empty: nothing)
};

TEST(StreamLoader, MissingLibrariesAndEntryPointsTurnOnlyTheirPartOff) {
  const LoaderCase cases[] = {
      {"missing library",
       {"libquillon-no-such-codec.so.7"},
       {"sf_close"},
       false,
       "Library libquillon-no-such-codec.so.7 not loaded. Ogg Vorbis streaming is disabled. "
       "libquillon-no-such-codec.so.7: cannot open shared object file"},  // with the loader's
                                                                          // reason
      {"an entry point missing",
       {"libsndfile.so.1"},
       {"sf_close", "shout_set_audio_info"},
       false,
       "Library libsndfile.so.1 loaded, but couldn't load all functions. Ogg Vorbis streaming is "
       "disabled.\n"},
      {"second name loads",
       {"libquillon-no-such-codec.so", "libsndfile.so.1"},
       {"sf_close"},
       true,
       ""},
  };
  for (const LoaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Sized once, before the loop below takes the address of each element. If the vector grew
    // after that, the entries would point into freed memory and the loader would write there.
    std::vector<void*> slots(c.symbols.size(), nullptr);
    std::vector<LibraryEntryPoint> entries;
    for (size_t k = 0; k < c.symbols.size(); ++k) entries.push_back({c.symbols[k], &slots[k]});
    StreamLibrary library{"Ogg Vorbis streaming is disabled.", c.names.data(),
                          static_cast<int32_t>(c.names.size()), entries.data(),
                          static_cast<int32_t>(entries.size())};
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadStreamLibrary(library), c.usable);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.message[0] == 0) {
      EXPECT_EQ(err, "");
    } else {
      // A search and not a comparison: after the quoted part the dynamic loader's own reason can
      // run on.
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // What resolved is there, what did not stays null.
    if (library.handle != nullptr) {
      // Keyed on the handle and not on c.usable, so that a library which opened but lacks an entry
      // point is checked too, if its handle was kept.
      EXPECT_NE(slots[0], nullptr);
    }
    if (c.symbols.size() > 1) {
      // The one case with two symbols asks the sound-file library for a function of the server
      // library. The first slot resolving must not hide that the second stayed null.
      EXPECT_EQ(slots[1], nullptr);
    }
  }
}

TEST(StreamLoader, ServerLibraryTurnsStreamingOnAndEachCodecFollowsItsLibrary) {
  testing::internal::CaptureStderr();
  loadStreamingLibraries();
  const std::string err = testing::internal::GetCapturedStderr();
  // This machine has the server library, LAME (by its run-time name only)
  // and the sound-file library; the dedicated AAC library is not in the
  // archive, so FFmpeg's AAC encoder stands in for it.
  EXPECT_EQ(streamingLibrariesLoaded, 1);
  EXPECT_TRUE(streamCodecAvailable(kCodecMp3));
  EXPECT_TRUE(streamCodecAvailable(kCodecVorbis));
  EXPECT_TRUE(streamCodecAvailable(kCodecAac));
  // Number 2 stands for no codec that can be streamed; OpenRefusesWhatItCannotServe expects a
  // device set to it to be refused.
  EXPECT_FALSE(streamCodecAvailable(2));
  if (!err.empty()) {
    EXPECT_NE(err.find("Library libfdk-aac.so.2 not loaded: AAC streams use FFmpeg's AAC encoder."),
              std::string::npos)
        << err;
    // The search minds capitals, so both spellings are looked for: one follows a codec's name, the
    // other begins its sentence.
    EXPECT_EQ(err.find("streaming is disabled"), std::string::npos) << err;
    EXPECT_EQ(err.find("Streaming is disabled"), std::string::npos) << err;
  }
  EXPECT_NE(shoutApi.setAudioInfo, nullptr);
  EXPECT_NE(lameApi.encodeFloat, nullptr);
  EXPECT_NE(aacApi.open, nullptr);
}

// The ADTS header of each frame, against the fields packed bit by bit
// (sync word, MPEG-4, layer, no CRC, profile, rate index, private bit,
// channel configuration, four zero bits, frame length, buffer fullness,
// one raw block).
TEST(AacFrames, AdtsHeaderCarriesProfileRateChannelsAndLength) {
  struct Case {
    int32_t type, rate, channels;
    // The raw AAC bytes behind the header. The length field counts the 7 header bytes as well, so
    // a payload of 371 is written as 378.
    size_t payload;
    int32_t rateIndex;  // -1: no header
  };
  // The length field has 13 bits and holds at most 8191: a payload of 8184 just fits with its
  // header, 8185 makes 8192 and is refused. The other refusals are a rate without an index
  // (47999), a type whose profile, type - 1 = 4, does not fit two bits, and a channel count of 0.
  const Case cases[] = {{2, 48000, 2, 371, 3},  {2, 44100, 1, 0, 4},     {1, 96000, 2, 8184, 0},
                        {4, 7350, 2, 1, 12},    {2, 32000, 2, 8185, -1}, {2, 47999, 2, 100, -1},
                        {5, 48000, 2, 100, -1}, {2, 48000, 0, 100, -1}};
  for (const Case& c : cases) {
    uint8_t got[7] = {};
    const bool written = writeAdtsHeader(got, c.type, c.rate, c.channels, c.payload);
    EXPECT_EQ(written, c.rateIndex >= 0) << c.rate << " " << c.payload;
    if (!written) continue;
    uint64_t bits = 0;
    int used = 0;
    // Appends a field below those already packed. The mask keeps an oversized value from spilling
    // into its neighbours, and the 56 bits of a whole header fit the 64-bit word.
    auto put = [&](uint64_t value, int width) {
      bits = bits << width | (value & ((1ull << width) - 1));
      used += width;
    };
    // The comma operator runs the calls from left to right, so the fields go in in header order.
    // The first four fill 16 bits and give the bytes 0xFF 0xF1 in every header written here.
    put(0xFFF, 12), put(0, 1), put(0, 2), put(1, 1), put(c.type - 1, 2), put(c.rateIndex, 4);
    put(0, 1), put(c.channels, 3), put(0, 4), put(c.payload + 7, 13), put(0x7FF, 11), put(0, 2);
    ASSERT_EQ(used, 56);
    // The first field packed sits highest, so byte 0 is found by shifting right 48 bits and byte 6
    // by shifting none.
    for (int k = 0; k < 7; ++k)
      EXPECT_EQ(got[k], static_cast<uint8_t>(bits >> (8 * (6 - k)))) << c.rate << " byte " << k;
  }
}

// Fakes of the server library's raw send and metadata calls.
std::vector<ssize_t> rawResults;
// The byte count of each request in call order, which shows where a sender resumed after a short
// write.
std::vector<size_t> rawAsked;
// Hands out the scripted results one per call. When they are used up it returns -1, so a sender
// that calls more often than the script foresees fails instead of looping.
ssize_t fakeSendRaw(ShoutConnection*, const unsigned char*, size_t bytes) {
  rawAsked.push_back(bytes);
  if (rawResults.empty()) return -1;
  const ssize_t r = rawResults.front();
  rawResults.erase(rawResults.begin());
  return r;
}
std::vector<std::string> metadataAdded;
// Keeps the pairs in call order, so that comparing the list checks which tags were sent, in what
// order, and that an emptied tag went out as "key=".
int fakeMetadataAdd(ShoutMetadata*, const char* key, const char* value) {
  metadataAdded.push_back(std::string(key) + "=" + value);
  return 0;
}
int metadataApplied = 0;
int fakeSetMetadata(ShoutConnection*, ShoutMetadata*) {
  ++metadataApplied;
  return 0;
}

// Set to -1 before an open, which tells a call that was never made from a call with mode 0.
int tlsMode = -1;
int fakeSetTls(ShoutConnection*, int mode) {
  tlsMode = mode;
  return 0;
}
int fakeOpenRefused(ShoutConnection*) { return -4; }
const char* fakeGetError(ShoutConnection*) { return "Fake refusal"; }

int fakeOpenOk(ShoutConnection*) { return 0; }
int fakeSendOk(ShoutConnection*, const unsigned char*, size_t) { return 0; }

class FakeShout : public testing::Test {
 protected:
  void SetUp() override {
    // The load comes before the copy, so that the copy holds the real entries and TearDown hands a
    // filled table to the next test.
    loadStreamingLibraries();
    ASSERT_NE(shoutApi.create, nullptr);
    saved = shoutApi;
    // Only these three are replaced for every test. Creating a connection stays real, and a test
    // that opens one or sends through the encoders' call must replace those entries itself.
    shoutApi.sendRaw = fakeSendRaw;
    shoutApi.metadataAdd = fakeMetadataAdd;
    shoutApi.setMetadata = fakeSetMetadata;
    // These outlive a test, so leftovers of one would be counted in the next. tlsMode and
    // encodedBytes are not cleared here; the tests that use them do it.
    rawResults.clear();
    rawAsked.clear();
    metadataAdded.clear();
    metadataApplied = 0;
  }
  void TearDown() override { shoutApi = saved; }
  ShoutApi saved{};
};

// Encodes nothing, so that the base class's own sendRaw and setIdTag can be called alone.
class RawOnly : public AudioStreamer {
 public:
  bool stream(const float*, int32_t, const char**) override { return true; }
};

TEST_F(FakeShout, RawSendsTheRestAfterAPartialWriteAndFailsOnAnError) {
  RawOnly s;
  const unsigned char data[300] = {};
  // The server takes 100 of 300 bytes, then the remaining 200, so the requests are 300 and 200.
  // Only the short write is reported; the one that completes the data is not.
  rawResults = {100, 200};
  testing::internal::CaptureStderr();
  EXPECT_TRUE(s.sendRaw(data, 300, nullptr));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rawAsked, (std::vector<size_t>{300, 200}));
  EXPECT_NE(err.find("stream_raw: Partial write occurred, 100 (100/300)."), std::string::npos)
      << err;
  EXPECT_EQ(err.find("Partial write occurred, 200"), std::string::npos) << err;

  rawAsked.clear();
  // After 120 bytes a result of 0 ends the send as a failure, with a reason handed back. The
  // requests stop at 300 and 180: no third attempt is made on a connection that takes nothing.
  rawResults = {120, 0};
  const char* why = nullptr;
  EXPECT_FALSE(s.sendRaw(data, 300, &why));
  EXPECT_NE(why, nullptr);
  EXPECT_EQ(rawAsked, (std::vector<size_t>{300, 180}));

  rawAsked.clear();
  // The script is empty by now, so a single call would return -1 and fail this. Zero bytes succeed
  // without asking the server library.
  EXPECT_TRUE(s.sendRaw(data, 0, nullptr));
  EXPECT_TRUE(rawAsked.empty());
}

TEST_F(FakeShout, AnEmptiedTagIsSentOnceAsEmpty) {
  RawOnly s;
  EXPECT_TRUE(s.setIdTag("On air", "", "", "", ""));
  EXPECT_EQ(metadataAdded, (std::vector<std::string>{"song=On air"}));
  metadataAdded.clear();
  // The streamer has to remember what it sent last. The song was "On air", so its emptying goes
  // out once as "song="; the tags that were empty all along are left out. In the next call the
  // song is already known to be empty and only the artist is cleared.
  EXPECT_TRUE(s.setIdTag("", "Artist", "", "", ""));
  EXPECT_EQ(metadataAdded, (std::vector<std::string>{"song=", "artist=Artist"}));
  metadataAdded.clear();
  EXPECT_TRUE(s.setIdTag("", "", "", "", ""));
  EXPECT_EQ(metadataAdded, (std::vector<std::string>{"artist="}));
  metadataAdded.clear();
  const int applied = metadataApplied;
  EXPECT_TRUE(s.setIdTag("", "", "", "", ""));
  EXPECT_TRUE(metadataAdded.empty());
  EXPECT_EQ(metadataApplied, applied);  // nothing to send, nothing applied
}

// The connection asks for TLS exactly when the stream's setting does, and a
// server that refuses the connection is named by the server library's own
// error text (the AAC text only for an AAC stream).
TEST_F(FakeShout, TlsFollowsTheSettingAndARefusedStartGivesTheServersError) {
  shoutApi.setTls = fakeSetTls;
  shoutApi.open = fakeOpenRefused;
  shoutApi.getError = fakeGetError;
  for (uint8_t tls : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(tls));
    StreamSettings s;
    s.port = 9;
    s.tls = tls;
    SCStreamingOutputDevice device(s, 2);
    device.sampleRate.requested = 48000;
    tlsMode = -1;
    EXPECT_FALSE(device.open());
    EXPECT_EQ(tlsMode, tls);
    EXPECT_STREQ(device.errorText, "Error starting: Fake refusal");
    device.stop();
  }
}

// A running stream sends its song tag: made of artist and title when the
// switch is on and no song is typed, the typed song otherwise.
TEST_F(FakeShout, RunningStreamSendsTheSongTag) {
  // Needs no output rings: a block is always ready and holds silence, two floats per frame for the
  // device's two channels.
  class Playing : public SCStreamingOutputDevice {
   public:
    using SCStreamingOutputDevice::SCStreamingOutputDevice;

   protected:
    bool blockReady(int32_t) override { return true; }
    void readBlock(float* interleaved, int32_t frames) override {
      std::fill(interleaved, interleaved + 2 * frames, 0.0f);
    }
  };
  shoutApi.open = fakeOpenOk;
  shoutApi.send = fakeSendOk;
  const struct {
    uint8_t compose;
    const char* typed;
    const char* song;
  } cases[] = {
      {1, "", "song=Artist - Title"}, {1, "Typed", "song=Typed"}, {0, "Typed", "song=Typed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    StreamSharedSettings common;
    common.songFromArtistTitle = c.compose;
    std::snprintf(common.tags[kTagArtist].text, 96, "Artist");
    std::snprintf(common.tags[kTagTitle].text, 96, "Title");
    std::snprintf(common.tags[kTagSong].text, 96, "%s", c.typed);
    StreamSettings s;
    s.port = 9;
    Playing device(s, 2);
    // The device keeps this pointer while its worker runs. The settings are declared before the
    // device, so they are destroyed after it.
    device.shared = &common;
    device.sampleRate.requested = 48000;
    // The worker of the last round was joined by its stop, so nothing else touches the list here.
    metadataAdded.clear();
    ASSERT_TRUE(device.open()) << device.errorText;
    device.state = kDeviceRunning;  // as the overseer marks a started device
    // A wake sends up to ten blocks, then the tags: the eleventh block
    // comes after the first tags went out.
    for (int i = 0; i < 500 && device.blocksSent() < 11; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    device.stop();  // joins the worker: the list is ours to read
    EXPECT_GE(device.blocksSent(), 11u);
    EXPECT_NE(std::find(metadataAdded.begin(), metadataAdded.end(), c.song), metadataAdded.end());
  }
}

TEST(StreamTags, TagsFromTheFileBetweenPatternsOrTheTypedText) {
  // The line ends are mixed on purpose: the first two lines end in a carriage return and a line
  // feed, the last in a line feed alone.
  const char* file = "ARTIST=The Band\r\nTITLE=Long Song\r\nYEAR=1999\n";
  struct Case {
    const char* what;
    const char* text;
    uint8_t fromFile;
    const char* from;
    const char* upto;
    bool useFile;
    const char* expected;
  };
  // With "TITLE=" and the end pattern "\r\n" the tag is what lies between the first and the next
  // line end, "Long Song". An empty pattern means the start or the end of the file. A pattern that
  // is given but not found drops the file's text altogether and the typed text is used.
  const Case cases[] = {
      {"between patterns", "typed", 1, "TITLE=", "\r\n", true, "Long Song"},
      {"end pattern empty: to the end, line ends trimmed", "typed", 1, "YEAR=", "", true, "1999"},
      {"start pattern empty: from the start", "typed", 1, "", "\r\n", true, "ARTIST=The Band"},
      {"start pattern missing: typed text", "typed", 1, "ALBUM=", "\n", true, "typed"},
      {"end pattern missing: typed text", "typed", 1, "TITLE=", "#", true, "typed"},
      {"tag not from file", "typed", 0, "TITLE=", "\r\n", true, "typed"},
      {"file switch off", "typed", 1, "TITLE=", "\r\n", false, "typed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamTagSetting tag;
    std::snprintf(tag.text, sizeof tag.text, "%s", c.text);
    tag.fromFile = c.fromFile;
    std::snprintf(tag.from, sizeof tag.from, "%s", c.from);
    std::snprintf(tag.upto, sizeof tag.upto, "%s", c.upto);
    char out[96];
    extractStreamTag(tag, c.useFile, file, out, sizeof out);
    EXPECT_STREQ(out, c.expected);
  }
  // A long part is cut to what a tag holds.
  std::string longFile = "T=" + std::string(300, 'x');
  StreamTagSetting tag;
  tag.fromFile = 1;
  std::snprintf(tag.from, sizeof tag.from, "T=");
  char out[96];
  // Of the 300 letters 95 are kept, as the last of the 96 bytes holds the terminating null.
  extractStreamTag(tag, true, longFile.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(95, 'x'));

  char song[96];
  // The separator is put in only when both parts have text, so a lone artist or title carries no
  // stray dash.
  composeSong("Artist", "", song, sizeof song);
  EXPECT_STREQ(song, "Artist");
  composeSong("Artist", "Title", song, sizeof song);
  EXPECT_STREQ(song, "Artist - Title");
  composeSong("", "Title", song, sizeof song);
  EXPECT_STREQ(song, "Title");
}

TEST(StreamingDevice, MinimumBlockByRate) {
  // Each limit belongs to the smaller block: 64000 still takes 1024 frames, 64001 takes 2048.
  // Doubling with the rate keeps a block's duration up: 2048 frames at 96000 and 4096 at 192000
  // both last 21.3 ms.
  const struct {
    int32_t rate;
    int32_t block;
  } cases[] = {{44100, 1024},  {64000, 1024},  {64001, 2048}, {96000, 2048},
               {128000, 2048}, {128001, 4096}, {192000, 4096}};
  for (const auto& c : cases) {
    EXPECT_EQ(SCStreamingOutputDevice::minimumBlock(c.rate), c.block) << c.rate;
  }
}

TEST(StreamingDevice, AacRunsAtTheRateItsEncoderTakes) {
  // Rates up to 48000 pass unchanged and higher ones are divided by 2 or 4, so 88200 and 176400
  // both become 44100 and the resampling ratio stays whole.
  const struct {
    int32_t in;
    int32_t encoder;
  } cases[] = {{44100, 44100}, {48000, 48000},  {88200, 44100},
               {96000, 48000}, {176400, 44100}, {192000, 48000}};
  for (const auto& c : cases) EXPECT_EQ(aacEncoderRate(c.in), c.encoder) << c.in;
}

// The worker takes a block only when every channel's ring holds it: the
// fill counts across the ring's end, and an empty ring (write and read at
// one place) holds nothing.
TEST(StreamingDevice, BlockIsReadyOnlyWhenEveryChannelHoldsIt) {
  // The using declaration makes the protected blockReady callable from the test.
  class Probe : public SCStreamingOutputDevice {
   public:
    using SCStreamingOutputDevice::blockReady;
    using SCStreamingOutputDevice::SCStreamingOutputDevice;
  };
  TestInstance instance;
  OutputTarget& target = instance.output(kNormalOutput, 0);
  OutputBuffer& b = target.current();
  b.length = 4096;
  b.channelEnabled[0] = b.channelEnabled[1] = 1;
  target.ok = true;
  Probe device(StreamSettings{}, 2);
  // Both channels draw on the same target, so one pair of indexes sets the fill of both.
  for (int32_t c = 0; c < 2; ++c) device.outputRing->channelSource[c] = {&target, &target};
  // The fill is write minus read, plus the ring's 4096 when negative. Write 100 and read 3172 give
  // 1024, just enough; read 3173 gives 1023, one short. Equal indexes mean empty, so the fullest
  // ring that can be told apart holds 4095.
  const struct {
    int32_t write, read;
    bool ready;
  } cases[] = {{0, 0, false},     {1024, 0, true},    {1023, 0, false}, {3000, 3000, false},
               {100, 3172, true}, {100, 3173, false}, {4095, 0, true}};
  for (const auto& c : cases) {
    b.writeIndex = c.write;
    b.readIndex = c.read;
    EXPECT_EQ(device.blockReady(1024), c.ready) << c.write << " " << c.read;
  }
  // A fill of 2048 would be plenty, so the refusal can only come from the channel that is switched
  // off.
  b.writeIndex = 2048;
  b.readIndex = 0;
  b.channelEnabled[1] = 0;
  EXPECT_FALSE(device.blockReady(1024));
  // The target belongs to the instance, so the device lets go of it before it is destroyed.
  for (int32_t c = 0; c < 2; ++c) device.outputRing->channelSource[c] = {nullptr, nullptr};
}

// No server listens on the port: the opens fail, but the block size is
// settled first.
TEST(StreamingDevice, FirstOpenRaisesTheBlockALaterOpenOnlySaysSo) {
  loadStreamingLibraries();
  StreamSettings s;
  s.port = 9;  // discard: nothing listens
  SCStreamingOutputDevice device(s, 2);
  device.sampleRate.requested = 96000;
  // Below the 2048 frames that minimumBlock gives for 96000, so the open has something to raise.
  device.largestBlockSeen = 1000;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(device.open());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(device.largestBlockSeen.load(), 2048);
  EXPECT_EQ(device.blockSizeCallbacks.load(), 10);
  // A search from the end that may start only at position 0 tests for a prefix; the reason behind
  // it is left open.
  EXPECT_EQ(std::string(device.errorText).rfind("Error starting: ", 0), 0u) << device.errorText;
  EXPECT_EQ(err.find("requested a block"), std::string::npos);
  device.stop();

  // Set back below the minimum. What differs from the first time is that the device has been
  // opened before: now the value must stay and a line on standard error names both sizes.
  device.largestBlockSeen = 1000;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(device.open());
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Output device \"127.0.0.1:9/stream\" requested a block of 2048 but our "
                     "minimum latency was set to only 1000"),
            std::string::npos)
      << err;
  EXPECT_EQ(device.largestBlockSeen.load(), 1000);
  device.stop();
}

TEST(StreamingDevice, OpenRefusesWhatItCannotServe) {
  loadStreamingLibraries();
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. They may change
    // global state as well as the settings, as the first case does.
    void (*change)(StreamSettings&);
    const char* error;
  };
  const Case cases[] = {
      {"AAC without an encoder",
       [](StreamSettings& s) {
         s.codec2 = kCodecAac;
         setStreamCodecAvailable(kCodecAac, false);
       },
       "AAC encoder library not loaded."},
      {"codec 2", [](StreamSettings& s) { s.codec2 = 2; }, "Unsupported stream codec"},
      {"protocol 1", [](StreamSettings& s) { s.protocol = 1; }, "Unsupported protocol"},
      {"connection kind 1", [](StreamSettings& s) { s.connectionKind = 1; }, ""},
  };
  // The checks inside do not leave the test on failure, so the last line of the loop is reached
  // and AAC is available again for the following cases and tests.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamSettings s;
    s.port = 9;
    c.change(s);
    SCStreamingOutputDevice device(s, 2);
    device.sampleRate.requested = 48000;
    EXPECT_FALSE(device.open());
    EXPECT_STREQ(device.errorText, c.error);
    device.stop();
    setStreamCodecAvailable(kCodecAac, true);
  }
  // Without the server library nothing streams.
  const uint8_t loaded = streamingLibrariesLoaded;
  // Only the flag is cleared, the libraries stay loaded: the device has to go by the flag. It is
  // put back below, or later tests in this process would find streaming off.
  streamingLibrariesLoaded = 0;
  SCStreamingOutputDevice device(StreamSettings{}, 2);
  EXPECT_FALSE(device.open());
  EXPECT_STREQ(device.errorText, "Streaming libraries not loaded.");
  streamingLibrariesLoaded = loaded;
}

TEST(StreamingDevice, ReopensForANewBlockSizeAndForNewStreamSettings) {
  loadStreamingLibraries();
  StreamSettings s;
  s.port = 9;
  SCStreamingOutputDevice device(s, 2);
  device.sampleRate.requested = 48000;
  testing::internal::CaptureStderr();
  device.open();
  testing::internal::GetCapturedStderr();
  device.stop();
  EXPECT_FALSE(device.formatChanged());
  // The open settled on 1024 frames at this rate. The answer comes from comparing the present size
  // with the opened one and is not latched: 4096 asks for a reopen, going back to 1024 withdraws
  // it.
  device.largestBlockSeen = 4096;
  EXPECT_TRUE(device.formatChanged());
  device.largestBlockSeen = 1024;
  EXPECT_FALSE(device.formatChanged());

  // A target whose record asks for another bit rate hands it over.
  OutputTarget target;
  StreamSettings wanted = s;
  wanted.mp3Bitrate = 256;
  target.streamSettings = &wanted;
  // The same rate as the device's, so that the change seen below comes from the bit rate alone.
  target.sampleRate.requested = 48000;
  // The settings are taken over at once, but the stream still has the old ones until the next
  // open, and formatChanged stays true until then. Even an open that fails to connect settles it.
  device.applyTargetFormat(&target);
  EXPECT_EQ(device.settings.mp3Bitrate, 256);
  EXPECT_TRUE(device.formatChanged());
  testing::internal::CaptureStderr();
  device.open();
  testing::internal::GetCapturedStderr();
  device.stop();
  EXPECT_FALSE(device.formatChanged());
  // The same settings again change nothing.
  device.applyTargetFormat(&target);
  EXPECT_FALSE(device.formatChanged());
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

std::string encodedBytes;
// Collects what goes through the send entry, the one the MP3 streamer uses; the fixture's
// fakeSendRaw records only sizes.
int fakeSend(ShoutConnection*, const unsigned char* data, size_t bytes) {
  encodedBytes.append(reinterpret_cast<const char*>(data), bytes);
  return 0;
}
int fakeOpen(ShoutConnection*) { return 0; }

// The MP3 encoder's bytes, as they would go to the server, decode again
// to the tone that went in.
TEST_F(FakeShout, Mp3BytesDecodeToTheTone) {
  shoutApi.send = fakeSend;
  shoutApi.open = fakeOpen;
  encodedBytes.clear();
  {
    // The inner scope destroys the streamer before its bytes are written to a file, so nothing can
    // be added to them afterwards.
    LameAudioStreamer lame(48000, 0, 2);
    lame.setBitrate(128);
    ASSERT_TRUE(lame.start());
    std::vector<float> block(2 * 1024);
    // Counts on across the blocks to keep the sine's phase. A period is 48 samples and 1024 is no
    // multiple of it, so starting anew in each block would put a jump at every boundary.
    int64_t n = 0;
    // 150 blocks of 1024 frames are 153600 frames, or 3.2 seconds, well over the two seconds asked
    // of the decoded file.
    for (int b = 0; b < 150; ++b) {
      for (int k = 0; k < 1024; ++k, ++n) {
        block[2 * k] = block[2 * k + 1] =
            static_cast<float>(0.25 * std::sin(2 * M_PI * 1000.0 * n / 48000.0));
      }
      ASSERT_TRUE(lame.stream(block.data(), 1024, nullptr));
    }
  }
  char folder[] = "/tmp/ql_mp3_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string mp3 = std::string(folder) + "/tone.mp3";
  const std::string wav = std::string(folder) + "/tone.wav";
  FILE* f = std::fopen(mp3.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(encodedBytes.data(), 1, encodedBytes.size(), f);
  std::fclose(f);
  net_test::Peer decoder({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", mp3, "-ac", "1",
                          "-c:a", "pcm_s16le", "-y", wav});
  EXPECT_EQ(decoder.wait(), 0);
  tone_fit::Wav decoded;
  ASSERT_TRUE(tone_fit::readWav(wav, decoded));
  ASSERT_GT(decoded.samples[0].size(), 96000u);
  // Skips the first half second, where the encoder starts up, and fits the one second after it.
  const tone_fit::SineFit fit =
      tone_fit::fitSine(decoded.samples[0].data() + 24000, 48000, 48000.0, 1000.0);
  EXPECT_NEAR(fit.frequency, 1000.0, 0.5);
  // Half a decibel either way allows an amplitude from about 0.236 to 0.265.
  EXPECT_NEAR(20.0 * std::log10(fit.amplitude / 0.25), 0.0, 0.5);
  std::remove(mp3.c_str());
  std::remove(wav.c_str());
  rmdir(folder);
}

// What FFmpeg's encoder cannot code is refused at the start with the
// streamer's own message, not sent as something else.
TEST_F(FakeShout, AacTypesTheEncoderLacksAreRefused) {
  ASSERT_TRUE(streamCodecAvailable(kCodecAac));
  // The connection opens without fault, so a failed start can only come from the encoder's setup.
  shoutApi.open = fakeOpen;
  for (const int32_t type : {5, 29}) {
    AacAudioStreamer aac(48000, 2);
    aac.setAacType(type);
    EXPECT_FALSE(aac.start()) << type;
    EXPECT_EQ(std::string(aacErrorText()).rfind("Setting AAC type failed", 0), 0u) << type;
  }
}

}  // namespace
}  // namespace quillon
