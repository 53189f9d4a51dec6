#pragma once

// The plug-in host's side of a loopback through the whole program: it finds
// the plug-in device the overseer made, waits until the instance takes its
// input, then writes the input ring and takes the output blocks as a plug-in
// host does, as fast as the instance processes (faster than real time),
// never letting the output ring run below its fill threshold so that nothing
// is read before it was written.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/device.h"
#include "audio_io/device_manager.h"
#include "audio_io/devices/plugin_device.h"
#include "audio_io/io_targets.h"
#include "output_losses.h"
#include "program_fixture.h"

namespace quillon {

// The I/O records of the FM output, the main input and the first Normal output.
constexpr int32_t kPluginFmOutputRecord = 0;
constexpr int32_t kPluginMainInputRecord = 2;
constexpr int32_t kPluginNormalOutputRecord = 4;

struct PluginHost {
  static constexpr int32_t kRate = 48000;
  static constexpr int32_t kBlock = 256;
  // The FM output's composite, on the device channel after the programme's
  // pair (routeCompositeThroughPluginHost).
  static constexpr int32_t kCompositeChannel = 2;

  // The rate the host runs at (the records' rate: routeThroughPluginHost).
  int32_t rate = kRate;
  SCPluginDevice* device = nullptr;
  OutputTarget* output = nullptr;
  OutputTarget* composite = nullptr;  // the FM output, when the host takes it
  InstanceIo* io = nullptr;
  std::vector<float> taken;           // interleaved
  std::vector<float> compositeTaken;  // the composite channel, block by block with `taken`
  std::string error;                  // why `connect` failed

  // Finds the plug-in device, connects to it and feeds silence until the
  // instance takes input from it. `outputGroup` is the group whose first
  // target the host reads; with `withComposite` the host also takes the FM
  // output's composite channel.
  bool connect(ProgramFixture& program, int32_t outputGroup, bool withComposite = false) {
    program_ = &program;
    SCDeviceManager& manager = deviceManagerInstance();
    if (!ProgramFixture::waitUntil(
            [&] {
              for (int32_t i = 0; i < kDeviceSlots && device == nullptr; ++i) {
                if (SCDevice* d = manager.device(i); d && d->kind == kPluginDevice)
                  device = static_cast<SCPluginDevice*>(d);
              }
              return device != nullptr;
            },
            20.0)) {
      error = "the overseer made no plug-in device";
      return false;
    }
    device->connectHost(2, withComposite ? kCompositeChannel + 2 : 2);
    InputTarget& input = *program.io()->inputGroup(kRegularInput)->target(0);
    output = program.io()->outputGroup(outputGroup)->target(0);
    io = program.io();
    if (withComposite) composite = program.io()->outputGroup(kFmOutput)->target(0);
    if (!ProgramFixture::waitUntil(
            [&] {
              // As a host calls back block after block: the device learns its block.
              requestBlockSize(device, kBlock, 10);
              return input.ok.load() && output->ok.load() && output->current().length > 0 &&
                     (composite == nullptr ||
                      (composite->ok.load() && composite->current().length > 0));
            },
            30.0)) {
      error = "input: '" + std::string(input.errorText) + "', output: '" +
              std::string(output->errorText) + "'";
      if (composite != nullptr) error += ", composite: '" + std::string(composite->errorText) + "'";
      return false;
    }
    // As a host does, feed silence until the instance takes input.
    auto feedSilence = [&] {
      requestBlockSize(device, kBlock, 10);
      deliverInputFrames(device, silence_.data(), 2, kBlock);
    };
    if (!ProgramFixture::waitUntil(
            [&] {
              feedSilence();
              return program.io()->counters.framesWritten.load() > 0;
            },
            30.0)) {
      error = "the sound-card loop takes no input from the host";
      return false;
    }
    // The chain cuts its input into overlapping frames and its level stages
    // carry state from frame to frame, so the same programme gives the same
    // bits only where it meets the frame grid (and the dither table) at the
    // same place. Where that is depends on thread timing: how many silent
    // blocks the instance took before its input restart, and how many of
    // them the restart's flush threw away. So the host reads where the
    // instance stands, the frames its normal path has taken, and feeds
    // silence up to a whole number of grid spans; then it checks the figure
    // again, since an input restart meanwhile moves the grid. Up to a fixed
    // lead of spans the programme starts at the same frame count in every
    // run, so what else counts frames (the denormal guard's generator) is
    // where it was in the last run too.
    for (int32_t attempt = 0; attempt < kAlignAttempts; ++attempt) {
      // Once it has taken input the instance restarts it: it flushes its
      // input ring and its readers pick up at the host's next block. A lead
      // fed before that restart is thrown away, and a host that then waits
      // for the output of that lead waits for good. A host calls back block
      // after block, so it gets past the restart with silence.
      if (!ProgramFixture::waitUntil(
              [&] {
                feedSilence();
                return program.io()->resyncState.load() == kResyncNone;
              },
              30.0)) {
        error = "the instance's input restart never ended; " + pathState();
        return false;
      }
      int32_t reached = 0;
      if (!settledFrames(program, input, &reached)) {
        error = "the instance never took all the host's silence; " + pathState();
        return false;
      }
      if (reached < 0) continue;  // restarted meanwhile
      const int32_t span = gridFrames();
      const int32_t start = std::max(kLeadSpans, (reached + span - 1) / span) * span;
      const int32_t pad = start - reached;
      for (int32_t done = 0; done < pad; done += kBlock) {
        requestBlockSize(device, kBlock, 10);
        deliverInputFrames(device, silence_.data(), 2, std::min(kBlock, pad - done));
      }
      int32_t after = 0;
      if (!settledFrames(program, input, &after)) {
        error = "the instance never took the host's padding; " + pathState();
        return false;
      }
      if (after == start && program.io()->resyncState.load() == kResyncNone) {
        programmeStart = after;
        return true;
      }
    }
    error = "the programme's start never met the frame grid; " + pathState();
    return false;
  }

  // The frames the instance's normal path had taken when the host's first
  // frame after `connect` went in (a whole number of grid spans).
  int32_t programmeStart = -1;
  // The ring is aligned and its first block not yet taken.
  bool firstBlock = false;

  // Feeds `in` (interleaved stereo) and takes the output until all but the
  // instance's latency has come back; false after `seconds` of wall time,
  // or as soon as no output block has come back for `stallSeconds` (a
  // stopped instance fails at once instead of waiting out the deadline).
  // On false, `error` says where the exchange stood.
  double stallSeconds = 60.0;
  // 0: the input goes in as fast as the instance takes it. Otherwise in
  // chunks of this many frames at the pace of the wall clock, as a sound
  // card's host calls back.
  int32_t realTimeChunk = 0;
  // When it could neither feed nor take a block the host sleeps 200 us, or
  // with `paceIdle` about two blocks' worth at the pace the blocks have
  // come back (200 us to 2 ms): a host that polls much faster than the
  // instance writes wakes several times a block for nothing, and on the
  // one core of a one-thread measurement each wake-up preempts the
  // processing (its switches and the caches it disturbs counted as the
  // instance's CPU time). A sound card's host calls back once a block.
  bool paceIdle = false;
  // When set, the exchange gives up as soon as it reads true.
  const std::atomic<bool>* stop = nullptr;
  // Set when the exchange gave up because the path lost audio on its way to
  // the host (`error` says what): frames it dropped never come back, so a
  // host that waited for them would wait out its stall limit.
  bool lostAudio = false;
  // When set, the host feeds no frame at or past the one it reads (it keeps
  // taking the output): a host holds its input back while its own side is
  // busy, and the plug-in device waits for it as long as that takes.
  const std::atomic<int64_t>* feedLimit = nullptr;
  bool exchange(const std::vector<float>& in, double seconds) {
    return exchangeStream(
        static_cast<int64_t>(in.size() / 2), [&](int64_t frame) { return &in[2 * frame]; },
        seconds);
  }

  // The same for a programme too long to hold: `frames` frames, the block of
  // kBlock interleaved frames at a frame from `blockAt` (called with
  // multiples of kBlock). With `onTaken` set the blocks that come back go to
  // it (left, right, kBlock frames) instead of into `taken`.
  std::function<void(const float* left, const float* right, int32_t frames)> onTaken;
  bool exchangeStream(int64_t frames, const std::function<const float*(int64_t)>& blockAt,
                      double seconds) {
    // A host calls back on a real-time thread, above the collect threads;
    // as an ordinary thread it could starve behind them on a loaded machine
    // and let the output ring overflow. Without the right to it, it stays
    // as it is.
    int oldPolicy = 0;
    sched_param oldParam{};
    pthread_getschedparam(pthread_self(), &oldPolicy, &oldParam);
    sched_param hostParam{};
    hostParam.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &hostParam);
    // The room for everything that comes back is taken before the first
    // block, as a host's callback allocates nothing: grown as it fills, the
    // copy of tens of MB stalled the host past the instance's 500 ms wait
    // for room under the thread sanitizer, and a block was dropped.
    if (!onTaken) {
      taken.reserve(taken.size() + 2 * static_cast<size_t>(frames));
      if (composite != nullptr) compositeTaken.reserve(compositeTaken.size() + frames);
    }
    const bool kept = run(frames, blockAt, seconds);
    pthread_setschedparam(pthread_self(), oldPolicy, &oldParam);
    // From here until the program is stopped the host keeps taking the
    // instance's output, as a host calls back until it ends the plug-in,
    // and throws it away (ProgramFixture::stop; `taken` stays what the
    // exchange took), also when this host has gone by then: the device and
    // targets are the program's. Set on this thread, which the stopping
    // thread follows.
    if (program_ != nullptr)
      program_->whileStopping = [device = device, output = output, composite = composite,
                                 first = composite == nullptr && firstBlock]() mutable {
        discardWrittenBlocks(device, output, composite, first);
        first = false;
      };
    return kept;
  }

  // Takes the blocks the instance has written to `output` and `composite`
  // (when taken), as the exchange does (`first`: the aligned ring's first
  // block), and drops them: while the program stops, a ring left full
  // would hold each of the instance's last blocks up to 500 ms (either
  // ring may be the one its block worker waits on).
  static void discardWrittenBlocks(SCPluginDevice* device, OutputTarget* output,
                                   OutputTarget* composite, bool first) {
    if (device == nullptr || output == nullptr) return;
    // A device made anew since the exchange (a setting reopened it) is not
    // this host's any more.
    bool present = false;
    SCDeviceManager& manager = deviceManagerInstance();
    for (int32_t i = 0; i < kDeviceSlots && !present; ++i) present = manager.device(i) == device;
    if (!present) return;
    auto full = [](OutputTarget* target, bool firstOne) {
      if (target == nullptr) return false;
      OutputBuffer& b = target->current();
      const int32_t need = firstOne ? kBlock : b.fillThreshold + kBlock;
      return b.active.load() && ringFill(b, b.writeIndex.load()) >= need;
    };
    float scratch[kBlock];
    // A bounded number a call: the stop calls again 200 us later.
    for (int32_t blocks = 0;
         blocks < kDiscardBlocks && (full(output, first) || full(composite, false)); ++blocks) {
      first = false;
      readOutputBlock(device, 0, scratch, 1, kBlock);
      readOutputBlock(device, 1, scratch, 1, kBlock);
      if (composite != nullptr) readOutputBlock(device, kCompositeChannel, scratch, 1, kBlock);
      signalBlockReady(device->outputRing, kBlock);
    }
  }

 private:
  static constexpr int32_t kAlignAttempts = 5;
  static constexpr std::chrono::seconds kLossPatience{2};
  static constexpr int32_t kDiscardBlocks = 64;
  // The input fed before the output ring is aligned, and how long the host
  // waits for that alignment before it feeds on regardless.
  static constexpr int32_t kAlignmentLead = 4 * kBlock;
  static constexpr std::chrono::seconds kAlignmentPatience{20};
  // The instance's pre-roll and the blocks it takes while its input
  // restart ends come to a little over one span.
  static constexpr int32_t kLeadSpans = 4;
  const std::vector<float> silence_ = std::vector<float>(2 * kBlock, 0.0f);
  ProgramFixture* program_ = nullptr;

  // The fill as the program's writer and its fill readout count it: past
  // the middle between twice the threshold and the ring's length, the
  // reader is ahead of its writer and waits for it. An alignment made
  // while the instance's backlog was over the fill threshold starts the
  // reader past the writer; taking that as a full ring would read a lap
  // of stale slots and bring everything back a lap late.
  static int32_t ringFill(const OutputBuffer& b, int32_t write) {
    const int32_t limit = 2 * b.fillThreshold;
    int32_t fill = write - b.readIndex.load();
    if (fill < 0) fill += b.length;
    if (fill > limit + (b.length - limit) / 2) fill -= b.length;
    return fill;
  }

  // The instance's paths have taken every frame it was given.
  static bool instanceTookEverything(const InstanceRuntime* rt) {
    return rt != nullptr && rt->normalReadIndex.load() == rt->writeIndex.load();
  }

  // Frames in which the grid repeats at the host's rate: the longest frame
  // of the factory settings (4,096 frames at 48 kHz), which is also the
  // length of the driver's dither table and a multiple of the frame
  // advance; at the higher rates the path takes 2 or 4 input frames per
  // processed frame.
  int32_t gridFrames() const { return 4096 * (rate <= 48000 ? 1 : rate <= 96000 ? 2 : 4); }

  // Waits until the instance has taken everything the host fed (the input
  // reader has caught up with the device ring, the block worker with the
  // instance's input ring, and the normal path's frame count has stayed put
  // for a few polls) and gives that count, or -1 when the instance restarts
  // its input meanwhile (only the host's next block ends that).
  bool settledFrames(ProgramFixture& program, const InputTarget& input, int32_t* frames) {
    constexpr int32_t kStillPolls = 5;
    int32_t last = -1, still = 0;
    return ProgramFixture::waitUntil(
        [&] {
          InstanceRuntime* rt = program.io()->runtime.load();
          if (rt == nullptr) return false;
          if (program.io()->resyncState.load() != kResyncNone || input.resync.load()) {
            *frames = -1;
            return true;
          }
          const int32_t now = rt->framesProcessed.load();
          const bool caughtUp = input.readPos.load() == device->inputRing->writePos.load() &&
                                rt->normalReadIndex.load() == rt->writeIndex.load();
          still = caughtUp && now == last ? still + 1 : 0;
          last = now;
          *frames = now;
          return still >= kStillPolls;
        },
        30.0);
  }

  // Where the device path stands, for a failed exchange's message.
  std::string pathState() const {
    std::string text = "instance state " + std::to_string(io->state.load()) +
                       (io->runtime.load() != nullptr ? ", running" : ", no runtime");
    const IoCounters& c = io->counters;
    text += ", chunks " + std::to_string(c.chunksWritten.load()) + " (" +
            std::to_string(c.framesWritten.load()) + " frames), ring waits " +
            std::to_string(c.ringWaits.load()) + ", blocks delivered " +
            std::to_string(c.blocksDelivered.load()) + " dropped " +
            std::to_string(c.blocksDropped.load()) + ", delivery time-outs " +
            std::to_string(c.deliveryTimeouts.load()) + ", loop lock misses " +
            std::to_string(c.loopLockMisses.load());
    bool present = false;
    SCDeviceManager& manager = deviceManagerInstance();
    for (int32_t i = 0; i < kDeviceSlots; ++i) present = present || manager.device(i) == device;
    const DeviceOutputRing& ring = *device->outputRing;
    text += ", output ring sources changed " + std::to_string(ring.sourcesChanged.load()) +
            " aligned " + std::to_string(ring.outputAligned.load()) + " latency " +
            std::to_string(ring.latencyFigures[0]) + "/" + std::to_string(ring.latencyFigures[1]);
    // An input restart after the host's lead leaves the instance waiting for
    // a block the host holds back.
    text += ", input restart state " + std::to_string(io->resyncState.load());
    if (InstanceRuntime* rt = io->runtime.load())
      text += ", normal path frames " + std::to_string(rt->framesProcessed.load());
    if (InputGroup* group = io->inputGroup(kRegularInput)) {
      const InputTarget* input = group->target(0);
      text += ", input reader " +
              std::string(input->resync.load() ? "waits for a block" : "reads") + " at " +
              std::to_string(input->readPos.load()) + " of write " +
              std::to_string(device->inputRing->writePos.load());
    }
    return text + (present ? ", device present" : ", device gone");
  }

  bool run(int64_t frames, const std::function<const float*(int64_t)>& blockAt, double seconds) {
    using namespace std::chrono_literals;
    int64_t takenFrames = static_cast<int64_t>(taken.size() / 2);
    const int64_t takenAtStart = takenFrames;
    // The instance's latency stays inside this lead. The host feeds at most
    // a ring's worth ahead of what came back, so that the device's input
    // ring is never overrun (at 192 kHz a second is more than its 131,072
    // frames): an overrun restarts the instance's input, drops what the
    // ring held and leaves the host waiting for output that never comes.
    const int64_t lead = rate;
    const int64_t ahead = std::min<int64_t>(lead, device->inputRing->size - 2 * kBlock);
    int64_t fed = 0;
    float left[kBlock], right[kBlock], mpx[kBlock];
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    const auto stall = std::chrono::duration<double>(stallSeconds);
    auto lastBlock = start;
    double blockSeconds = 0.0;  // the mean interval between blocks taken
    // What the host last tried the alignment at: the write index and when.
    const auto blockPeriod = std::chrono::microseconds(1000000LL * kBlock / rate);
    int32_t lastProbeWrite = -1;
    auto lastProbe = start;
    lostAudio = false;
    const PathLosses lossesAtStart = pathLosses(io);
    bool lossSeen = false;
    auto lossSeenAt = start;
    while (takenFrames + lead / 2 < frames) {
      const auto now = std::chrono::steady_clock::now();
      if (stop != nullptr && stop->load()) {
        error = "stopped";
        return false;
      }
      // A path that dropped output and then gives no block for well over
      // its 500 ms wait for room has left the exchange short for good (the
      // time counts from when the host saw the loss: a host that was itself
      // held up sees it only when it comes back, and then takes what came).
      if (now - lastBlock > kLossPatience) {
        const std::string lost = audioLostSince(lossesAtStart, io);
        if (lost.empty()) {
          lossSeen = false;
        } else if (!lossSeen) {
          lossSeen = true;
          lossSeenAt = now;
        } else if (now - lossSeenAt > kLossPatience) {
          error = "the path lost audio (" + lost + "); no output block came back for " +
                  std::to_string(std::chrono::duration<double>(now - lastBlock).count()) +
                  " s, taken " + std::to_string(takenFrames) + " of " + std::to_string(frames) +
                  " frames; " + pathState();
          lostAudio = true;
          return false;
        }
      }
      if (now > end || now - lastBlock > stall) {
        OutputBuffer& b = output->current();
        error = std::string(now > end ? "deadline passed" : "no output block came back") +
                " after " + std::to_string(std::chrono::duration<double>(now - start).count()) +
                " s: fed " + std::to_string(fed) + " of " + std::to_string(frames) +
                " frames, taken " + std::to_string(takenFrames) + ", output ring " +
                (b.active.load() ? "active" : "inactive") + " write " +
                std::to_string(b.writeIndex.load()) + " read " +
                std::to_string(b.readIndex.load()) + " length " + std::to_string(b.length) + "; " +
                pathState();
        return false;
      }
      bool progress = false;
      const int64_t out = takenFrames;
      // Whole host blocks only: a partial last block is left out rather than
      // read past the end of the input.
      const int64_t due =
          realTimeChunk <= 0
              ? frames
              : (static_cast<int64_t>(std::chrono::duration<double>(now - start).count() * rate) /
                     realTimeChunk +
                 1) *
                    realTimeChunk;
      // An instance that restarts its input meanwhile (a device reopened,
      // a reader overrun) flushes what it held and waits for the host's
      // next block, and an output buffer made anew (a setting changed its
      // size or latency) fills only from blocks the instance takes: a host
      // calls back block after block, so when no output came for 20 ms and
      // the instance has taken all it was fed, it feeds on past its lead.
      const InputTarget* input = io->inputGroup(kRegularInput)->target(0);
      const bool drained = input->readPos.load() == device->inputRing->writePos.load();
      const bool restarting = io->resyncState.load() != kResyncNone || input->resync.load() ||
                              (out > 0 && drained && now - lastBlock > 20ms);
      // Until the output ring is aligned the host feeds a fixed lead only
      // (without the composite): the alignment places the reader by what
      // the instance has taken, so it must happen at the same input frame
      // in every run (below), not wherever the feeding had got to.
      // Only the run's first alignment: one made anew later (a restart)
      // gets the feeding it needs.
      const int64_t alignLead = std::min<int64_t>(kAlignmentLead, frames / kBlock * kBlock);
      const bool startAligning =
          composite == nullptr && takenFrames == takenAtStart && now - start <= kAlignmentPatience;
      const bool feedsBeforeAlignment =
          !startAligning || output->current().active.load() || fed < alignLead;
      const int64_t limit = feedLimit != nullptr ? feedLimit->load() : frames;
      if (feedsBeforeAlignment && fed + kBlock <= std::min({frames, due, limit}) &&
          (fed - out < ahead || restarting)) {
        requestBlockSize(device, kBlock, 10);
        deliverInputFrames(device, blockAt(fed), 2, kBlock);
        fed += kBlock;
        progress = true;
      }
      OutputBuffer& b = output->current();
      const int32_t write = b.writeIndex.load();
      const int32_t fill = ringFill(b, write);
      // Until the ring is aligned a block read only runs the readiness test
      // that aligns it, and reads the same cleared block again: the host
      // tries once per block the instance writes, or once per block period
      // when it writes none, and keeps nothing of it. Spinning on those
      // reads would count silence as output and feed on past the device's
      // input ring; on a busy core it would also keep the CPU from the
      // collect thread that may hold the device mutex the alignment tries.
      // Once aligned the host pulls only what was written.
      //
      // Without the composite the host aligns the ring by the readiness
      // test alone and takes the aligned block once the instance has
      // written it. Read at once, as the aligning read does, that block was
      // still cleared slots whenever the instance had more in flight than
      // its output latency (a slow machine: under qemu-arm one run in
      // three began with 272 frames of silence, the rest alike), so the
      // audio a host collected depended on timing.
      const bool aligned = b.active.load();
      const bool tryAlignment =
          !aligned && (write != lastProbeWrite || now - lastProbe > blockPeriod);
      // The alignment waits for the instance to have taken the whole lead
      // (no backlog, its paths' ring empty), so that it always sees the
      // same frames in flight.
      const bool settled =
          !startAligning ||
          (drained && instanceTookEverything(io->runtime.load()) && fed >= alignLead);
      if (composite == nullptr && tryAlignment && settled) {
        lastProbeWrite = write;
        lastProbe = now;
        for (int32_t channel = 0; channel < 2; ++channel)
          if (OutputTarget* t = device->outputRing->channelSource[channel].live())
            outputTargetReady(device, t, channel);
        signalBlockReady(device->outputRing, b.active.load() ? 0 : kBlock);
        firstBlock = true;
      } else if (composite == nullptr
                     ? aligned && fill >= (firstBlock ? kBlock : b.fillThreshold + kBlock)
                     : tryAlignment || (aligned && fill >= b.fillThreshold + kBlock)) {
        firstBlock = false;
        lastProbeWrite = write;
        lastProbe = now;
        const bool ready = readOutputBlock(device, 0, left, 1, kBlock);
        readOutputBlock(device, 1, right, 1, kBlock);
        if (composite != nullptr) readOutputBlock(device, kCompositeChannel, mpx, 1, kBlock);
        signalBlockReady(device->outputRing, kBlock);
        // The read that aligns the ring already takes the aligned block.
        if (ready && b.active.load()) {
          if (onTaken) {
            onTaken(left, right, kBlock);
          } else {
            for (int32_t k = 0; k < kBlock; ++k) {
              taken.push_back(left[k]);
              taken.push_back(right[k]);
            }
          }
          takenFrames += kBlock;
          if (composite != nullptr) compositeTaken.insert(compositeTaken.end(), mpx, mpx + kBlock);
          progress = true;
          const auto takenAt = std::chrono::steady_clock::now();
          const double interval = std::chrono::duration<double>(takenAt - lastBlock).count();
          // From the second block on: the first waited for the alignment.
          if (takenFrames > takenAtStart + kBlock)
            blockSeconds = blockSeconds > 0.0 ? 0.9 * blockSeconds + 0.1 * interval : interval;
          lastBlock = takenAt;
        }
      }
      if (!progress) {
        const double pace = paceIdle ? std::clamp(2.0 * blockSeconds, 200e-6, 2e-3) : 200e-6;
        std::this_thread::sleep_for(std::chrono::duration<double>(pace));
      }
    }
    return true;
  }
};

// Puts the main input and the output record `outputRecord` (both sides of
// each) on the plug-in host at its rate, so a test feeds and reads the
// running program through a PluginHost; for a ProgramFixture's beforeLoop.
inline void routeThroughPluginHost(InstanceIo& io, int32_t outputRecord = kPluginNormalOutputRecord,
                                   int32_t rate = PluginHost::kRate) {
  for (int32_t index : {kPluginMainInputRecord, outputRecord}) {
    DeviceConfig& record = io.configuration->records[index];
    record.deviceSelection = {kSelectPlugin, kSelectPlugin};
    record.sampleRate = {rate, rate};
    record.ioEnabled = record.secondEnable = 1;
  }
}

// Puts the FM output record on the plug-in host too, at the host's `rate`
// (the FM composite needs 192 kHz): its first processing channel (the
// composite) on the device channel after the programme's pair. With
// routeThroughPluginHost at the same rate.
inline void routeCompositeThroughPluginHost(InstanceIo& io, int32_t rate) {
  DeviceConfig& record = io.configuration->records[kPluginFmOutputRecord];
  record.deviceSelection = {kSelectPlugin, kSelectPlugin};
  record.sampleRate = {rate, rate};
  record.ioEnabled = record.secondEnable = 1;
  for (int32_t k = 0; k < kMaxDeviceChannels; ++k) record.deviceMap.channel[k] = -1;
  record.deviceMap.channel[PluginHost::kCompositeChannel] = 0;
  record.deviceMap.channel[PluginHost::kCompositeChannel + 1] = 1;
}

}  // namespace quillon
