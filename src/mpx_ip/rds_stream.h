#pragma once

#include <cstdint>

#include "processing/output/encoder_feed.h"

namespace quillon {

struct TesselConfig;

// Recovers the data bits of one RDS stream from its biphase baseband in
// the encoder input: a bit clock and a half-bit clock locked to the signal,
// a matched filter that integrates each half-bit, a check that the signal
// behaves like RDS, and the pairing of half-bits into bits. Per block it
// writes a status byte, the bit-clock phase and the bits into the payload.
class RdsStream {
 public:
  explicit RdsStream(TesselConfig* config);

  // Bits per input sample (1,187.5 / the nominal input rate), set before
  // each block.
  float increment = 0.0f;

  // Stream k of n frames into `out`; `present` receives whether the stream
  // is locked. Returns the bytes written.
  int32_t process(const EncoderInputFrame* frames, int32_t n, int32_t k, uint8_t* out,
                  bool* present, bool multiStream);
  // What a source reset clears: the half-bits under way and the pairing.
  void restartBits();
  // Receives every bit the stream writes, with `context` (none: null).
  using BitListener = void (*)(uint8_t bit, uint32_t context);
  void setBitListener(BitListener listener, uint32_t context) {
    bitListener = listener;
    listenerContext = context;
  }

  float smoothedPower() const { return power; }
  bool isLocked() const { return locked; }
  // Half-bits waiting for the next block (the one of a split pair).
  int32_t pendingHalfBits() const { return halfBitCount; }

 private:
  struct Clock {
    float phase = 0.0f;
    float i = 0.0f, q = 0.0f;
    bool completed = false;
    float ringI[64] = {}, ringQ[64] = {};
    int32_t index = 0;
    float sumI = 0.0f, sumQ = 0.0f;
  };
  void advance(Clock& c, float u);
  float matchedPhase() const;
  void lockCheck(int32_t n);
  void pairingChecks();

  TesselConfig* config;
  float power = 0.0f;
  Clock clocks[2];
  float previousWeight = 0.0f;
  float integral = 0.0f;
  uint8_t halfBits[4096] = {};
  int32_t halfBitCount = 0;
  float amplitudes[32] = {};
  int32_t amplitudeIndex = 0;
  int32_t alignment = 0;
  int32_t shiftedBlocks = 0;
  int32_t lockScore = 0;
  bool locked = true;
  bool countedAsRds = false;
  int32_t warningCounter = 0;
  bool suppressed = false;
  BitListener bitListener = nullptr;
  uint32_t listenerContext = 0;
};

}  // namespace quillon
