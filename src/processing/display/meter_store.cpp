#include "processing/display/meter_store.h"

#include <cstring>
#include <new>

#include "dsp/aligned.h"
#include "dsp/chain_stage.h"
#include "dsp/zeroed_pages.h"

namespace quillon {

void MeterTrace::init() {
  clearLanes();
  initFreshZeroed();
}

void MeterTrace::clearLanes() {
  std::memset(meter, 0, sizeof meter);
  std::memset(excess, 0, sizeof excess);
  std::memset(limit, 0, sizeof limit);
  std::memset(gate, 0, sizeof gate);
}

void MeterTrace::initFreshZeroed() {
  writePos.store(0, std::memory_order_relaxed);
  std::memset(viewPos, 0, sizeof viewPos);
  tickSeconds = 0.0f;
  median = -1.0f;
  active = 0;
  limitIsReduction = 0;
}

void MeterTrace::push(float m, float e, float l, float g, float seconds) {
  const int32_t p = writePos.load(std::memory_order_relaxed);
  // A view thread may still read the slot from one lap before, and the
  // period at any time: relaxed stores, plain moves on both machines.
  setStageField(meter[p], m);
  setStageField(excess[p], e);
  setStageField(limit[p], l);
  setStageField(gate[p], g);
  setStageField(tickSeconds, seconds);
  writePos.store(p + 1 == kMeterReadings ? 0 : p + 1, std::memory_order_release);
}

void MeterTraceSet::init() {
  channelCount.store(0, std::memory_order_relaxed);
  for (auto& t : traces) t.store(nullptr, std::memory_order_relaxed);
}

void MeterTraceSet::prepareChannels(int32_t n) {
  n = n > kMeterMaxChannels ? kMeterMaxChannels : (n < 0 ? 0 : n);
  for (int32_t c = 0; c < n; ++c) {
    if (traces[c].load(std::memory_order_relaxed)) continue;
    // Pages of its own, zeroed: a set whose meter never runs (163 sets, a
    // few in use in a given set-up) keeps one page resident.
    auto* t = static_cast<MeterTrace*>(zeroedPagesOrDie(sizeof(MeterTrace), "MeterTrace"));
    new (t) MeterTrace;
    t->initFreshZeroed();
    traces[c].store(t, std::memory_order_release);
  }
  channelCount.store(n, std::memory_order_release);
}

void MeterTraceSet::release() {
  for (auto& slot : traces) {
    MeterTrace* t = slot.exchange(nullptr);
    if (t) {
      t->~MeterTrace();
      zeroedPagesFree(t, sizeof(MeterTrace));
    }
  }
}

MeterStore* MeterStore::create() {
  // Zeroed pages: the lanes of a meter whose stage never runs are never
  // written and cost no memory (most of the 73 traces in a given set-up).
  void* block = zeroedPagesOrDie(sizeof(MeterStore), "MeterStore");
  MeterStore* store = new (block) MeterStore;  // default-initialised: no clearing pass
  store->initFreshZeroed();
  store->tick.memories[0] = 2.0f;                            // the low-input average starts high
  store->tick.memories[1] = store->tick.memories[2] = 1.0f;  // two peak holds
  return store;
}

void MeterStore::destroy(MeterStore* store) {
  if (!store) return;
  for (MeterTraceSet& s : store->sets) s.release();
  store->~MeterStore();
  zeroedPagesFree(store, sizeof(MeterStore));
}

void MeterStore::init() {
  for (MeterTrace& t : traces) t.clearLanes();
  initFreshZeroed();
}

void MeterStore::initFreshZeroed() {
  for (MeterTrace& t : traces) t.initFreshZeroed();
  for (MeterTraceSet& s : sets) s.init();
  blockChannels.store(kMeterStartChannels, std::memory_order_relaxed);
  warningFlags.store(0, std::memory_order_relaxed);
}

void MeterStore::prepareChannels(int32_t n) {
  for (MeterTraceSet& s : sets) s.prepareChannels(n);
}

void MeterStore::prepareForBlocks() {
  prepareChannels(blockChannels.load(std::memory_order_relaxed));
}

}  // namespace quillon
