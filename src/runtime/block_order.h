#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "runtime/timed_lock.h"

namespace quillon {

// Keeps consecutive blocks of one path in order inside the stateful parts
// of their work. Each block occupies one slot (blocks take the slots in
// turn) and publishes its progress per lane as a mark; a block that enters
// an ordered section waits until the block before it has passed that mark.
enum : int32_t {
  kMaxOrderSlots = 8,
  kMaxOrderThreads = 7,
  kOrderLanes = 2,
};

// The marks of a block, in the order it passes them. A block that waits for
// a mark enters the section after it only when the block before has left
// that section; each line says which stateful work the section holds.
// Unless said otherwise a mark is on lane 0.
enum BlockMark : int32_t {
  kMarkStarted = 1,           // the framework has taken the block
  kMarkPeaks = 2,             // the input peaks (2, then 3 when done)
  kMarkFrontEnd = 4,          // voice detector, early dehummer, declipper and its clip markers
  kMarkDequantizer = 5,       // the dequantiser
  kMarkLateDehummer = 6,      // the dehummer at its late place
  kMarkPreRingingKiller = 7,  // the delossifier's pre-ringing killer
  kMarkHoleFiller = 8,        // the delossifier's hole filler
  kMarkHoleFillerInside = 9,  // the part of the hole filler it orders itself
  kMarkDelossifierDone = 10,  // the delossifier's level is final for the block
  kMarkDeReverb = 11,         // de-reverb, FM hiss reduction and noise gate
  kMarkFrontEndDone = 12,  // stage II's high-pass, phase impulse and the denormal guard's generator
  kMarkCarriers = 13,      // the composite carrier step, between front end and chain
  kMarkPhaseRotator = 14,  // early phase rotator, early low-pass and the stereo section
  kMarkPreAmp = 15,        // pre-amplifier, side-chain frequencies and the ND multiband
  kMarkNdDone = 16,        // bass harmonics at their first place and the phase equaliser
  kMarkPhaseEqDone = 17,   // the microphone chain and the microphone mix
  kMarkMicrophonesDone = 18,  // band block, boost, AGC multiband, AGC, ICN1, AGC 2 and AG-C
  kMarkAgcDone = 20,          // equaliser, KORB, WENA, highs and band helpers at their first places
  kMarkMultibandStart = 21,   // the old multiband and Multiband 1 with the loudness link
  kMarkBandRecordWritten = 22,     // Multiband 1 has left its band record; the parallel Multiband 2
  kMarkEqualizerAtMultiband = 23,  // the equaliser after the multiband (place 2)
  kMarkKorbAtMultiband =
      24,                    // KORB, WENA, highs and bass boost at their second places, equaliser 3
  kMarkMultiband2 = 25,      // Multiband 2 in series
  kMarkMultiband2Done = 26,  // KORB, WENA, highs and bass boost at their third places
  kMarkBassBoostDone = 27,   // set without a wait: the bass exciter follows
  kMarkPrefilters = 28,      // the pre-filters of LP ETC
  kMarkLimiting = 29,  // bass clipper, SB1, SB2, ICN2, equaliser 4, 412-1, ILDP, ICN3, late filters
  kMarkLimitingDone = 30,  // overlap set-up, de-esser, FC, 412-1B and C/L
  kMarkMpxPower = 31,  // 412-2: waited for only after a block whose pass used the shared clipper
  kMarkClipperFirstHalf = 32,  // engine F's first half (33 when done)
  kMarkClipperFirstHalfDone = 33,
  kMarkClipperMidSide = 34,  // engine F's second call in mid/side form (35 when done)
  kMarkClipperMidSideDone = 35,
  kMarkMpxStage = 36,           // the MPX stage of the first output pass
  kMarkClipperSecondPass = 37,  // engine F5 of the second output pass (38 when done)
  kMarkClipperSecondPassDone = 38,
  kMarkSharedClipperEntered = 39,  // the block has entered the shared clipper
  kMarkSharedClipper = 40,         // the shared clipper's halves (41 when done)
  kMarkSharedClipperDone = 41,
  kMarkSharedClipperFree = 42,  // waited past: the block before has left the shared clipper
  kMarkOutputPassesDone = 43,   // set on both lanes: the output passes are over
  kMarkEnd = 44,                // END: output gains and outputs C and D
  kMarkEndDone = 45,            // END's last wait (normal path)
  kMarkFinished = 99,           // the block is done, on both lanes
};

struct BlockOrder {
  int32_t slots = 0;  // 8 on the normal path, 4 on the low-latency path
  sem_t sems[kMaxOrderSlots][kOrderLanes];
  std::atomic<int32_t> marks[kMaxOrderSlots][kOrderLanes];
  int32_t threadSlot[kMaxOrderThreads] = {};
  // Waits that outlasted waitLimitMs and waited on for the block before
  // (each counted once): a held block, reported, never overtaken.
  std::atomic<int32_t> stalls{0};
  // Waits that gave up since construction: a probe's, or one of a stopping
  // path (endWaits), whose blocks are abandoned.
  std::atomic<int32_t> gaveUp{0};
  // Set once the path stops: from then on a wait gives up after its bound.
  std::atomic<int32_t> ending{0};
  // The time a wait is held before it says so (and, once the path stops,
  // gives up): the real-time budget. A test of the ordering alone, on a
  // machine that may be starved, sets more.
  int32_t waitLimitMs = kStageWaitLimitMs;

  // Every mark -1, then the last slot finished on both lanes so that the
  // first block finds its predecessor done.
  explicit BlockOrder(int32_t slotCount);
  ~BlockOrder();
  BlockOrder(const BlockOrder&) = delete;
  BlockOrder& operator=(const BlockOrder&) = delete;

  // Publishes `mark` for the block of `thread` on `lane`; a finished block
  // (99) first clears its predecessor's mark for the slot's next user.
  void signalStage(int32_t thread, int32_t mark, int32_t lane);
  // Finishes the block of `thread` on both lanes once its predecessor has
  // finished. Blocks may leave their last ordered section before the block
  // before them is done (the encoder feed sits late in the FM path's
  // output); finishing first would let the predecessor's later 99 stand in
  // its slot after the clear, and the block after the slot's next user
  // would find its predecessor done before that one even started.
  bool finish(int32_t thread, int32_t limitMs = kOwnWaitLimit);
  // Waits until the predecessor's mark on `lane` is above `wait`, then
  // publishes `set`. A block never enters beside the one before it: after
  // waitLimitMs without progress the wait reports the stall once and waits
  // on; a lost block is released by its crash hook (which finishes it) or
  // by the stop. Only once the path stops (endWaits) does a wait give up
  // after its bound, so the stop is not held by a block left half done. A
  // limit of its own (`limitMs`) makes the wait a probe that gives up after
  // it (a test's check that the block before is not yet there). Returns
  // false when it gave up.
  bool waitStage(int32_t thread, int32_t wait, int32_t set, int32_t lane,
                 int32_t limitMs = kOwnWaitLimit);
  // The same wait, publishing nothing: the block's own mark stays as it is.
  bool waitPast(int32_t thread, int32_t wait, int32_t lane, int32_t limitMs = kOwnWaitLimit);
  void copyStage(int32_t thread, int32_t fromLane, int32_t toLane);
  // The path stops: a wait from now on gives up after its bound.
  void endWaits();
  // Teardown: every mark finished, every semaphore posted once.
  void releaseAll();

  static constexpr int32_t kStageWaitLimitMs = 2000 * kInstrumentedSlowdown;
  static constexpr int32_t kOwnWaitLimit = -1;  // a wait bounded by waitLimitMs
};

}  // namespace quillon
