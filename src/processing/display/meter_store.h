#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

enum : int32_t {
  kMeterReadings = 1500,
  kMeterViews = 12,
  kMeterTraces = 73,
  kMeterTraceSets = 163,
  kMeterMaxChannels = 16,
  // The preroll feeds a stereo main group, and so do most cards.
  kMeterStartChannels = 2,
};

// The history of one meter reading: 1,500 readings of four lanes (main,
// excess, limit, gate; -1.0 marks no value). One writer (the meter tick);
// readers on the view threads keep their own positions. The slots and the
// period are stored and loaded relaxed (stageField), since the tick
// rewrites a slot one lap on while a view may still read it.
struct MeterTrace {
  float meter[kMeterReadings];
  float excess[kMeterReadings];
  float limit[kMeterReadings];
  float gate[kMeterReadings];
  std::atomic<int32_t> writePos;
  int32_t viewPos[kMeterViews];
  float tickSeconds;  // -1.0: undated readings
  float median;       // -1.0: none
  uint8_t active;
  uint8_t limitIsReduction;

  void init();
  // The lanes to 0 (init's first half).
  void clearLanes();
  // init for memory already zero: writes the fields that are not 0 at start
  // and the positions, but not the lanes, so their pages stay untouched.
  void initFreshZeroed();
  // Stores one reading, then publishes it by moving the write position.
  void push(float meter, float excess, float limit, float gate, float seconds);
};

// One trace per channel. The list of traces is sized once for the largest
// channel count, so lock-free readers never index a list being moved.
// Traces are made off the audio path; the tick writes only into those that
// exist.
struct MeterTraceSet {
  std::atomic<int32_t> channelCount;
  std::atomic<MeterTrace*> traces[kMeterMaxChannels];

  void init();
  // Makes traces up to n (never fewer than it has), then sets the count.
  // Allocates: never on the audio path.
  void prepareChannels(int32_t n);
  void release();
};

struct MeterStoreHeader {
  int32_t oversampling = 1;
  float sampleRate = -1.0f;
  uint8_t status[5] = {};
  float longTermLevel = 0.0f;
  float longTermFill = -1.0f;
  void* audioIo = nullptr;
  void* taps[6] = {};
};

struct MeterTickState {
  int32_t frames = 0;
  float memories[8] = {};
  float silenceTimer = 0.0f, loadTimer = 0.0f, bufferTimer[2] = {};
  uint8_t loadWarningLoaded = 0;
  uint8_t lowInput = 0, agc = 0, noiseGate = 0, bs412 = 0, processorLoad = 0, noInput = 0;
  // Whether the input has a source that delivers (the no-input warning
  // counts only its silence); set until the device layer says otherwise.
  uint8_t inputDelivers = 1;
  // How long the input has had no source that delivers, in seconds.
  float sourceAbsence = 0.0f;
  uint8_t outputBuffer[2] = {};
  float agcAverage = 0.0f;         // the AGC warning's average
  float noiseGateAverage[7] = {};  // the noise-gate warning's, per band
  // The MPX power control warning's average starts where a controller at
  // rest holds it: from 0, a controller that acts from the first block would
  // raise the warning at once and hold it for the better part of an hour.
  float bs412Average = 1.0f;
};

// Every meter history of one instance, in one block made at instance start.
struct MeterStore {
  MeterStoreHeader header;
  MeterTrace traces[kMeterTraces];
  MeterTraceSet sets[kMeterTraceSets];
  MeterTickState tick;
  // The main input group's channel count the tick last met. The tick only
  // notes it; the settings side makes the sets' traces for it.
  std::atomic<int32_t> blockChannels;
  // The tick state's warning flags as one word (bit k: kWarningFlag*,
  // meter_tick.h), published at the end of every dated tick for the model's
  // update, which runs on another thread.
  std::atomic<uint32_t> warningFlags;

  static MeterStore* create();  // zeroed pages, header and tick state set, init run
  static void destroy(MeterStore* store);
  void init();
  // init for a store in zeroed memory (the traces' lanes not written).
  void initFreshZeroed();
  // Every set's prepareChannels(n). Allocates: never on the audio path.
  void prepareChannels(int32_t n);
  // The settings side's round: the sets follow the count the tick last met.
  void prepareForBlocks();
};

}  // namespace quillon
