// The block workers' path through the input ring and the timed lock they
// take per chunk.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/instance.h"
#include "runtime/timed_lock.h"

namespace quillon {

namespace {

void BM_RingWriteAndRead(benchmark::State& state) {
  int32_t frames = static_cast<int32_t>(state.range(0));
  InstanceRuntime runtime;
  runtime.ring = new RingSlot[kInputRingSlots]();
  std::vector<float> input(2 * frames, 0.25f);
  std::vector<float> out[4];
  for (auto& o : out) o.resize(kMaxChunkValues);
  float* groups[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
  const float* in[4] = {input.data(), nullptr, nullptr, nullptr};
  const int32_t channels[4] = {2, 0, 0, 0};
  for (sem_t& s : runtime.semaphores) sem_init(&s, 0, 0);
  for (auto _ : state) {
    int32_t read = runtime.writeIndex.load();
    runtime.writeChunk(in, channels, frames, 48000, 0);
    int32_t f, ch[4], rate;
    uint8_t ll;
    benchmark::DoNotOptimize(readChunk(runtime, read, groups, &f, ch, &rate, &ll));
    benchmark::DoNotOptimize(out[0].data());
    // Keep the semaphores from counting up without bound.
    sem_trywait(&runtime.semaphores[kNormalData]);
    sem_trywait(&runtime.semaphores[kLqllData]);
  }
  for (sem_t& s : runtime.semaphores) sem_destroy(&s);
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_RingWriteAndRead)->Arg(64)->Arg(512)->Arg(2048);

void BM_UncontendedTimedLock(benchmark::State& state) {
  pthread_mutex_t mutex;
  initRecursiveMutex(&mutex);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mutex_lock_2500ms(&mutex));
    pthread_mutex_unlock(&mutex);
  }
  pthread_mutex_destroy(&mutex);
}
BENCHMARK(BM_UncontendedTimedLock);

}  // namespace

}  // namespace quillon
