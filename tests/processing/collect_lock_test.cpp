#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "processing/collect_thread.h"
#include "processing/frame_work.h"
#include "processing/path_driver.h"

namespace quillon {

namespace {

struct Watch {
  std::atomic<bool> held{false};
  std::atomic<int> writesWhileHeld{0};
  std::atomic<int> writes{0};
  static void write(void* context, int32_t, const float*, int32_t, int32_t, int32_t) {
    Watch* w = static_cast<Watch*>(context);
    w->writes.fetch_add(1);
    if (w->held.load()) w->writesWhileHeld.fetch_add(1);
  }
};

}  // namespace

// Another holder keeps the output lock for 1.6 s, beyond the collect
// loop's 1,002 ms wait: the time-out is reported once, the block reaches
// no output while the lock is held elsewhere, and delivery resumes once it
// is released; the returned programme does not stop.
TEST(CollectLock, TimedOutWaitDoesNotWriteWithoutTheLock) {
  PathSettings settings;
  settings.processingThreads = 1;
  settings.geometry = NormalGeometryInput{12, 4096, 2048, 4096, 2048, 48000.0f, 48000.0f, 1, 1};
  auto fw = std::make_unique<FrameWork>(false);
  auto path = std::make_unique<CollectThread>(nullptr, false);
  path->frameWork.store(fw.get());
  Watch watch;
  path->sink = OutputSink{&Watch::write, &watch};
  NormalDriver driver;
  driver.path = path.get();
  driver.settings = &settings;
  fillDitherTable(driver.dither);
  InputGroups groups;
  std::vector<float> chunk(2 * 1024, 1000.0f);
  const int32_t channels[4] = {2, 0, 0, 0};
  auto feed = [&](int chunks) {
    for (int k = 0; k < chunks; ++k) {
      const float* sources[4] = {chunk.data(), nullptr, nullptr, nullptr};
      groups.load(sources, 1024, channels);
      runNormalDriver(driver, groups, true, 1024, 48000.0f);
    }
  };
  feed(8);
  ASSERT_GT(watch.writes.load(), 0);

  std::atomic<bool> locked{false};
  std::thread holder([&] {
    pthread_mutex_lock(&path->collectLock);
    watch.held.store(true);
    locked.store(true);
    usleep(1600000);
    watch.held.store(false);
    pthread_mutex_unlock(&path->collectLock);
    sem_post(&path->collectSignal);
  });
  while (!locked.load()) usleep(1000);
  testing::internal::CaptureStderr();
  feed(4);  // at least one block finishes while the lock is held
  holder.join();
  const int atRelease = watch.writes.load();
  feed(8);
  const std::string err = testing::internal::GetCapturedStderr();
  path->stop();
  fw->stopChains();
  EXPECT_EQ(watch.writesWhileHeld.load(), 0);
  EXPECT_GT(watch.writes.load(), atRelease);  // delivery resumes after the release
  size_t reports = 0;
  for (size_t at = err.find("FrameWork::CollectThread timed out\n"); at != std::string::npos;
       at = err.find("FrameWork::CollectThread timed out\n", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, 1u);
}

}  // namespace quillon
