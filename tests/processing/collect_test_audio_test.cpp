#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "processing/collect_thread.h"
#include "processing/frame_work.h"
#include "processing/path_driver.h"
#include "processing/self_test.h"

namespace quillon {

// Sending self-test audio through the whole normal path (three processing
// threads): the silent input comes back as the generator's step marker,
// stored in place of the processed blocks; switching sending off gives the
// processed audio back.
TEST(CollectTestAudio, SelfTestAudioReplacesTheOutput) {
  SelfTestControl control;
  PathSettings settings;
  settings.processingThreads = 3;
  settings.geometry = NormalGeometryInput{12, 4096, 2048, 4096, 2048, 48000.0f, 48000.0f, 1, 1};
  auto fw = std::make_unique<FrameWork>(false);
  auto path = std::make_unique<CollectThread>(nullptr, false);
  path->selfTestControl = &control;
  path->instanceFolder = "/nonexistent";
  path->prepareThreads(settings.processingThreads);
  path->frameWork.store(fw.get());
  NormalDriver driver;
  driver.path = path.get();
  driver.settings = &settings;
  fillDitherTable(driver.dither);
  InputGroups groups;
  const int32_t channels[4] = {2, 0, 0, 0};
  std::vector<float> chunk(2 * 1024);
  auto run = [&](int chunks) {
    float peak = 0.0f;
    for (int k = 0; k < chunks; ++k) {
      std::fill(chunk.begin(), chunk.end(), 0.0f);
      const float* sources[4] = {chunk.data(), nullptr, nullptr, nullptr};
      groups.load(sources, 1024, channels);
      runNormalDriver(driver, groups, true, 1024, 48000.0f);
      for (int j = 0; j < 2 * 1024; ++j) peak = std::max(peak, std::fabs(groups.buffer[0][j]));
    }
    return peak;
  };
  control.send = 1;
  run(8);  // the object is made while sending: it waits for sending to go off once
  control.send = 0;
  EXPECT_LT(run(16), 1.0f);  // silence (and the dither) through the chain
  control.send = 1;
  run(8);  // the blocks in flight
  // The marker: five tones of 4,096 each, on both channels.
  const float marker = run(16);
  EXPECT_GT(marker, 12000.0f);
  EXPECT_LE(marker, 5.0f * 4096.0f);
  control.send = 0;
  run(8);
  EXPECT_LT(run(16), 1.0f);
  path->stop();
  fw->stopChains();
}

}  // namespace quillon
