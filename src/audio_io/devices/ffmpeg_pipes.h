#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quillon {

// ---------------------------------------------------------------------------
// Named pipes between the device and its FFmpeg child. Raw interleaved
// 16-bit little-endian stereo: one frame is 4 bytes on either pipe.
inline constexpr int32_t kPipeFrameBytes = 4;

// Makes the FIFO at `path` (mode 0660) unless one is there and, unless
// `createOnly`, opens it for reading, non-blocking and close-on-exec (this
// open succeeds before any writer exists). `ok` is false when the FIFO
// cannot be made or the path holds something else. Returns the descriptor,
// -1 when none was opened.
int makePipeServer(const char* path, bool createOnly, bool* ok);

// Opens the FIFO for writing (non-blocking, close-on-exec), retrying every
// 50 ms while it is missing or has no reader yet, for up to `timeoutMs` or
// until `stop` is set. False on a time-out (`timedOut` set) or another error.
bool connectPipeWriter(int* fd, const char* path, int32_t timeoutMs, bool* timedOut,
                       const std::atomic<uint8_t>* stop = nullptr);

// Writes all `bytes` to a non-blocking descriptor. Every write that moves
// bytes sets `writeOk`. A full pipe is waited on for up to 8 s (in short
// polls, so `stop` ends the wait). False on a closed pipe, a time-out or an
// error.
bool writeAll(int fd, const void* buffer, size_t bytes, std::atomic<bool>* writeOk,
              const std::atomic<uint8_t>* stop = nullptr);

// ---------------------------------------------------------------------------
// The reader's read buffer. A pipe hands over whatever the writer managed
// to put in so far, and the kernel splits writes larger than its atomic
// size (4,096 bytes): a read can end inside a frame. The bytes of that
// frame stay here and begin the next read, so every later sample keeps its
// channel and its byte order.
class PipeReadBuffer {
 public:
  static constexpr int32_t kReadBytes = 262144;

  PipeReadBuffer();
  ~PipeReadBuffer();
  PipeReadBuffer(const PipeReadBuffer&) = delete;
  PipeReadBuffer& operator=(const PipeReadBuffer&) = delete;

  // One read of at most kReadBytes (the partial frame of the previous read
  // included). Returns what read() returned; on success `frames()` is the
  // number of whole frames now held and `position()` 0. Call only once the
  // held frames are used up.
  int64_t readFrom(int fd);
  // Forgets everything held, the partial frame too (a new stream starts).
  void clear();

  const uint8_t* frame(int32_t index) const { return bytes_ + index * kPipeFrameBytes; }
  int32_t frames() const { return frames_; }
  int32_t position() const { return position_; }
  int32_t left() const { return frames_ - position_; }
  void consume(int32_t frames) { position_ += frames; }
  int32_t carriedBytes() const { return carried_; }

 private:
  uint8_t* bytes_;
  int32_t frames_ = 0;
  int32_t position_ = 0;
  int32_t carried_ = 0;  // bytes of an unfinished frame after the whole ones
};

// ---------------------------------------------------------------------------
// The jitter buffer between FFmpeg's pace and the clock: a byte ring of
// whole frames. One frame of room always stays free, so equal positions mean
// empty. Single producer and consumer: the reader thread does both.
class JitterRing {
 public:
  static constexpr int32_t kBytes = 2097152;

  JitterRing();
  ~JitterRing();
  JitterRing(const JitterRing&) = delete;
  JitterRing& operator=(const JitterRing&) = delete;

  void reset(int32_t frameBytes);
  int32_t fill() const;  // frames
  int32_t room() const;  // frames
  // Copies whole frames in or out; returns the frames moved.
  int32_t put(const uint8_t* frames, int32_t count);
  int32_t take(uint8_t* out, int32_t count);

 private:
  uint8_t* bytes_;
  int32_t write_ = 0;
  int32_t read_ = 0;
  int32_t frameBytes_ = kPipeFrameBytes;
};

// Little-endian 16-bit samples from the pipe, on any host.
inline int16_t pcm16At(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0]) | (static_cast<uint16_t>(p[1]) << 8));
}
inline void putPcm16(uint8_t* p, int16_t v) {
  const uint16_t u = static_cast<uint16_t>(v);
  p[0] = static_cast<uint8_t>(u & 0xff);
  p[1] = static_cast<uint8_t>(u >> 8);
}
// A processed sample (full scale 1.0) as a 16-bit sample: truncated toward
// zero and held inside the 16-bit range.
int16_t floatToPcm16(float x);

// ---------------------------------------------------------------------------
// The reader: pre-buffers what FFmpeg writes, meters it out against the
// monotonic clock, delivers silence while it waits, and asks for a new
// FFmpeg when nothing comes. Everything the device provides is behind
// `ReaderHost`, so the pacing runs on an injected clock in tests.
class ReaderHost {
 public:
  virtual ~ReaderHost() = default;
  virtual int64_t nowNs() = 0;
  virtual void sleepMs(int32_t ms) = 0;
  virtual bool stopRequested() = 0;
  virtual bool stopping() = 0;       // the device is being stopped
  virtual int readDescriptor() = 0;  // -1 while the {OUT1} FIFO is not open
  virtual bool restartPending() = 0;
  // Sets the pending flag and wakes the restart (once until it is done).
  virtual void requestRestart() = 0;
  // FFmpeg has ended (one that could not open its source ends without
  // ever opening the pipe, so the pipe never reports an end).
  virtual bool childEnded() = 0;
  virtual int32_t clockRate() = 0;
  // Frames as 16-bit interleaved stereo; null delivers silence.
  virtual void deliver(const uint8_t* frames, int32_t count) = 0;
  virtual void setLiveInput(bool live) = 0;
  virtual void postUser(const char* text) = 0;
  // Linked mode: the first output target feeding the device's output half.
  virtual bool outputTargetLevel(int32_t* fill, int32_t* threshold) = 0;
  virtual int32_t linkedLatency() = 0;
  virtual void setNeedsReopen() = 0;
};

class FfmpegReader {
 public:
  static constexpr int32_t kTargetFrames = 192000;
  static constexpr int32_t kMaxTakeFrames = 66048;
  static constexpr int64_t kRestartAfterNs = 8000000000LL;
  // A source back after it was reported gone plays once this much is
  // buffered, not the whole target: it plays within a second of the try
  // that found it (FFmpeg reading a file in real time needs seconds for the
  // target).
  static constexpr int32_t kBackStartFrames = 24000;
  static constexpr int32_t kLinkedStartFrames = 8192;

  FfmpegReader();
  ~FfmpegReader();
  FfmpegReader(const FfmpegReader&) = delete;
  FfmpegReader& operator=(const FfmpegReader&) = delete;

  // Start values for a run: pre-buffering in input mode, playing in linked mode.
  void reset(bool linked, int64_t nowNs);
  // One pass; false when the thread must end.
  bool pass(ReaderHost& host);
  // Runs passes until one ends the thread.
  void run(ReaderHost& host);

  int32_t fill() const { return ring_.fill(); }
  bool waiting() const { return waiting_; }
  double rateFactor() const { return rateFactor_; }
  int64_t framesDelivered() const { return framesDelivered_.load(std::memory_order_relaxed); }
  // The source was reported gone and has not given samples since: the tries
  // meanwhile are retried 1 s, 2 s, 4 s ... 30 s apart and say nothing.
  bool sourceGone() const { return gone_.load(std::memory_order_acquire); }
  // Consecutive tries that gave no samples.
  int32_t failedTries() const { return failedTries_; }
  const std::atomic<int64_t>& deliveredCounter() const { return framesDelivered_; }

 private:
  void restartRequest(ReaderHost& host, int64_t now);
  // The try's FFmpeg ended (`silent`: stayed silent past the limit): the next
  // try at once after a try that gave samples, else after the back-off.
  void tryEnded(ReaderHost& host, int64_t now, bool silent);
  void goneReport(ReaderHost& host);
  void resetCounters();
  void silenceStep(ReaderHost& host, int64_t now);
  void playStep(ReaderHost& host, int64_t now);
  void linkedDelivery(ReaderHost& host, int64_t now, int32_t readThisPass);
  void deliverAudio(ReaderHost& host, int32_t count);
  void deliverSilence(ReaderHost& host, int64_t count);
  int64_t framesDue(ReaderHost& host, int64_t now, int64_t since) const;

  JitterRing ring_;
  PipeReadBuffer readBuffer_;
  uint8_t* takeBuffer_;
  bool linked_ = false;
  bool waiting_ = true;
  int64_t drainLeft_ = -1;
  int64_t clockRef_ = 0;
  int64_t counted_ = 0;
  double rateFactor_ = 1.0;
  int64_t framesRead_ = 0;
  int64_t framesGiven_ = 0;
  bool gotData_ = false;
  bool live_ = true;
  bool prerollSet_ = true;
  int64_t prerollLeft_ = 0;
  int64_t prerollDone_ = 0;
  int64_t prerollStart_ = 0;
  int64_t silenceStart_ = 0;
  int64_t silenceDone_ = 0;
  bool silenceFirst_ = true;
  int64_t baseLevel_ = -1;
  bool endNext_ = false;
  // Tries of FFmpeg: when the current one began, whether it gave samples,
  // the failed ones in a row, and the time of a next try waiting for its
  // turn (-1: none).
  int64_t tryStart_ = 0;
  bool tryGaveSamples_ = false;
  int32_t failedTries_ = 0;
  int64_t retryAt_ = -1;
  std::atomic<bool> gone_{false};
  std::atomic<int64_t> framesDelivered_{0};
};

// ---------------------------------------------------------------------------
// The writer's measure of what to send in one pass.
struct WriterPlan {
  bool linked = false;
  int32_t lastThreshold = -1;
  bool surplusSent = false;  // linked mode: frames beyond the reader's were sent
  // The clock bound: FFmpeg never gets more than the time since the first
  // pass holds (1 % over the device rate, plus 2 s), whatever the target's
  // fill says. A target that keeps re-aligning its read index while no
  // blocks arrive would otherwise have the same audio sent again and again.
  int32_t rate = 48000;
  int64_t startNs = -1;
  int64_t sentAtStart = 0;
};

// Frames to send now: in output mode whatever the target holds above its
// threshold; in linked mode as many as the reader has taken from FFmpeg
// (FFmpeg muxes in step), or the surplus above the threshold when the
// reader is not ahead. `framesSent` may be pulled back when the threshold
// changes after a surplus (else the two sides wait on each other).
int64_t writerFramesToSend(WriterPlan& plan, int32_t fill, int32_t threshold,
                           int64_t framesDelivered, std::atomic<int64_t>& framesSent,
                           int64_t nowNs);

}  // namespace quillon
