// The GPS page of the whole program as a single-frequency network's
// station runs it: the FM output through a plug-in host, the MPX-over-IP
// encoder on with GPS time stamping, and a receiver on a terminal sending
// its NMEA sentences once a second. The page shows the receiver's time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "params/model/model.h"
#include "params/objects/switches.h"
#include "params/objects/text_params.h"
#include "params/settings_files/builtin_presets.h"
#include "params/settings_files/settings_files.h"
#include "params/tree/param_ids.h"
#include "plugin_host.h"
#include "program_fixture.h"
#include "runtime/timed_lock.h"

namespace quillon {
namespace {

constexpr int32_t kGpsRate = 192000;

// "$<body>*hh\r\n" with the XOR of the body's characters.
std::string nmea(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

std::string burst(uint32_t second) {
  char t[16];
  std::snprintf(t, sizeof t, "%02u%02u%02u.00", second / 3600, second / 60 % 60, second % 60);
  return nmea(std::string("GPGGA,") + t + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
         nmea(std::string("GPRMC,") + t + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,,");
}

TEST(GpsOnAir, ThePageShowsTheReceiversTime) {
#ifdef QL_CROSS_EMULATED
  GTEST_SKIP() << "starts the whole program and paces it by the wall clock";
#endif
  // Under the thread sanitizer the composite path runs at about half the
  // wall clock's pace (the encoder's rate measurement finds each second of
  // audio 2.0-2.3 s of the wall clock apart and refuses it), so the stamper
  // never times a second, however long it is given.
  if (kInstrumentedSlowdown > 1) GTEST_SKIP() << "needs the composite path in real time";
  int master = -1, slave = -1;
  char terminal[128];
  ASSERT_EQ(openpty(&master, &slave, terminal, nullptr, nullptr), 0);

  programBuiltInPresets = &builtInPresetTable;
  ProgramFixture program;
  program.loadSettingsAtStart = true;
  char home[] = "/tmp/quillon-gps-air-XXXXXX";
  if (mkdtemp(home) != nullptr) program.homeFolder = home;
  program.beforeLoop = [](InstanceIo& io) {
    routeThroughPluginHost(io, kPluginNormalOutputRecord, kGpsRate);
    routeCompositeThroughPluginHost(io, kGpsRate);
    io.settingsLoadFailed = false;
  };
  ASSERT_TRUE(program.start(true));
  EXPECT_TRUE(program.setValue(PARAM_FM_Enabled, 1));
  // The processing bypassed: what is measured is the encoder's timing, and
  // the composite path alone keeps real time in every build.
  EXPECT_TRUE(program.setValue(PARAM_Bypass, 1));
  EXPECT_TRUE(program.setValue(PARAM_TSLX_Encoder_Enabled, 1));
  EXPECT_TRUE(program.setValue(PARAM_TSLX_gps_stamping_enabled, 1));
  EXPECT_TRUE(program.setValue(PARAM_TSLX_GpsNmeaDeviceSelection, -1));
  EXPECT_TRUE(program.setText(PARAM_TSLX_GpsNmeaDeviceName, terminal));

  // The receiver: a burst each second from 12:00:00 on while the
  // programme plays.
  std::atomic<bool> sending{true};
  std::thread receiver([&] {
    for (uint32_t s = 12 * 3600; sending.load(); ++s) {
      const std::string b = burst(s);
      if (write(master, b.data(), b.size()) < 0) break;
      for (int k = 0; k < 100 && sending.load(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // A view's updates while the programme plays: what the page shows.
  Model& model = *program.model();
  auto* data = dynamic_cast<PBool*>(model.getParam(NOSAVEPARAM_has_nmea_timestamps));
  auto* time = dynamic_cast<PString*>(model.getParam(NOSAVEPARAM_has_nmea_timestamps_timestamp));
  ASSERT_NE(data, nullptr);
  ASSERT_NE(time, nullptr);
  std::string shown;
  std::thread view([&] {
    while (sending.load()) {
      model.updateModel(program.runtime()->session, 1);
      if (data->live == 1 && shown.empty()) shown = time->live;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // The reader times the seconds after a dozen bursts (its filters skip
  // their first ones): 20 s of programme.
  std::vector<float> in(2 * static_cast<size_t>(20 * kGpsRate));
  for (size_t i = 0; i < in.size() / 2; ++i)
    in[2 * i] = in[2 * i + 1] =
        static_cast<float>(0.1 * std::sin(6.283185307 * 1000.0 * i / kGpsRate));
  PluginHost host;
  host.rate = kGpsRate;
  // At the pace of a sound card: the encoder measures the audio's rate
  // against the wall clock, and the stamper times the seconds by it.
  host.realTimeChunk = 1024;
  std::string error;
  if (!host.connect(program, kNormalOutput, true)) {
    error = host.error;
  } else if (!host.exchange(in, 40.0 * in.size() / 2 / kGpsRate)) {
    error = "the instance did not keep up: " + host.error;
  }
  sending = false;
  receiver.join();
  view.join();
  EXPECT_EQ(error, "");
  // The NMEA light on, with a time of the bursts sent (12:00:0s).
  EXPECT_EQ(shown.rfind("12:00:0", 0), 0u) << "shown: \"" << shown << "\"";
  std::printf("GPS page: \"%s\"\n", shown.c_str());
  program.stop();
  programBuiltInPresets = nullptr;
  close(master);
  close(slave);
}

}  // namespace
}  // namespace quillon
