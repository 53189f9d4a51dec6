// The JACK loader in a program that links neither PortAudio nor libjack, so
// the library is loaded by the loader or not at all. Built twice: once with a
// library name that exists nowhere (a machine without JACK), once with the
// stand-in library that lacks some functions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio_io/devices/jack_loader.h"

namespace quillon {
namespace {

#ifdef QL_JACK_STAND_IN

// The stand-in's own controls: the server's loss, an address given again,
// the closes that reached it.
struct StandInControls {
  void (*shutDown)() = nullptr;
  void (*reuseNextAddress)() = nullptr;
  int (*closes)() = nullptr;
  bool found() const {
    return shutDown != nullptr && reuseNextAddress != nullptr && closes != nullptr;
  }
};

StandInControls standInControls() {
  void* library = LoadJackLibrary().handle;
  StandInControls c;
  c.shutDown = reinterpret_cast<void (*)()>(dlsym(library, "jack_stand_in_shut_down"));
  c.reuseNextAddress =
      reinterpret_cast<void (*)()>(dlsym(library, "jack_stand_in_reuse_next_address"));
  c.closes = reinterpret_cast<int (*)()>(dlsym(library, "jack_stand_in_closes"));
  return c;
}

TEST(JackLoaderStandIn, PresentFunctionsAreCalledWithTheirArguments) {
  jack_status_t status = JackFailure;
  jack_client_t* client = jack_client_open(
      "probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, "studio");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(jack_get_client_name(client), "probe");
  EXPECT_EQ(jack_get_sample_rate(client), 44100u);
  // A client whose loss the watch knows nothing of is not lost.
  EXPECT_NE(jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0), nullptr);
  // The server name travelled through the variable arguments.
  auto serverName = reinterpret_cast<const char* (*)()>(
      dlsym(LoadJackLibrary().handle, "jack_stand_in_server_name"));
  ASSERT_NE(serverName, nullptr);
  EXPECT_STREQ(serverName(), "studio");
}

// The server's name is read from the variable arguments only with its flag.
// A caller that passes one without the flag has it ignored, as the library
// would: the wrapper hands the library null in its place.
TEST(JackLoaderStandIn, TheServerNameIsPassedOnOnlyWithItsFlag) {
  auto fourth = reinterpret_cast<const char* (*)()>(
      dlsym(LoadJackLibrary().handle, "jack_stand_in_fourth_argument"));
  ASSERT_NE(fourth, nullptr);
  struct Case {
    int options;
    const char* passed;
    const char* expected;  // null: none passed on
  };
  const Case cases[] = {
      {JackNoStartServer | JackServerName, "studio", "studio"},
      {JackNoStartServer, "stray", nullptr},
      {JackNullOption, "stray", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    jack_client_t* client =
        jack_client_open("probe", static_cast<jack_options_t>(c.options), nullptr, c.passed);
    ASSERT_NE(client, nullptr);
    if (c.expected == nullptr) {
      EXPECT_EQ(fourth(), nullptr);
    } else {
      EXPECT_STREQ(fourth(), c.expected);
    }
    jack_client_close(client);
  }
}

TEST(JackLoaderStandIn, ALibraryLackingAFunctionStillLoads) {
  const JackLibrary& library = LoadJackLibrary();
  ASSERT_NE(library.handle, nullptr);
  EXPECT_NE(library.clientOpen, nullptr);
  EXPECT_EQ(library.portGetLatencyRange, nullptr);
  jack_latency_range_t range{7, 9};
  jack_port_get_latency_range(nullptr, JackPlaybackLatency, &range);
  EXPECT_EQ(range.min, 7u);
  EXPECT_EQ(range.max, 9u);
  EXPECT_EQ(jack_port_name_size(), 0);
  EXPECT_EQ(jack_get_ports(nullptr, nullptr, nullptr, 0), nullptr);
}

TEST(JackLoaderStandIn, AServerLossIsWatchedAndDeliveredAgainUntilTheWaitEnds) {
  auto shutDown =
      reinterpret_cast<void (*)()>(dlsym(LoadJackLibrary().handle, "jack_stand_in_shut_down"));
  ASSERT_NE(shutDown, nullptr);
  std::atomic<int> notices{0};
  auto count = [](void* n) { static_cast<std::atomic<int>*>(n)->fetch_add(1); };
  jack_client_t* client = nullptr;
  {
    JackClientOwnerScope owner(kSoundCardLibraryClient);
    client = jack_client_open("card library", JackNoStartServer, nullptr);
    jack_on_shutdown(client, count, &notices);
  }
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(jackServerLost(kSoundCardLibraryClient));
  repeatShutdownNoticeDuring(kSoundCardLibraryClient,
                             [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
  EXPECT_EQ(notices.load(), 0) << "no notice without a loss";
  EXPECT_NE(jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0), nullptr);

  shutDown();
  EXPECT_EQ(notices.load(), 1);
  EXPECT_TRUE(jackServerLost(kSoundCardLibraryClient));
  EXPECT_FALSE(jackServerLost(kOtherJackClient));
  // The library is no longer asked to touch the client's ports.
  EXPECT_EQ(jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0), nullptr);

  // A wait that only further notices end, as the library's stop after the
  // loss: it ends long before its own limit.
  const auto start = std::chrono::steady_clock::now();
  repeatShutdownNoticeDuring(kSoundCardLibraryClient, [&] {
    const int seen = notices.load();
    while (notices.load() < seen + 2 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_GE(notices.load(), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // Opening another client makes the library free the lost one itself:
  // its close must not reach the library again, and it hears nothing more,
  // even from a call the library was already making.
  auto closes =
      reinterpret_cast<int (*)()>(dlsym(LoadJackLibrary().handle, "jack_stand_in_closes"));
  ASSERT_NE(closes, nullptr);
  jack_client_t* next = jack_client_open("next", JackNoStartServer, nullptr);
  ASSERT_NE(next, client);
  const int closedBefore = closes();
  {
    JackClientOwnerScope owner(kSoundCardLibraryClient);
    EXPECT_EQ(jack_client_close(client), 0);
  }
  EXPECT_EQ(closes(), closedBefore);
  EXPECT_FALSE(jackServerLost(kSoundCardLibraryClient));
  const int closedAt = notices.load();
  shutDown();
  repeatShutdownNoticeDuring(kSoundCardLibraryClient,
                             [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
  EXPECT_EQ(notices.load(), closedAt);
  // A client of a live server is closed by the library.
  EXPECT_EQ(jack_client_close(next), 0);
  EXPECT_EQ(closes(), closedBefore + 1);
}

// The library frees a dead server's clients when another client opens, even
// one whose loss notice has not come, and may give the new client a freed
// one's address: the two stay apart. The card library knows its server is
// lost, the new client's calls and its close reach the library, the card
// library's close of its dropped client does not.
TEST(JackLoaderStandIn, ANewClientAtADroppedClientsAddressIsKeptApart) {
  const StandInControls standIn = standInControls();
  ASSERT_TRUE(standIn.found());
  const auto shutDown = standIn.shutDown;
  const auto reuse = standIn.reuseNextAddress;
  const auto closes = standIn.closes;
  std::atomic<int> cardNotices{0};
  std::atomic<int> peerNotices{0};
  auto count = [](void* n) { static_cast<std::atomic<int>*>(n)->fetch_add(1); };
  jack_client_t* card = nullptr;
  {
    JackClientOwnerScope owner(kSoundCardLibraryClient);
    card = jack_client_open("card library", JackNoStartServer, nullptr);
    jack_on_shutdown(card, count, &cardNotices);
  }
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(jackServerLost(kSoundCardLibraryClient));

  // No notice: the server went away and the new client came first.
  reuse();
  jack_client_t* peer = jack_client_open("peer", JackNoStartServer, nullptr);
  ASSERT_EQ(peer, card) << "the stand-in reuses the address";
  jack_on_shutdown(peer, count, &peerNotices);
  EXPECT_TRUE(jackServerLost(kSoundCardLibraryClient));
  EXPECT_NE(jack_port_register(peer, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0), nullptr);
  const int closedBefore = closes();
  {
    JackClientOwnerScope owner(kSoundCardLibraryClient);
    EXPECT_EQ(jack_client_close(card), 0);
  }
  EXPECT_EQ(closes(), closedBefore);
  EXPECT_FALSE(jackServerLost(kSoundCardLibraryClient));
  // The new client still hears its own server's loss, and closes for real.
  shutDown();
  EXPECT_EQ(peerNotices.load(), 1);
  EXPECT_EQ(cardNotices.load(), 0);
  EXPECT_EQ(jack_client_close(peer), 0);
  EXPECT_EQ(closes(), closedBefore + 1);
}

// A new server's probe (a client without a shutdown callback) may get the
// address of the card library's dropped client. Its close is its own: it
// reaches the library, and the card library still sees its server lost, so
// that its stream stop does not wait for the dead server, until the card
// library closes its client itself. With and without the loss notice having
// come before the probe opened.
TEST(JackLoaderStandIn, AProbeAtADroppedClientsAddressLeavesTheOwnersLossStanding) {
  const StandInControls standIn = standInControls();
  ASSERT_TRUE(standIn.found());
  const auto shutDown = standIn.shutDown;
  const auto reuse = standIn.reuseNextAddress;
  const auto closes = standIn.closes;
  auto count = [](void* n) { static_cast<std::atomic<int>*>(n)->fetch_add(1); };
  for (const bool noticeFirst : {true, false}) {
    SCOPED_TRACE(noticeFirst ? "loss notice before the probe" : "no loss notice");
    std::atomic<int> notices{0};
    jack_client_t* card = nullptr;
    {
      JackClientOwnerScope owner(kSoundCardLibraryClient);
      card = jack_client_open("card library", JackNoStartServer, nullptr);
      jack_on_shutdown(card, count, &notices);
    }
    ASSERT_NE(card, nullptr);
    if (noticeFirst) shutDown();
    reuse();
    jack_client_t* probe = jack_client_open("probe", JackNoStartServer, nullptr);
    ASSERT_EQ(probe, card) << "the stand-in reuses the address";
    // While it lives the probe's own calls reach the library.
    EXPECT_NE(jack_port_register(probe, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0),
              nullptr);
    const int closedBefore = closes();
    EXPECT_EQ(jack_client_close(probe), 0);
    EXPECT_EQ(closes(), closedBefore + 1) << "the probe's close reached the library";
    EXPECT_TRUE(jackServerLost(kSoundCardLibraryClient));
    // With the probe gone the address is the dead client's again: the card
    // library's port calls at its end do not reach the library.
    EXPECT_EQ(jack_port_register(card, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0), nullptr);
    // The card library's stop on the dead server still ends early.
    const auto start = std::chrono::steady_clock::now();
    const int seen = notices.load();
    repeatShutdownNoticeDuring(kSoundCardLibraryClient, [&] {
      while (notices.load() < seen + 2 &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    EXPECT_GE(notices.load(), seen + 2);
    // Its own close forgets it without the library, which freed it.
    {
      JackClientOwnerScope owner(kSoundCardLibraryClient);
      EXPECT_EQ(jack_client_close(card), 0);
    }
    EXPECT_EQ(closes(), closedBefore + 1);
    EXPECT_FALSE(jackServerLost(kSoundCardLibraryClient));
  }
}

// The repeated notice during a lost owner's wait goes to that owner's lost
// clients only: a client of another owner on a live server hears nothing.
TEST(JackLoaderStandIn, RepeatedNoticesReachOnlyTheLostOwnersClients) {
  auto shutDown =
      reinterpret_cast<void (*)()>(dlsym(LoadJackLibrary().handle, "jack_stand_in_shut_down"));
  ASSERT_NE(shutDown, nullptr);
  std::atomic<int> cardNotices{0};
  std::atomic<int> otherNotices{0};
  auto count = [](void* n) { static_cast<std::atomic<int>*>(n)->fetch_add(1); };
  jack_client_t* other = jack_client_open("other", JackNoStartServer, nullptr);
  jack_on_shutdown(other, count, &otherNotices);
  jack_client_t* card = nullptr;
  {
    JackClientOwnerScope owner(kSoundCardLibraryClient);
    card = jack_client_open("card library", JackNoStartServer, nullptr);
    jack_on_shutdown(card, count, &cardNotices);
  }
  ASSERT_NE(other, card);
  shutDown();  // the stand-in tells the last registered client: the card library's
  ASSERT_TRUE(jackServerLost(kSoundCardLibraryClient));
  ASSERT_FALSE(jackServerLost(kOtherJackClient));
  repeatShutdownNoticeDuring(kSoundCardLibraryClient,
                             [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
  EXPECT_GT(cardNotices.load(), 1);
  EXPECT_EQ(otherNotices.load(), 0);
  {
    JackClientOwnerScope owner(kSoundCardLibraryClient);
    jack_client_close(card);
  }
  jack_client_close(other);
}

#else

TEST(JackLoaderWithoutLibrary, ClientOpenAnswersNullAndPrintsNothing) {
  // Nothing else in this program brought the library in.
  ASSERT_EQ(dlopen(QL_JACK_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD), nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  jack_status_t status = static_cast<jack_status_t>(0);
  jack_client_t* client = jack_client_open("quillon", JackNoStartServer, &status);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(client, nullptr);
  // A caller that looks at the status sees a failure, not its old value.
  EXPECT_NE(status & JackFailure, 0);
  EXPECT_EQ(LoadJackLibrary().handle, nullptr);
}

TEST(JackLoaderWithoutLibrary, EveryWrapperAnswersNothing) {
  jack_client_t* none = nullptr;
  EXPECT_EQ(jack_client_close(none), 0);
  EXPECT_EQ(jack_set_process_callback(none, nullptr, nullptr), 0);
  EXPECT_EQ(jack_port_register(none, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0), nullptr);
  EXPECT_EQ(jack_get_ports(none, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(jack_port_get_buffer(nullptr, 64), nullptr);
  EXPECT_EQ(jack_get_buffer_size(none), 0u);
  EXPECT_EQ(jack_activate(none), 0);
  EXPECT_EQ(jack_deactivate(none), 0);
  EXPECT_EQ(jack_port_name(nullptr), nullptr);
  EXPECT_EQ(jack_connect(none, "a", "b"), 0);
  EXPECT_EQ(jack_disconnect(none, "a", "b"), 0);
  EXPECT_EQ(jack_get_sample_rate(none), 0u);
  jack_latency_range_t range{3, 4};
  jack_port_get_latency_range(nullptr, JackCaptureLatency, &range);
  EXPECT_EQ(range.min, 3u);
  EXPECT_EQ(jack_client_name_size(), 0);
  EXPECT_EQ(jack_get_client_name(none), nullptr);
  EXPECT_EQ(jack_port_by_name(none, "x"), nullptr);
  EXPECT_EQ(jack_port_name_size(), 0);
  EXPECT_EQ(jack_port_connected(nullptr), 0);
  EXPECT_EQ(jack_port_disconnect(none, nullptr), 0);
  jack_on_shutdown(none, nullptr, nullptr);
  EXPECT_EQ(jack_set_sample_rate_callback(none, nullptr, nullptr), 0);
  EXPECT_EQ(jack_set_xrun_callback(none, nullptr, nullptr), 0);
  EXPECT_EQ(jack_frame_time(none), 0u);
  jack_set_error_function(nullptr);
  EXPECT_EQ(jack_port_unregister(none, nullptr), 0);
}

#endif

}  // namespace
}  // namespace quillon
