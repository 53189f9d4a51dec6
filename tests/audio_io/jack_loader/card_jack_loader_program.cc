// The JACK loader in a program that links neither PortAudio nor libjack, so
// the library is loaded by the loader or not at all. Built twice: once with a
// library name that exists nowhere (a machine without JACK), once with the
// stand-in library that lacks some functions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "audio_io/devices/jack_loader.h"

namespace quillon {
namespace {

#ifdef QL_JACK_STAND_IN

TEST(JackLoaderStandIn, PresentFunctionsAreCalledWithTheirArguments) {
  jack_status_t status = JackFailure;
  jack_client_t* client = jack_client_open(
      "probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, "studio");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(jack_get_client_name(client), "probe");
  EXPECT_EQ(jack_get_sample_rate(client), 44100u);
  // The server name travelled through the variable arguments.
  auto serverName = reinterpret_cast<const char* (*)()>(
      dlsym(LoadJackLibrary().handle, "jack_stand_in_server_name"));
  ASSERT_NE(serverName, nullptr);
  EXPECT_STREQ(serverName(), "studio");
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
