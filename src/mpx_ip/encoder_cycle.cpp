/*
 * Each cycle turns one block of source frames into one packet: run waits until the ring holds
 * enough, and encodeCycle takes the frames, runs the codec of the stream version, entropy codes
 * the result and hands it to the sender. The payload is filled front to back with reset data,
 * pilot phase, RDS bytes and coded planes, so each step needs the length of those before it.
 * prepareResetPacket latches the settings that later blocks keep using, and so runs before the RDS
 * and codec steps. Other threads pass in ancillary data and stamp requests through atomics,
 * without a lock.
 */
#include "mpx_ip/encoder_cycle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mpx_ip/audio_source.h"
#include "mpx_ip/codec/rate_control.h"
#include "mpx_ip/tessel_config.h"
#include "mpx_ip/transport/trp_sender.h"
#include "runtime/threads.h"

namespace quillon {

namespace {

constexpr int32_t kMaxBlock = 8192;

}  // namespace

EncoderCycle::EncoderCycle(AudioSource& source, TesselConfig& config, TRPSender& sender,
                           bool threaded, GpsNmeaTimeReader* gpsReader)
    : source(source),
      config(config),
      sender(sender),
      frames(std::make_unique<EncoderInputFrame[]>(kMaxBlock)),
      signals(std::make_unique<float[]>(3 * kPlaneStride)),
      codes(std::make_unique<int32_t[]>(3 * kPlaneStride)),
      mains(std::make_unique<int32_t[]>(2 * kPlaneStride)),
      payload(std::make_unique<uint8_t[]>(2 * kPayloadBytes)),
      coder(&config),
      legacyCoder(&config),
      rds{RdsStream(&config), RdsStream(&config), RdsStream(&config), RdsStream(&config)},
      ownReader(&config),
      reader(gpsReader ? gpsReader : &ownReader),
      stamper(&config, reader) {
  if (config.streamVersion.load() < 2) {
    const char* legacy =
        "You're using a legacy Tessel stream format. Update all encoders and decoders and then "
        "switch to the new format for improved audio quality and codec behavior.";
    postStatusEvent(config, 0, legacy);
    if (loggingOn(config)) config.logger.log(TesselLogger::kInfo, "%s", legacy);
  }
  if (!threaded) return;
  // The GPS reader's thread waits idle until stamping is switched on: the
  // cycle never starts or joins a thread.
  reader->launch();
  thread = std::thread([this] { run(); });
  applyCodecThreadRule(thread.native_handle(), config.codecCpuMask, config.workerPriorityCode);
}

// The thread uses the members, so it is joined before they are destroyed.
EncoderCycle::~EncoderCycle() { stop(); }

void EncoderCycle::stop() {
  // Only the call that switches running off has to wake the thread; a later one just joins if
  // there is still something to join.
  if (!running.exchange(false)) {
    if (thread.joinable()) thread.join();
    return;
  }
  // The broadcast is made under the ring's lock because run tests running while holding it.
  // Without the lock, the wake-up could fall between that test and the wait and be lost.
  pthread_mutex_lock(&source.ring.lock);
  pthread_cond_broadcast(&source.ring.ready);
  pthread_mutex_unlock(&source.ring.lock);
  if (thread.joinable()) thread.join();
}

// Both counters are in frames, and a reset is due once its counter passes the interval. At 192000
// frames a second an interval of 5 is 960000 frames, so 1000000 makes it due in the next cycle.
void EncoderCycle::forceResets() {
  sinceFull.store(1000000);
  sincePartial.store(1000000);
}

void EncoderCycle::run() {
  const ThreadRegistration registration;
  EncoderInputRing& ring = source.ring;
  while (running.load()) {
    const int32_t nominal = source.nominalRate();
    // The block length is given at the input rate and converted to the source's rate: 4096 at
    // 192000 becomes 2048 frames from a source at 96000.
    const auto needed = static_cast<int32_t>(static_cast<int64_t>(config.blockLength) * nominal /
                                             config.inputSampleRate);
    pthread_mutex_lock(&ring.lock);
    while (running.load() && ring.pending < needed) pthread_cond_wait(&ring.ready, &ring.lock);
    pthread_mutex_unlock(&ring.lock);
    if (!running.load()) break;
    // The clamp keeps the read within the frame buffer, which holds kMaxBlock frames.
    encodeCycle(std::clamp(needed, 1, kMaxBlock), nominal);
  }
}

// ensureEncoder leaves at most one slot filled, so the order of these tests does not matter. The
// result is null before the first encoder exists or when the version has none; fetch it again
// after a version change, which may release the encoder.
const double* EncoderCycle::reconstruction(int32_t k) const {
  if (float5Encoder) return float5Encoder->reconstructed[k];
  if (float4Encoder) return float4Encoder->reconstructed[k];
  if (legacyEncoder) return legacyEncoder->reconstructed[k];
  if (doubleEncoder) return doubleEncoder->reconstructed[k];
  return nullptr;
}

bool EncoderCycle::ensureEncoder(int32_t version) {
  // Versions 1 and 2 share an encoder, so keep would find its slot filled and ask for nothing when
  // switching between them. The reset is therefore requested here for every change of version.
  if (version != lastVersion) {
    lastVersion = version;
    source.resetPending.store(true);
    versionReported = false;
  }
  // One slot filled at most: the version's, built on first use (which
  // asks for a full reset packet); the others released.
  auto keep = [&](auto& slot) {
    // The slots have different types, so they are told apart by address.
    if (&slot != static_cast<void*>(&doubleEncoder)) doubleEncoder.reset();
    if (&slot != static_cast<void*>(&float4Encoder)) float4Encoder.reset();
    if (&slot != static_cast<void*>(&float5Encoder)) float5Encoder.reset();
    if (&slot != static_cast<void*>(&legacyEncoder)) legacyEncoder.reset();
    if (!slot) {
      slot =
          std::make_unique<typename std::remove_reference_t<decltype(slot)>::element_type>(&config);
      source.resetPending.store(true);
    }
    return true;
  };
  if (version == 0) return keep(legacyEncoder);
  if (version == 1 || version == 2) return keep(doubleEncoder);
  if (version == 3) return keep(float4Encoder);
  if (version == 4) return keep(float5Encoder);
  doubleEncoder.reset();
  float4Encoder.reset();
  float5Encoder.reset();
  legacyEncoder.reset();
  // This path is reached again with every block, so the flag limits the message to one per change
  // of version.
  if (!versionReported) {
    versionReported = true;
    char text[128];
    std::snprintf(text, sizeof text, "Stream version %d is not available in this build", version);
    postStatusEvent(config, 2, text);
    if (loggingOn(config)) config.logger.log(TesselLogger::kError, "%s", text);
  }
  return false;
}

bool EncoderCycle::queueAncillary(const uint8_t* bytes, int32_t count, int32_t kind) {
  if (count <= 0 || count > kAncillaryBytes) return false;
  int32_t expected = 0;
  // The state goes 0 (free), 1 (being filled) and 2 (ready) here, then 3 (being taken) and back to
  // 0 in takeAncillary. Only the side that made the last exchange touches the buffer, and neither
  // side waits: a busy buffer returns false.
  if (!handOverState.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return false;
  std::memcpy(handOver, bytes, static_cast<size_t>(count));
  handOverCount = count;
  handOverKind = kind;
  handOverState.store(2, std::memory_order_release);
  return true;
}

bool EncoderCycle::requestStamp(uint64_t timeStamp, float offset, uint32_t code) {
  // A negative offset marks the request slot as free, so a caller's own offset may not be
  // negative, and a request still waiting is not replaced.
  if (offset < 0.0f || requestOffset.load(std::memory_order_acquire) >= 0.0f) return false;
  requestTarget.store(timeStamp, std::memory_order_relaxed);
  requestCode.store(code, std::memory_order_relaxed);
  // The offset is stored last, with release order, so a cycle that sees it also sees the target
  // and code stored before it.
  requestOffset.store(offset, std::memory_order_release);
  return true;
}

bool EncoderCycle::queuePlayNowOnDecoders(const char* name) {
  uint8_t command[2 + kPlayFileNameMax];
  // The name is cut at kPlayFileNameMax and sent without its terminator: "abc" makes 5 bytes, the
  // command, the length 3 and the letters. Kind 1 is what makes version 3 force a full reset for
  // it.
  const auto length = static_cast<int32_t>(strnlen(name, kPlayFileNameMax));
  command[0] = kPlayFileCommand;
  command[1] = static_cast<uint8_t>(length);
  std::memcpy(command + 2, name, static_cast<size_t>(length));
  return queueAncillary(command, length + 2, 1);
}

// A waiting hand-over replaces the queue (its send-with-reset byte from
// its companion, 0 for a command).
void EncoderCycle::takeAncillary() {
  int32_t expected = 2;
  // With nothing ready, the queue keeps what it already holds.
  if (!handOverState.compare_exchange_strong(expected, 3, std::memory_order_acquire)) return;
  std::memcpy(ancillary, handOver, static_cast<size_t>(handOverCount));
  ancillaryCount = handOverCount;
  ancillaryKind = handOverKind;
  sendWithResetCompanion = false;
  handOverState.store(0, std::memory_order_release);
}

namespace {

uint8_t meterByte(float meter) {
  // Rounds to the nearest step and caps at 255: 0.5 gives 128, and anything below about 0.002
  // gives 0.
  return static_cast<uint8_t>(std::min(255.0f, std::trunc(meter * 255.0f + 0.5f)));
}

}  // namespace

// The header of a full reset packet: meters, rate, flags, the meters of
// further RDS streams, and the variable-rate fields where the version
// puts them behind the header.
int32_t EncoderCycle::writeResetHeader(uint8_t* out, bool ancillaryFollows) {
  const float pilotMeter = source.ring.pilotScale;
  out[0] = latchedMono ? 0 : meterByte(pilotMeter);
  out[1] = meterByte(rdsMeter[0]);
  out[2] = static_cast<uint8_t>(latchedRate >> 8);
  out[3] = static_cast<uint8_t>(latchedRate);
  out[4] = static_cast<uint8_t>((latchedExtended ? 0x40 : 0) | (latchedVariable ? 0x20 : 0) |
                                (ancillaryFollows ? 0x10 : 0) | (latchedMono ? 0x08 : 0) |
                                (latchedMultiStream ? 0x04 : 0));
  int32_t at = kResetHeaderBytes;
  if (latchedMultiStream) {
    // A stream that is not sent still gets its byte, 0, so that a byte's position tells which
    // stream it belongs to.
    for (int32_t k = 1; k < kRdsStreams; ++k)
      out[at++] = rdsLatched[k] ? meterByte(rdsMeter[k]) : 0;
  }
  return at;
}

// Writes the reset data at the front of the payload and returns its length, which is where the
// rest of the packet starts. It also resets the codec, so the block that follows must be encoded
// after it.
int32_t EncoderCycle::prepareResetPacket(bool full) {
  // A partial reset carries no header: it keeps the rate, mono, extended
  // coding and RDS streams of the last full one, the only ones a receiver
  // knows.
  const bool floatCodec = float4Encoder || float5Encoder;
  if (full) {
    // The older codec has no mono.
    latchedMono = config.mono.load() && !legacyEncoder;
    latchedRate = config.bitrateKbps.load();
    latchedMultiStream = false;
    // A receiver takes a further stream for sent when its meter byte is
    // not 0: a locked stream too weak for a meter byte is not sent.
    for (int32_t k = 1; k < kRdsStreams; ++k) {
      rdsLatched[k] = rdsMeasured[k] && meterByte(rdsMeter[k]) > 0;
      latchedMultiStream = latchedMultiStream || rdsLatched[k];
    }
    latchedExtended = floatCodec && config.plusEnabled.load();
    latchedVariable = latchedExtended && config.variableBitrate.load();
    latchedNoiseLevel = 1;
    latchedMaximum = 0;
    if (latchedExtended) {
      latchedNoiseLevel = noiseLevelCode(config.vbrNoiseLevel.load());
      latchedMaximum = config.vbrMaxBitrate.load();
    }
  }
  if (loggingOn(config)) config.logger.log(TesselLogger::kTrace, "%s", "Preparing reset packet");
  if (full) {
    sinceFull.store(0);
    source.resetPending.store(false);
    // Set before ancillaryFollows and the layout choice below, which both go by the latched
    // version.
    latchedVersion = lastVersion;
  }
  // A full reset restarts this count too, so a partial one does not fall due right behind it.
  sincePartial.store(0);
  const bool ancillaryFollows = full && latchedVersion == 3 && float4Encoder && ancillaryCount > 0;
  uint8_t* out = payload.get();
  CodecReset reset;
  reset.bitRate = latchedRate;
  reset.mono = latchedMono;
  reset.extended = latchedExtended;
  reset.variable = latchedVariable;
  reset.noiseLevel = noiseLevelOfCode(latchedNoiseLevel);
  reset.maximum = latchedMaximum;
  auto resetCodec = [&](uint8_t* block) {
    if (loggingOn(config)) config.logger.log(TesselLogger::kTrace, "%s", "Encoder state reset");
    const int32_t width = withCodec([&](auto& codec) { return codec.resetState(block, reset); });
    // The codec's reset decides the escape width. Both entropy coders get it, since the version
    // decides later which of them codes the block.
    coder.setEscapeWidth(width);
    legacyCoder.configure(latchedRate, width);
    return withCodec([](auto& codec) { return codec.stateBytes; });
  };
  auto variableFields = [&](uint8_t* to) {
    // A maximum of 0 stands for the rate itself: with rate 320 the two bytes are 1 and 64.
    const int32_t maximum = latchedMaximum > 0 ? latchedMaximum : latchedRate;
    to[0] = static_cast<uint8_t>(latchedNoiseLevel);
    to[1] = static_cast<uint8_t>(maximum >> 8);
    to[2] = static_cast<uint8_t>(maximum);
    return 3;
  };
  int32_t at = 0;
  if (!full) {
    at = resetCodec(out);
  } else if (latchedVersion == 4) {
    at = writeResetHeader(out, false);
    // Version 4 puts these fields before the codec state, for any extended stream; the branch
    // below puts them after it, and only when the rate is variable.
    if (latchedExtended) at += variableFields(out + at);
    at += resetCodec(out + at);
  } else {
    at = writeResetHeader(out, ancillaryFollows);
    // The state goes to a local block first because version 3 with extended coding sends only part
    // of it: bytes 12 to 15 and 30 to 33 are left out, which makes 28 bytes.
    uint8_t block[kStateBlockBytes];
    resetCodec(block);
    if (latchedVersion == 3 && latchedExtended) {
      // Without the block's two runs of four zero bytes.
      std::memcpy(out + at, block, 12);
      std::memcpy(out + at + 12, block + 16, 14);
      std::memcpy(out + at + 26, block + 34, 2);
      at += 28;
    } else {
      std::memcpy(out + at, block, kStateBlockBytes);
      at += kStateBlockBytes;
    }
    if (latchedVariable) at += variableFields(out + at);
    if (ancillaryFollows) {
      // The low byte goes first here, unlike the rate in the header: 300 becomes 44 and 1.
      out[at++] = static_cast<uint8_t>(ancillaryCount);
      out[at++] = static_cast<uint8_t>(ancillaryCount >> 8);
      std::memcpy(out + at, ancillary, static_cast<size_t>(ancillaryCount));
      at += ancillaryCount;
    }
  }
  ancillaryCount = 0;
  sendWithReset = sendWithResetCompanion;
  return at;
}

void EncoderCycle::encodeCycle(int32_t needed, int32_t nominal) {
  EncoderInputRing& ring = source.ring;
  // A source reset ends the half-bits under way (the frames they came
  // from are gone with the ring).
  if (source.rdsRestartPending.exchange(false)) {
    for (RdsStream& stream : rds) stream.restartBits();
  }
  // 1. Take the frames.
  // The ring's read also takes the frames off its pending count, which the
  // cycle waits on: taken past it, the wait never blocked again and the
  // cycle spun (and logged) without audio.
  const uint64_t available =
      ring.written.load(std::memory_order_acquire) - ring.taken.load(std::memory_order_relaxed);
  const int32_t n = ring.read(frames.get(), needed);
  if (n < needed) {
    ++cyclesSkipped;
    if (loggingOn(config)) {
      config.logger.log(TesselLogger::kWarning, "Not enough audio data to send: %u %u",
                        static_cast<uint32_t>(available), static_cast<uint32_t>(needed));
    }
    return;
  }
  // 2. Peaks.
  float peak1 = 0.0f, peak2 = 0.0f, peakLevel = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    peak1 = std::max(peak1, std::fabs(frames[i].channel0));
    peak2 = std::max(peak2, std::fabs(frames[i].channel1));
    peakLevel = std::max(peakLevel, std::fabs(frames[i].reserved));
  }
  // 3. GPS stamping: a stamp when a second boundary falls in this block.
  bool stamped = false;
  float stampAt = 0.0f;
  uint32_t stampCode = 0;
  if (!config.gpsStampingEnabled.load(std::memory_order_relaxed)) {
    // gpsRunning remembers what the cycle last did, so the reader is started or stopped once per
    // switch and not with every block.
    if (stamper.gpsRunning) {
      reader->stop();
      stamper.gpsRunning = false;
      stamper.switchOff();
    }
  } else {
    if (!stamper.gpsRunning) {
      stamper.reset();
      stamper.gpsRunning = true;
      reader->start();
    }
    double rate = source.measuredRate();
    if (config.resetRequested.exchange(false)) {
      stamper.reset();
      source.restartRateFilters();
      // The rate read above came from the filters just restarted, so the stamper gets 0 in its
      // place.
      rate = 0.0;
    }
    stamped = stamper.stamp(n, &stampAt, &stampCode, rate);
  }
  // 4. The signals at the codec rate: every d-th frame.
  const int32_t d = std::max(1, nominal / config.codecSampleRate);
  const int32_t m = std::min(n / d, kMaxCodecBlock);
  float* s = signals.get();
  for (int32_t i = 0; i < m; ++i) {
    const EncoderInputFrame& f = frames[i * d];
    s[i] = f.channel0;
    s[kPlaneStride + i] = f.channel1;
    s[2 * kPlaneStride + i] = f.correction;
  }
  // 5. The encoder of the version.
  const int32_t version = config.streamVersion.load() % 1000;
  if (!ensureEncoder(version)) return;
  // 6. Reset packets.
  sinceFull += static_cast<uint32_t>(n);
  sincePartial += static_cast<uint32_t>(n);
  const auto fullInterval = static_cast<uint32_t>(nominal * config.resetInterval.load());
  const auto partialInterval = static_cast<uint32_t>(nominal * config.partialResetInterval.load());
  int32_t r = 0;
  bool reset = false, resetData = false;
  // Version 3 carries ancillary data only in a full reset packet, which a
  // command forces; version 4 carries it in the packet of this block.
  if (version == 3) {
    takeAncillary();
    if ((ancillaryCount > 0 && ancillaryKind == 1) || sendWithReset) {
      source.resetPending.store(true);
      sendWithReset = false;
    }
  }
  // A full reset takes precedence; the partial one is considered only when no full one is due.
  if (sinceFull.load() > fullInterval || source.resetPending.load()) {
    r = prepareResetPacket(true);
    reset = resetData = true;
  } else if (version == 4 && sincePartial.load() > partialInterval) {
    r = prepareResetPacket(false);
    resetData = true;
  }
  // Taken after the reset packet, which clears the ancillary count: a hand-over taken earlier
  // would be lost whenever a reset falls in the same block.
  if (version != 3) takeAncillary();
  // 7. The RDS streams behind the pilot phase: stream 0 always, the others
  // while the last reset packet said they are there.
  uint8_t* out = payload.get();
  // Read after the reset step, which may have just changed the latched streams; it adds one byte
  // behind the pilot phase.
  const int32_t x = latchedMultiStream ? 1 : 0;
  int32_t rdsBytes = 0;
  for (int32_t k = 0; k < kRdsStreams; ++k) {
    RdsStream& stream = rds[k];
    // RDS runs at 1187.5 bits a second, so at 192000 frames a second one bit spans about 162
    // frames.
    stream.increment = 1187.5f / static_cast<float>(nominal);
    bool present = false;
    const int32_t bytes =
        stream.process(frames.get(), n, k, out + r + kPilotPhaseBytes + x + rdsBytes, &present,
                       latchedMultiStream);
    // Every stream is processed, so that its level and presence are known at the next full reset.
    // The bytes of one not sent are not counted, and what follows takes their place.
    if (k == 0 || rdsLatched[k]) rdsBytes += bytes;
    const float level = 2.0f * std::sqrt(2.0f * stream.smoothedPower());
    config.rdsLevels[k].store(level, std::memory_order_relaxed);
    // Full scale is a level of 0.09: 0.045 gives a meter of 0.5.
    rdsMeter[k] = std::min(level * 11.111111f, 1.0f);
    rdsMeasured[k] = present;
  }
  // 8. The pilot phase of the block's last frame (with several RDS
  // streams also its whole cycles).
  float phase = frames[n - 1].pilotPhase;
  // The phase counts pilot cycles modulo 4. For -0.25 it becomes 3.75: the fraction 0.75 gives
  // 49152, bytes 192 and 0, and the 3 whole cycles go in the top two bits of the extra byte.
  if (phase < 0.0f) phase += 4.0f;
  const double fraction = std::fmod(static_cast<double>(phase), 1.0);
  const auto u = static_cast<uint32_t>(std::min(fraction * 65536.0, 65535.0));
  out[r] = static_cast<uint8_t>(u >> 8);
  out[r + 1] = static_cast<uint8_t>(u);
  if (x) out[r + 2] = static_cast<uint8_t>((static_cast<int32_t>(phase) & 3) << 6);
  const int32_t o = r + kPilotPhaseBytes + x + rdsBytes;
  // 9. The codec.
  float energy = 0.0f;
  int32_t count = 0;
  const bool sideZero =
      withCodec([&](auto& codec) { return codec.encodeBlock(s, codes.get(), m, &energy, &count); });
  // 10. Entropy coding.
  const bool mono = latchedMono;
  // Mono doubles the rate handed to the entropy coder: 128 is coded as 256.
  const int32_t p = config.bitrateKbps.load() * (mono ? 2 : 1);
  const int32_t room = kPayloadBytes - o;
  // The two main planes are laid end to end so that one code can cover both.
  std::memcpy(mains.get(), codes.get(), sizeof(int32_t) * static_cast<size_t>(m));
  std::memcpy(mains.get() + m, codes.get() + kPlaneStride,
              sizeof(int32_t) * static_cast<size_t>(m));
  int32_t largest = 0;
  for (int32_t i = 0; i < 2 * m; ++i) largest = std::max(largest, std::abs(mains[i]));
  bool separate = false;
  // Version 0 has its own coder, which codes every value; a block beyond
  // the room (it reported it) is not sent.
  auto encode = [&](const int32_t* plane, int32_t count, uint8_t* to, int32_t capacity) {
    if (version != 0) return coder.encode(plane, count, to, capacity, p, version);
    const uint32_t bytes = legacyCoder.encode(plane, count, to, capacity);
    return bytes > static_cast<uint32_t>(capacity) ? 0u : bytes;
  };
  uint32_t coded;
  if (mono) {
    coded = encode(mains.get(), m, out + o, room);
  } else {
    coded = encode(mains.get(), 2 * m, out + o, room);
    if (version == 0 || largest < 255) {
      // The second half of the payload buffer is scratch space for coding the two planes with a
      // code each. That result is copied over only when strictly shorter: 340 + 350 bytes replace
      // a joint 700.
      uint8_t* alternative = out + kPayloadBytes;
      const uint32_t a = encode(mains.get(), m, alternative, kPayloadBytes);
      const uint32_t b = a == 0 ? 0
                                : encode(mains.get() + m, m, alternative + a,
                                         kPayloadBytes - static_cast<int32_t>(a));
      if (a > 0 && b > 0 && a + b < coded) {
        std::memcpy(out + o, alternative, a + b);
        coded = a + b;
        separate = true;
      }
    }
  }
  if (coded == 0) return;  // the coder reported it
  uint32_t sideBytes = 0;
  if (!sideZero) {
    // The third plane goes behind the main ones, within the room they left, and is skipped when
    // the codec reports it as zero.
    sideBytes = encode(codes.get() + 2 * kPlaneStride, m, out + o + coded,
                       room - static_cast<int32_t>(coded));
    if (sideBytes == 0) return;
  }
  // 11. A requested stamp replaces the stamper's.
  if (requestOffset.load(std::memory_order_acquire) >= 0.0f) {
    // The unsigned difference wraps, so a target before this block becomes a huge number and fails
    // the test. With the block at 1000, a target of 1300 and n = 512, the stamp lies at 300 plus
    // the requested offset.
    const auto d = static_cast<uint32_t>(requestTarget.load(std::memory_order_relaxed) -
                                         sender.builder.timeStamp);
    if (d < static_cast<uint32_t>(n)) {
      stamped = true;
      stampCode = requestCode.load(std::memory_order_relaxed);
      stampAt = static_cast<float>(d) + requestOffset.load(std::memory_order_relaxed);
      // Frees the slot for requestStamp, after the target, code and offset have been read.
      requestOffset.store(-1.0f, std::memory_order_release);
    }
  }
  // 12. The packet.
  StreamBlock b;
  b.payload = out;
  b.length = o + static_cast<int32_t>(coded + sideBytes);
  b.version = version;
  // Converted back to the input rate: 2048 frames at 96000 count as 4096 samples when the input
  // rate is 192000.
  b.sampleCount = static_cast<int32_t>(static_cast<int64_t>(config.inputSampleRate) * n / nominal);
  b.reset = reset;
  b.resetData = resetData;
  b.separateTables = separate;
  b.sideZero = sideZero;
  b.pilot = ring.pilotLevel >= 0.01f;
  b.gpsPresent = stamped;
  b.gpsStamp = static_cast<int32_t>(stampCode);
  // The position is given on a 192000 scale: frame 100 at 96000 becomes 200.
  b.gpsPosition = stampAt * 192000.0f / static_cast<float>(nominal);
  b.peakLevel = peakLevel > 0.0f ? peakLevel : 1.0f;
  b.peakMain1 = peak1;
  b.peakMain2 = peak2;
  if (version == 4) {
    b.ancillary = ancillary;
    b.ancillaryCount = &ancillaryCount;
  }
  const int32_t bytes = sender.sendBlock(b);
  ++blocksSent;
  bytesSent += static_cast<uint64_t>(bytes);
  // 13. Bit-rate control.
  withCodec([&](auto& e) {
    const RateStep step =
        rateControlStep(latchedVersion, e.controlRate(), m, config.codecSampleRate,
                        8 * static_cast<int64_t>(bytes - r), e.reservoir, e.variable);
    // The root mean square of the block; a count of 0 is taken as 1 to avoid dividing by zero.
    const float level = std::sqrt(energy / static_cast<float>(count == 0 ? 1 : count));
    e.adaptFactors(static_cast<int32_t>(step.charged), static_cast<int32_t>(step.budget),
                   static_cast<uint32_t>(2 * m), level);
  });
}

}  // namespace quillon
