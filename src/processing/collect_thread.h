#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "processing/geometry_words.h"
#include "processing/output/output_render.h"
#include "processing/path_layout.h"
#include "processing/transmitter_test.h"
#include "runtime/threads.h"

namespace quillon {

class ProcessingThread;
struct FrameWork;
struct TransmitterTest;
struct EncoderFeed;
class RfSpectrumAnalyzer;
struct Tilt;
class LongTermLevelWindow;
struct SelfTest;
struct SelfTestControl;
struct FrameGeometry;
class CommonBase;
struct DisplayContext;
class HighsRcFilter;

// Where a collect loop hands finished audio: the device layer's output
// groups. `write` gets the channel count, the two-channel staging buffer
// (channel 1 kChannelStride floats after channel 0, processing scale), the
// completed frame count m, the staged total (m .. total - 1 is a provisional
// tail) and the path's frame advance.
struct OutputSink {
  void (*write)(void* context, int32_t channels, const float* buffer, int32_t m, int32_t total,
                int32_t advance) = nullptr;
  void* context = nullptr;
};

// The device layer's output groups as the collect loops see them: target
// kind (0 normal, 1 FM, 2 low-latency) and enabled byte per group, a
// routing flag and two routing switches. The device layer rewrites the
// enabled bytes and the flag while the collect loops read them.
struct OutputRouting {
  struct Group {
    Group(int32_t k = 0, uint8_t e = 0) : kind(k), enabled(e) {}
    Group(const Group& other) : kind(other.kind), enabled(other.enabled.load()) {}
    Group& operator=(const Group& other) {
      kind = other.kind;
      enabled.store(other.enabled.load());
      return *this;
    }
    int32_t kind;
    std::atomic<uint8_t> enabled;
  } groups[3] = {{0, 1}, {1, 0}, {2, 1}};
  std::atomic<uint8_t> routingFlag{0};
  uint8_t switches[2] = {};

  OutputRouting() = default;
  OutputRouting(const OutputRouting& other) { *this = other; }
  OutputRouting& operator=(const OutputRouting& other) {
    for (int32_t g = 0; g < 3; ++g) groups[g] = other.groups[g];
    routingFlag.store(other.routingFlag.load());
    switches[0] = other.switches[0];
    switches[1] = other.switches[1];
    return *this;
  }
};

// The device layer's overflow watchdog of one output group: for every
// active device of the group whose ring stays too full it adds the block's
// duration (seconds) to the device's overflow time and restarts the
// device's stream ("Stream restarted after BUFFER OVERFLOW") once that time
// passes the device's limit. Without a device layer nothing is watched.
struct OverflowWatchdog {
  void (*restartAfterOverflow)(void* context, int32_t group, float seconds) = nullptr;
  void* context = nullptr;
};

// The measurements the normal path's output stage feeds: the loudness
// meter (rate, channels, frame count, two-channel staging buffer) and the
// MPX power measurement (one left/right frame), with their switches; the
// long-term level window; the output TILT filter and the factor of its
// display tap.
// One composite sample into an RF spectrum model.
void feedRfSpectrum(RfSpectrumAnalyzer* analyzer, float sample);

struct OutputMeasures {
  void (*loudness)(void* context, int32_t rate, int32_t channels, int32_t n,
                   const float* buffer) = nullptr;
  void (*mpxPower)(void* context, float left, float right) = nullptr;
  // The gain the device layer applied to the last block it delivered of the
  // output that carries the programme on air (a fade-in after a start), for
  // the MPX power measurement: what went out is what counts.
  void (*carriedGain)(void* context, float gain) = nullptr;
  void* context = nullptr;
  std::atomic<uint8_t> loudnessOn{0};
  // Measuring point of the MPX power: [0] the third output path, [1] the
  // programme output; the FM path's output is measured instead whenever it
  // was delivered.
  std::atomic<uint8_t> mpxPowerOn[2] = {};
  LongTermLevelWindow* longTermLevel = nullptr;
  // The composite spectrum display: every delivered sample of the FM
  // output's first channel, in order, goes to the display context's first
  // RF spectrum model while the switch is on.
  void (*compositeSpectrum)(RfSpectrumAnalyzer* block, float sample) = &feedRfSpectrum;
  std::atomic<uint8_t> compositeSpectrumOn{0};
  Tilt* outputTilt = nullptr;
  float tiltDisplayFactor = 1.0f;
};

// Which rings a collected block fills and where it goes: ring 0 is wanted
// (R: rings 0..3, else 2..3), the main output is active (A), the main
// output is routed to the normal-capable groups (M), the second output to
// the second group (W).
struct CollectRoute {
  bool ringZero, active, mainRouted, secondRouted;
};
CollectRoute routeBlock(const OutputRouting& r, bool chainOutputSwitch);
// Runs the watchdogs of the groups a collected block of `seconds` goes to:
// the normal path's second group when W, then every normal-capable group in
// table order when M; the low-latency path's own group when it is enabled.
void runOverflowWatchdogs(const OverflowWatchdog& w, const OutputRouting& r,
                          const CollectRoute& route, bool lowLatency, float seconds);

// Switches and values the driver copies for the collect loop and the
// processing threads at each re-derivation.
struct CollectControls {
  uint8_t switches[7] = {};  // [0] composite, [1] level-factor bypass,
                             // [2] pilot and stereo, [3] RDS, [4..6] further
  int32_t value = 0;
  uint8_t flag = 0;
  uint8_t trimOn = 0;
  float trim = 0.0f, trim2 = 0.0f;
  uint8_t trimActive = 0;
  uint8_t compositeGainOn = 0;
  float compositeGains[3] = {1.0f, 1.0f, 1.0f};
  float injection = 0.0f;  // the two injection percentages summed, x 0.01
};

// The derived values the collect controls are made from.
struct CollectControlInputs {
  uint8_t switches[7];
  int32_t value;
  uint8_t flag;
  uint8_t trimSection, trimEnable;
  float trimValue;
  uint8_t trimValueOn;
  float trimValue2;
  uint8_t compositeGainOn;
  float compositeGains[3];
  float injection1, injection2;
};
CollectControls deriveCollectControls(const CollectControlInputs& in);

// The pipeline object of one path: input rings filled frame by frame by the
// driver, the geometry it derives, the slots of the path's processing
// threads, and the collect thread that takes finished blocks in slot order,
// overlap-adds them into the output rings and delivers them.
struct CollectThread {
  // Builds the path's object, slot 0's processing thread and the collect
  // thread, and starts both.
  CollectThread(CommonBase* instance, bool lowLatency);
  // Stops (if not stopped) and frees everything.
  ~CollectThread();
  CollectThread(const CollectThread&) = delete;
  CollectThread& operator=(const CollectThread&) = delete;

  // Waits (at most handOverLimitMs per thread) until no thread holds a
  // block, then stops and joins every thread of the path. A block still
  // marked after the limit was left by a thread that will not hand it over
  // (a driver that ended inside it): it is taken back, so the stop ends.
  void stop();
  // The driver's thread is ending: its waits for the path's threads give up
  // at once and it dispatches no further block.
  void releaseDriver();
  // Stopping, or the driver released: a driver's loop over frames ends.
  bool leaving() const {
    return stopFlag.load(std::memory_order_acquire) ||
           driverReleased.load(std::memory_order_acquire);
  }
  // Hands the block at `readPosition` to the thread of `currentSlot`.
  void dispatchBlock();
  // Whether the block of the current slot runs in the driver's own thread:
  // with no processing thread, and with one, since the driver then waits
  // for that thread's block before it writes another frame (the next
  // slot's order is the same thread's) and a hand-off would only add two
  // wake-ups per block.
  bool runsInline() const { return currentSlot == 0 && requestedThreads <= 1; }
  void addPendingSamples(int32_t n);
  // Takes n samples off the pending count, which never goes below 0.
  void takePendingSamples(int32_t n);
  // One pass (threaded: until stopped) over the slots in order.
  static void run(CollectThread* self, bool threaded);

  // Constant per path.
  const bool lowLatency;
  const int32_t ringFrames;
  const int32_t slotCount;
  const int32_t orderSlots;

  std::atomic<FrameWork*> frameWork{nullptr};
  CommonBase* instance;
  DisplayContext* display = nullptr;  // the instance's live-display taps
  const int32_t* affinitySetting = nullptr;
  pthread_mutex_t collectLock;
  sem_t collectSignal;
  // Set while a collect pass holds the lock (written under it).
  bool collectLockHeld = false;

  // Written by the driver, at most `threadLimit` (the chains the path was
  // built with, and the processing threads made for them).
  int32_t requestedThreads = 1;
  std::atomic<int32_t> threadLimit{1};
  // Set-up side (never a block): makes the processing threads of the slots
  // below `chains` (at most the path's slots) that do not exist yet, each
  // whole with its buffers before it is published, and only then raises
  // `threadLimit` to `chains`. A limit never falls.
  void prepareThreads(int32_t chains);
  GeometryWords pendingGeometry;
  GeometryWords appliedGeometry;
  int32_t writePosition = 0;
  int32_t readPosition = 0;
  int32_t framesSinceDispatch = 0;
  int32_t driverResults[kOutputRings] = {};
  // Frames of the driver's present block result still to read: only what
  // that block finished. After a larger frame size came in, the span
  // beyond is a tail later blocks still add to; the driver gives silence
  // there (the path's latency grows by it).
  int32_t driverFinished = 0;
  float* ringA = nullptr;  // ringFrames x 2 floats, interleaved
  float* ringB = nullptr;
  float* ringC = nullptr;
  float* sideBuffer[kNormalSlots] = {};
  int32_t sideCount[kNormalSlots] = {};

  // Rotation.
  int32_t activeThreads = 1;
  std::atomic<int32_t> activeThreadsSeen{1};
  int32_t activeThreadsCollected = 1;
  int32_t currentSlot = 0;
  int32_t dispatchedSlot = 0;
  std::atomic<int32_t> lastFinishedSlot{0};
  int32_t blockSequence = 0;
  // Set by a dispatch to a processing thread, cleared once an inline block
  // has waited until every such block was collected.
  bool threadedInFlight = false;
  // Whether the last dispatch went to (or waited for) a processing thread:
  // the driver then waits for the next slot's order.
  bool lastDispatchThreaded = false;
  // Set when the driver's wait for the current slot's order gave up: that
  // slot's thread may still be inside its block, reading what a dispatch
  // writes (its geometry, controls, input, block-order slot), so no block
  // is handed to it, nor its results read, before the collect thread has
  // taken that block.
  bool orderOwed = false;
  sem_t blockFinished[kNormalSlots];
  // Published by `prepareThreads` on the set-up side, read by the driver,
  // the collect thread and the meters.
  std::atomic<ProcessingThread*> threads[kNormalSlots] = {};
  ProcessingThread* thread(int32_t slot) const {
    return threads[slot].load(std::memory_order_acquire);
  }

  // Controls copied in by the driver at each re-derivation (driver only;
  // each block takes its own copy when it leaves).
  CollectControls controls;
  // (read by the collect loop on its own thread: atomics, relaxed)
  std::atomic<int32_t> outputMode{2};
  std::atomic<float> returnGain{1.0f};
  std::atomic<bool> provisionalTail{false};
  std::atomic<float> lqllVolume{1.0f};

  // Collect side.
  float* outputRings[kOutputRings] = {};  // ringFrames x 2 floats each
  int32_t outputWritePos[kOutputRings] = {};
  int32_t ringNew[kOutputRings] = {};
  // Frames past each ring's write position the last block stored as its
  // tail (its overlap).
  int32_t ringTail[kOutputRings] = {};
  const FrameGeometry* ringGeometry[kOutputRings] = {};
  float* outputBuffer = nullptr;  // 2 x kChannelStride
  std::atomic<int32_t> pendingSamples{0};
  float outputRatio = 1.0f;
  OutputSink sink;        // every normal-capable group (the low-latency path: its group)
  OutputSink secondSink;  // the second group: the FM path's output
  OutputRouting routing;  // filled by the device layer
  OverflowWatchdog watchdog;
  OutputMeasures measures;
  std::atomic<bool> outputTiltOn{false};
  // Per slot: the block's FM path wrote its second output (output filters
  // or calibration); after two such blocks in a row it is the one delivered.
  uint8_t secondOutputMade[kNormalSlots] = {};
  int32_t secondOutputBlocks = 0;

  // Output paths: the FM path's gain, its transmitter test generators and
  // calibration (null: none), the encoder feed (null: no encoder).
  float fmGain = 1.0f;
  TransmitterTest* transmitterTest = nullptr;
  std::atomic<uint8_t> calibrationOn{0};
  // The normal path's own generators and the settings they read, which
  // the value passes hand over (setTransmitterTest) while blocks read them.
  TransmitterTestSettings testSettings;
  TransmitterTest ownTest;
  void setTransmitterTest(bool calibrate, const TransmitterTestSettings& s);
  EncoderFeed* encoderFeed = nullptr;
  // The FM path's composite object and its flag; until a composite
  // generator is attached the path holds the pass-through base.
  CompositeBuilder noComposite;
  CompositeBuilder* composite = &noComposite;
  std::atomic<uint8_t> compositeFlag{0};
  // The FM path's output filters: their switch and the RC value of each
  // (us; 0 or below leaves that filter off), from the path's settings.
  // Every slot owns its own two filter objects, made before its thread is
  // published: a filter rebuilds its gain curve inside the block, so no two
  // threads may share one.
  std::atomic<uint8_t> outputFiltersOn{0};
  std::atomic<float> outputFilterRc[2] = {};
  HighsRcFilter* outputFilters[kNormalSlots][2] = {};

  // The automatic self-test: its settings, and the object, made by the
  // first block that needs it.
  SelfTestControl* selfTestControl = nullptr;
  std::string instanceFolder;  // reports go only here or below
  std::atomic<SelfTest*> selfTest{nullptr};

  // Low-latency input reset by the device layer.
  std::atomic<uint8_t> resetRequest{0};
  std::atomic<int32_t> framesAtResetRequest{0};

  // Stopping.
  std::atomic<uint8_t> stopFlag{0};
  std::atomic<uint8_t> stopping{0};
  std::atomic<uint8_t> driverReleased{0};
  // How long stop waits for a thread's block to be handed over.
  int32_t handOverLimitMs = kStallWaitMs;
  // How long the driver waits for a thread's progress (its input taken, its
  // block collected) before it gives up on that block.
  int32_t stallWaitMs = kStallWaitMs;
  // Blocks stop took back because nobody handed them over in time.
  int32_t blocksTakenBack = 0;
  // Waits that gave up (a thread that did not answer in kStallWaitMs);
  // the driver re-arms the output mute when this moves.
  std::atomic<int32_t> stallCount{0};

  QL_Thread collectThread;

  // Before the first inline block after threaded ones: waits until the
  // collect thread has taken all of those; false when a wait gave up.
  bool drainThreadedBlocks();
  // Runs the block of `t` in the driver's thread, guarded as a processing
  // thread guards its blocks: a crash is reported as a block crash and
  // releases what the block held (its block-order lanes, once the block
  // before has finished; its input; the output lock), so the next block
  // goes on.
  void runInlineBlock(ProcessingThread* t);
  // The driver's wait after a dispatch: after a threaded one, until the
  // next slot's thread has had its previous block collected (bounded);
  // false when it gave up (the order is then owed) or the block was
  // dropped for an owed order. Nothing after an inline block.
  bool waitForNextSlot();
  // Takes an owed order without waiting, and the slot's results with it;
  // false while that slot's block is still out.
  bool settleOwedOrder();
  // The driver's copy of the results of the block `t` last finished, once
  // its order was taken (silence from a slot that has finished none).
  void takeResults(const ProcessingThread* t);
  // The supervisor's round (never a block): starts again each slot's
  // processing thread that ended with a crashed block; the dispatch only
  // marks such a slot and drops its blocks until then. Answers how many.
  int32_t restartCrashedThreads();
  // Makes and publishes the thread of a slot (set-up side only).
  void makeThread(int32_t slot);

  void collectSlot(ProcessingThread* t, bool threaded);
  // Stages the block's output and hands it to the sink when routed there
  // (the low-latency path: when its group is enabled).
  void deliver(ProcessingThread* t, int32_t channels, bool active, int32_t blockRead);
  void stageOutput(ProcessingThread* t, int32_t channels, int32_t blockRead, int32_t* m,
                   int32_t* total);
  void lowLatencyPeaks(bool delivered, int32_t channels, int32_t m);
  // What the output stage needs of a collected block's thread, taken
  // before the thread is released (the dispatcher may then reuse it).
  struct CollectedBlock {
    int32_t channels;
    int32_t blockSlot;
    int32_t blockRead;
    bool secondOutput;
  };
  // The normal path's output stage for a collected block: the FM path's
  // output, the programme output, and the measuring passes.
  void deliverOutputs(ProcessingThread* t, const CollectRoute& route, const CollectedBlock& b);
  // Stages m frames of a ring from `start` into the output buffer.
  void stageRing(const float* ring, int32_t start, int32_t m, float gain, int32_t channels);
  // Stages the FM output of a ring and, when asked, its provisional tail
  // up to the frame size of `g`; returns the staged total.
  int32_t stageFm(const float* ring, int32_t start, int32_t m, const FrameGeometry& g,
                  int32_t channels);
  // What the displays need of a collected block, taken while it is held.
  struct TapPublication {
    int32_t blockSlot;
    int32_t overlap;       // of G1
    float rate;            // of G1
    float seconds;         // the block's duration
    int32_t extraLatency;  // samples the output lags the taps' own position
  };
  void publishTaps(const TapPublication& block);
};

// Bounded wait of a real-time thread for another thread's progress. On a
// time-out it prints which wait stalled and counts it; false then, and
// false at once (uncounted) when the path stops or its driver is released.
bool waitForProgress(sem_t* sem, CollectThread* path, const char* what);
// Wait for work: slices of a second until taken (true) or the path stops.
bool waitForWork(sem_t* sem, const std::atomic<uint8_t>& stopFlag, const QL_Thread* thread);

}  // namespace quillon
