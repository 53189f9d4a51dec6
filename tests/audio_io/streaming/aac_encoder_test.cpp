// FFmpeg's AAC encoder as the AAC streamer drives it, on every machine the
// program is built for (32-bit ARM under the emulator too): the server
// library is replaced by a table of fakes that keeps the bytes it is given,
// so the test needs no server library and no network.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../e2e_tone_fit.h"
#include "audio_io/streaming/audio_streamer.h"
#include "audio_io/streaming/avcodec_aac.h"
#include "audio_io/streaming/stream_library_api.h"

namespace quillon {
namespace {

std::string sent;
unsigned format = 0;
ShoutConnection* fakeCreate() { return reinterpret_cast<ShoutConnection*>(&sent); }
void fakeFree(ShoutConnection*) {}
int fakeSetText(ShoutConnection*, const char*) { return 0; }
unsigned fakeGetFormat(ShoutConnection*) { return format; }
int fakeSetFormat(ShoutConnection*, unsigned code) {
  format = code;
  return 0;
}
int fakeSetAudioInfo(ShoutConnection*, const char*, const char*) { return 0; }
int fakeOpenClose(ShoutConnection*) { return 0; }
int fakeConnected(ShoutConnection*) { return kShoutConnected; }
ssize_t fakeSendRaw(ShoutConnection*, const unsigned char* data, size_t bytes) {
  sent.append(reinterpret_cast<const char*>(data), bytes);
  return static_cast<ssize_t>(bytes);
}

class AacEncoder : public testing::Test {
 protected:
  void SetUp() override {
    savedShout = shoutApi;
    savedAac = aacApi;
    shoutApi = ShoutApi{};
    shoutApi.create = fakeCreate;
    shoutApi.free = fakeFree;
    shoutApi.setAgent = fakeSetText;
    shoutApi.getFormat = fakeGetFormat;
    shoutApi.setFormat = fakeSetFormat;
    shoutApi.setAudioInfo = fakeSetAudioInfo;
    shoutApi.open = fakeOpenClose;
    shoutApi.close = fakeOpenClose;
    shoutApi.getConnected = fakeConnected;
    shoutApi.sendRaw = fakeSendRaw;
    sent.clear();
    format = 0;
    ASSERT_TRUE(loadAvcodecAac(aacApi, false)) << "FFmpeg's AAC encoder did not load";
  }
  void TearDown() override {
    shoutApi = savedShout;
    aacApi = savedAac;
  }
  ShoutApi savedShout{};
  AacApi savedAac{};
};

// An AAC stream as the streamer sends it, at a rate its encoder halves and
// at 44.1 kHz, decoded by FFmpeg's decoder (a separate program): the tone
// at its frequency and level, and the stream carries the rate the server
// was told.
TEST_F(AacEncoder, StreamBytesDecodeToTheTone) {
  for (const int32_t rate : {96000, 44100}) {
    SCOPED_TRACE(rate);
    sent.clear();
    {
      AacAudioStreamer aac(rate, 2);
      aac.setBitrate(128);
      ASSERT_TRUE(aac.start()) << aacErrorText();
      std::vector<float> block(2 * 1000);
      int64_t n = 0;
      for (int b = 0; b < 3 * rate / 1000; ++b) {
        for (int k = 0; k < 1000; ++k, ++n) {
          block[2 * k] = block[2 * k + 1] =
              static_cast<float>(0.25 * std::sin(2 * M_PI * 1000.0 * n / rate));
        }
        ASSERT_TRUE(aac.stream(block.data(), 1000, nullptr));
      }
    }
    ASSERT_FALSE(sent.empty());
    char folder[] = "/tmp/ql_aac_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string aacFile = std::string(folder) + "/tone.aac";
    const std::string wav = std::string(folder) + "/tone.wav";
    FILE* f = std::fopen(aacFile.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(sent.data(), 1, sent.size(), f);
    std::fclose(f);
    const std::string decode = "ffmpeg -hide_banner -loglevel error -f aac -i '" + aacFile +
                               "' -ac 1 -c:a pcm_s16le -y '" + wav + "'";
    EXPECT_EQ(std::system(decode.c_str()), 0) << decode;
    tone_fit::Wav decoded;
    ASSERT_TRUE(tone_fit::readWav(wav, decoded));
    const int32_t encoderRate = aacEncoderRate(rate);
    EXPECT_EQ(decoded.rate, rate == 96000 ? 48000 : 44100);
    EXPECT_EQ(decoded.rate, encoderRate);
    ASSERT_GT(decoded.samples[0].size(), static_cast<size_t>(2 * encoderRate));
    const tone_fit::SineFit fit = tone_fit::fitSine(decoded.samples[0].data() + encoderRate / 2,
                                                    encoderRate, encoderRate, 1000.0);
    EXPECT_NEAR(fit.frequency, 1000.0, 0.5);
    EXPECT_NEAR(20.0 * std::log10(fit.amplitude / 0.25), 0.0, 0.5);
    std::remove(aacFile.c_str());
    std::remove(wav.c_str());
    rmdir(folder);
  }
}

}  // namespace
}  // namespace quillon
