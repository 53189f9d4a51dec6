/*
 * Carries 16-bit stereo audio over named pipes to and from an FFmpeg child, paced by a monotonic
 * clock. On the input side one thread repeats a pass: it reads the pipe, updates the waiting or
 * playing state, copies whole frames into a ring, then delivers audio or silence for the time that
 * has gone by. The steps share the clock reference and the frame counters, so their order within a
 * pass matters, and reset sets the values a run starts from. A source that ends or stays silent
 * leads to a restart request, with growing waits while tries fail. On the output side the amount
 * to send is the smaller of what the target's fill suggests and what the clock allows.
 */
#include "audio_io/devices/ffmpeg_pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_io/device.h"

namespace quillon {

namespace {

// nanosleep writes the unslept time back into t, so a sleep cut short by a signal goes on with the
// rest instead of starting over. 1500 ms becomes 1 s and 500000000 ns.
void pipeSleepMs(int32_t ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

int64_t monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// A null pointer means the caller offers no way to stop, and the wait then ends by its other
// limits alone.
bool stopSet(const std::atomic<uint8_t>* stop) {
  return stop != nullptr && stop->load(std::memory_order_acquire) != 0;
}

// The memory comes zeroed and must be given back with std::free, as the destructors below do.
uint8_t* allocateBytes(size_t bytes) {
  auto* p = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (p == nullptr) std::abort();  // construction time only; nothing sane to go on with
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------
int makePipeServer(const char* path, bool createOnly, bool* ok) {
  // lstat looks at the path itself, so a symbolic link is turned down even when it points to a
  // FIFO. If lstat fails for a reason other than a missing path, mkfifo runs into the problem and
  // reports it.
  struct stat info {};
  if (lstat(path, &info) != 0) {
    if (mkfifo(path, 0660) != 0) {
      // Kept at once, because later library calls may change errno before it is printed.
      const int error = errno;
      std::fprintf(stderr, "make_pipe_server: mkfifo %s failed - error %s (%d)\n", path,
                   std::strerror(error), error);
      *ok = false;
      return -1;
    }
  } else if (!S_ISFIFO(info.st_mode)) {
    std::fprintf(stderr, "Named pipe: path exists and is not a FIFO: %s\n", path);
    *ok = false;
    return -1;
  }
  *ok = true;
  // -1 with ok true is the normal result here, and a failed open below gives the same pair.
  // Callers need both values to tell the cases apart.
  if (createOnly) return -1;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    std::fprintf(stderr, "make_pipe_server: open %s failed - error %s (%d)\n", path,
                 std::strerror(error), error);
  }
  return fd;
}

bool connectPipeWriter(int* fd, const char* path, int32_t timeoutMs, bool* timedOut,
                       const std::atomic<uint8_t>* stop) {
  const int64_t start = monotonicNs();
  for (;;) {
    const int opened = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (opened >= 0) {
      *fd = opened;
      std::fprintf(stderr, "Connected: %s\n", path);
      return true;
    }
    // ENXIO is how a non-blocking write-only open says that nobody has the FIFO open for reading
    // yet. Other errors would not pass with time, so they end the loop.
    if (errno != ENOENT && errno != ENXIO) {
      std::fprintf(stderr, "open(%s) failed: %s\n", path, std::strerror(errno));
      return false;
    }
    // A stop is reported as a time-out as well. The check follows the open, so at least one
    // attempt is made even with a time-out of 0.
    if (stopSet(stop) || (monotonicNs() - start) / 1000000 > timeoutMs) {
      *timedOut = true;
      return false;
    }
    pipeSleepMs(50);
  }
}

bool writeAll(int fd, const void* buffer, size_t bytes, std::atomic<bool>* writeOk,
              const std::atomic<uint8_t>* stop) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t left = bytes;
  while (left > 0) {
    const ssize_t written = write(fd, p, left);
    // A pipe may accept part of the data; the pointer and the remainder move on by what was taken,
    // and the loop offers the rest.
    if (written > 0) {
      writeOk->store(true, std::memory_order_relaxed);
      p += written;
      left -= static_cast<size_t>(written);
      continue;
    }
    if (written == 0) {
      std::fprintf(stderr, "write failed, invalid return value %d: %s\n", 0, std::strerror(errno));
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // FFmpeg is behind: wait for room, but never longer than 8 s, and
      // give up at once when the device is being stopped.
      bool writable = false;
      // At most 80 polls of 100 ms. A poll cut short by a signal counts as a full 100 ms, and the
      // limit starts anew each time the pipe is found full, so a slow but moving reader can take
      // longer in total.
      for (int32_t waited = 0; waited < 8000 && !stopSet(stop); waited += 100) {
        pollfd q{fd, POLLOUT, 0};
        const int ready = poll(&q, 1, 100);
        if (ready > 0 && (q.revents & POLLOUT) != 0) {
          writable = true;
          break;
        }
        // A poll that returns without POLLOUT reports an error or a closed reader, so more waiting
        // is pointless. A time-out or an interruption goes round again.
        if (ready > 0 || (ready < 0 && errno != EINTR)) break;
      }
      if (writable) continue;
      std::fprintf(stderr, "Output pipe error or timed out.\n");
      return false;
    }
    // EPIPE is returned only when the process ignores, blocks or handles SIGPIPE; by default that
    // signal ends the process first.
    if (errno == EBADF || errno == EPIPE) {
      std::fprintf(stderr, "Pipe closed.\n");
      return false;
    }
    std::fprintf(stderr, "write failed: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
PipeReadBuffer::PipeReadBuffer() : bytes_(allocateBytes(kReadBytes + kPipeFrameBytes)) {}
PipeReadBuffer::~PipeReadBuffer() { std::free(bytes_); }

void PipeReadBuffer::clear() { frames_ = position_ = carried_ = 0; }

int64_t PipeReadBuffer::readFrom(int fd) {
  // The unfinished frame of the last read moves to the front.
  if (carried_ > 0) std::memmove(bytes_, bytes_ + frames_ * kPipeFrameBytes, carried_);
  // Zeroed before the read, so an empty or failed read leaves no frames to consume, while carried_
  // and its bytes stay in front for the next try.
  frames_ = position_ = 0;
  const ssize_t got = read(fd, bytes_ + carried_, kReadBytes - carried_);
  if (got > 0) {
    // With 3 bytes carried and 4094 read, the total of 4097 makes 1024 whole frames and leaves 1
    // byte for next time.
    const int32_t total = carried_ + static_cast<int32_t>(got);
    frames_ = total / kPipeFrameBytes;
    carried_ = total % kPipeFrameBytes;
  }
  return got;
}

// ---------------------------------------------------------------------------
JitterRing::JitterRing() : bytes_(allocateBytes(kBytes)) {}
JitterRing::~JitterRing() { std::free(bytes_); }

void JitterRing::reset(int32_t frameBytes) {
  write_ = read_ = 0;
  frameBytes_ = frameBytes > 0 ? frameBytes : kPipeFrameBytes;
}

// kBytes is a power of two, so the mask turns a negative difference into the wrapped distance:
// write_ at 8 and read_ at 2097148 gives 12 bytes, or 3 frames of 4 bytes.
int32_t JitterRing::fill() const { return ((write_ - read_) & (kBytes - 1)) / frameBytes_; }

// Subtracting one frame keeps a full ring from looking empty. An empty ring of 4-byte frames has
// room for 524287 frames, not 524288.
int32_t JitterRing::room() const {
  return ((read_ - write_ - frameBytes_) & (kBytes - 1)) / frameBytes_;
}

// Takes only what fits, so the caller must keep the rest. A block crossing the end is copied in
// two parts: 20 bytes at position 2097144 put 8 at the end and 12 at the start, and write_ becomes
// 12.
int32_t JitterRing::put(const uint8_t* frames, int32_t count) {
  count = std::min(count, room());
  if (count <= 0) return 0;
  const int32_t bytes = count * frameBytes_;
  const int32_t first = std::min(bytes, kBytes - write_);
  std::memcpy(bytes_ + write_, frames, first);
  std::memcpy(bytes_, frames + first, bytes - first);
  write_ = (write_ + bytes) & (kBytes - 1);
  return count;
}

// Mirrors put and may return fewer frames than asked for; the part of out beyond them is left
// untouched.
int32_t JitterRing::take(uint8_t* out, int32_t count) {
  count = std::min(count, fill());
  if (count <= 0) return 0;
  const int32_t bytes = count * frameBytes_;
  const int32_t first = std::min(bytes, kBytes - read_);
  std::memcpy(out, bytes_ + read_, first);
  std::memcpy(out + first, bytes_, bytes - first);
  read_ = (read_ + bytes) & (kBytes - 1);
  return count;
}

// Both range tests come before the cast, since converting a float that does not fit the integer
// type is undefined. 0.5 gives 16384, -1.0 gives -32768 and 1.0 is held at 32767.
int16_t floatToPcm16(float x) {
  const float scaled = x * 32768.0f;
  if (!(scaled > -32768.0f)) return -32768;  // NaN becomes the lowest value too
  if (scaled >= 32767.0f) return 32767;
  return static_cast<int16_t>(static_cast<int32_t>(scaled));
}

// ---------------------------------------------------------------------------
FfmpegReader::FfmpegReader()
    : takeBuffer_(allocateBytes(static_cast<size_t>(kMaxTakeFrames) * kPipeFrameBytes)) {}
FfmpegReader::~FfmpegReader() { std::free(takeBuffer_); }

// live_ and prerollSet_ matter in linked mode only: there they start false, which holds real audio
// back until the preroll has been worked out and has run off.
void FfmpegReader::reset(bool linked, int64_t nowNs) {
  ring_.reset(kPipeFrameBytes);
  readBuffer_.clear();
  linked_ = linked;
  waiting_ = !linked;
  live_ = !linked;
  prerollSet_ = !linked;
  drainLeft_ = -1;
  clockRef_ = nowNs;
  counted_ = 0;
  rateFactor_ = 1.0;
  framesRead_ = framesGiven_ = 0;
  gotData_ = false;
  prerollLeft_ = prerollDone_ = 0;
  prerollStart_ = nowNs;
  silenceStart_ = nowNs;
  silenceDone_ = 0;
  silenceFirst_ = true;
  baseLevel_ = -1;
  endNext_ = false;
  tryStart_ = nowNs;
  tryGaveSamples_ = false;
  failedTries_ = 0;
  retryAt_ = -1;
  gone_.store(false, std::memory_order_release);
  framesDelivered_.store(0, std::memory_order_relaxed);
}

// Counts from a fixed reference rather than from the last pass; callers subtract what they already
// counted, so fractions of a frame are not lost at each pass. At 48000 Hz, 50 ms makes about 2400
// frames.
int64_t FfmpegReader::framesDue(ReaderHost& host, int64_t now, int64_t since) const {
  const float elapsed = static_cast<float>(now - since);
  return static_cast<int64_t>(static_cast<float>(host.clockRate()) * 1e-9f * elapsed);
}

// The ring is left alone, so audio already buffered can still play out. gotData_, gone_ and
// failedTries_ stay too, as they describe the source across tries.
void FfmpegReader::resetCounters() {
  rateFactor_ = 1.0;
  live_ = true;
  silenceFirst_ = true;
  silenceDone_ = framesRead_ = framesGiven_ = counted_ = 0;
  readBuffer_.clear();
  prerollDone_ = prerollLeft_ = 0;
  baseLevel_ = -1;
}

// Moving clockRef_ gives the new try the full silence limit, and tryStart_ is what the next
// back-off is measured from. A restart already pending is not asked for twice.
void FfmpegReader::restartRequest(ReaderHost& host, int64_t now) {
  clockRef_ = now;
  waiting_ = true;
  if (!host.restartPending()) host.requestRestart();
  resetCounters();
  tryStart_ = now;
  tryGaveSamples_ = false;
  retryAt_ = -1;
}

void FfmpegReader::goneReport(ReaderHost& host) {
  // Said once until the source gives samples again, not at every try.
  if (gone_.load(std::memory_order_relaxed)) return;
  gone_.store(true, std::memory_order_release);
  std::fprintf(stderr, "Restarting FFmpeg.\n");
  host.postUser(gotData_ ? "Stream/file input: FFmpeg has not returned any samples for some "
                           "time. Restarting it now."
                         : "Stream/file input: FFmpeg has not returned any samples. Please "
                           "check your settings. Restarting it now.");
}

void FfmpegReader::tryEnded(ReaderHost& host, int64_t now, bool silent) {
  // Half a second of audio is samples too, played or not: a file shorter
  // than the pre-buffer, read again and again, is no source that is gone.
  if (framesRead_ >= kBackStartFrames) tryGaveSamples_ = true;
  // One try that gave samples wipes out the whole run of failures, so the back-off begins again
  // from its shortest step.
  failedTries_ = tryGaveSamples_ ? 0 : failedTries_ + 1;
  // A try that gave samples and then ended (FFmpeg killed, a stream that
  // stopped) is tried again at once without a word, unless it fell silent.
  if (silent || failedTries_ > 0) goneReport(host);
  // Tries start 1 s, 2 s, 4 s ... 30 s apart, as a device's opens do.
  const int64_t due = tryStart_ + openRetryWaitMs(failedTries_) * 1000000;
  clockRef_ = now;
  waiting_ = true;
  // Must follow the test of framesRead_ above, because it sets that count to zero.
  resetCounters();
  if (due <= now) {
    restartRequest(host, now);
  } else {
    // While retryAt_ is set, pass treats the reader as restarting and leaves the pipe alone until
    // the time comes. The wait runs from the start of the try: with a 1 s wait, a try that ended
    // after 300 ms leaves 700 ms.
    retryAt_ = due;
  }
}

// Split to the same block limit as audio: 100000 frames go out as 66048 and 33952. Zero or a
// negative count delivers nothing. Silence raises framesDelivered_ just as audio does.
void FfmpegReader::deliverSilence(ReaderHost& host, int64_t count) {
  while (count > 0) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, kMaxTakeFrames));
    host.deliver(nullptr, n);
    framesDelivered_.fetch_add(n, std::memory_order_relaxed);
    framesGiven_ += n;
    count -= n;
  }
}

// Expects the frames already in takeBuffer_, put there by a ring take of the same count.
void FfmpegReader::deliverAudio(ReaderHost& host, int32_t count) {
  if (count <= 0) return;
  host.deliver(takeBuffer_, count);
  framesDelivered_.fetch_add(count, std::memory_order_relaxed);
  framesGiven_ += count;
}

void FfmpegReader::silenceStep(ReaderHost& host, int64_t now) {
  const int64_t elapsed = now - clockRef_;
  const int64_t due = framesDue(host, now, clockRef_);
  const int64_t n = due - counted_;
  // Stored before tryEnded, which may set counted_ to 0 along with a new clockRef_; storing due
  // afterwards would leave the new clock owing nothing for a long time.
  counted_ = due;
  // The limit runs from the start of the waiting, not from the last data: incoming frames do not
  // move clockRef_ until there are enough to play.
  if (elapsed > kRestartAfterNs && retryAt_ < 0 && !host.restartPending()) {
    tryEnded(host, now, true);
  }
  host.setLiveInput(false);
  // Whatever exceeds one block is dropped, since counted_ already includes it. At 48000 Hz a pass
  // more than 1.376 s late is not made up in full.
  if (n > 0) deliverSilence(host, std::min<int64_t>(n, kMaxTakeFrames));
}

void FfmpegReader::playStep(ReaderHost& host, int64_t now) {
  const int32_t fill = ring_.fill();
  const int64_t surplus = static_cast<int64_t>(fill) - kTargetFrames;
  int64_t take = 0;
  int64_t advance = 0;
  // Above the target the excess goes out at once and the clock restarts. With a fill of 200000,
  // 8000 frames are taken and counted_ ends at 8000, so the clock asks for no more until their
  // playing time has passed.
  if (surplus > 0) {
    rateFactor_ = 1.0;
    clockRef_ = now;
    waiting_ = false;
    counted_ = 0;
    drainLeft_ = -1;
    take = advance = surplus;
  } else {
    const int64_t due = framesDue(host, now, clockRef_) - counted_;
    int64_t given = due;
    // counted_ grows this far only when no surplus has restarted the clock for 384000 frames, 8 s
    // at 48000 Hz, which means the source runs slower than the clock.
    if (counted_ > 2 * kTargetFrames) {
      // Hand over slightly less than the clock asks, so the buffer refills
      // toward its target and the clock restarts there.
      rateFactor_ =
          std::max(0.95, rateFactor_ * std::pow(0.9, static_cast<double>(due) / 3072000.0));
      // Only the amount handed over shrinks; advance keeps the full due, so the difference is not
      // asked for later. At a factor of 0.95, 2400 due gives 2280 while 2400 are counted.
      given = static_cast<int64_t>(static_cast<double>(due) * rateFactor_ + 0.5);
    }
    take = std::max(surplus, given);
    advance = std::max(due, surplus);
    // Limits the play-out to what an ended try left in the ring. At 0 an input-mode pass that is
    // waiting goes over to silence; -1 means nothing is being drained.
    if (drainLeft_ > 0) {
      take = std::min(take, drainLeft_);
      drainLeft_ = std::max<int64_t>(0, drainLeft_ - take);
    }
  }
  const int64_t cap = std::min<int64_t>(fill, kMaxTakeFrames);
  take = std::min(take, cap);
  // Only what the cap allows is counted, so the rest stays due unless the clock restarts: 100000
  // due with enough buffered counts 66048 now and leaves 33952.
  counted_ += std::min(cap, advance);
  int32_t taken = 0;
  if (take > 0) taken = ring_.take(takeBuffer_, static_cast<int32_t>(take));
  // The frames are taken from the ring and thrown away, with as much silence sent in their place,
  // so the ring keeps moving before the live part starts.
  if (linked_ && !live_) {
    host.setLiveInput(false);
    deliverSilence(host, taken);
    return;
  }
  host.setLiveInput(true);
  deliverAudio(host, taken);
}

void FfmpegReader::linkedDelivery(ReaderHost& host, int64_t now, int32_t readThisPass) {
  int32_t targetFill = 0;
  int32_t threshold = 0;
  const bool hasTarget = host.outputTargetLevel(&targetFill, &threshold);
  if (!hasTarget) threshold = 0;

  int64_t startSilence = 0;
  // Until more than 8192 frames have been read there is no point to start the preroll from, so
  // silence is owed by the time since the first such pass. silenceDone_ keeps the same stretch
  // from being owed twice.
  if (!prerollSet_ && framesRead_ <= kLinkedStartFrames) {
    if (silenceFirst_) {
      silenceStart_ = now;
      silenceFirst_ = false;
    }
    const float elapsed = static_cast<float>(now - silenceStart_);
    startSilence = std::max<int64_t>(
        0, std::lroundf(static_cast<float>(host.clockRate()) * 1e-9f * elapsed) - silenceDone_);
    silenceDone_ += startSilence;
  }
  if (framesRead_ > kLinkedStartFrames) {
    if (!prerollSet_) {
      // FFmpeg starts the picture 7 s late: the sound it muxes back must be
      // as late, less what the output side holds back anyway.
      const float rate = static_cast<float>(host.clockRate());
      const float latency = static_cast<float>(host.linkedLatency());
      // Frames already given count toward the delay. At 48000 Hz with a latency of 4800, a
      // threshold of 2400 and 9600 frames given, 336000 - 2400 - 2400 - 9600 leaves 321600. A
      // result of zero or less makes the input live at once.
      prerollLeft_ =
          static_cast<int64_t>(7.0f * rate - latency / 2.0f - static_cast<float>(threshold)) -
          framesGiven_;
      prerollStart_ = now;
      prerollSet_ = true;
      prerollDone_ = 0;
    }
    live_ = prerollLeft_ <= 0;
  }
  if (!hasTarget) {
    playStep(host, now);
    return;
  }
  // The output side still holds enough, so nothing is delivered: in this mode its level sets the
  // pace of the passes.
  if (targetFill > threshold) return;
  if (prerollLeft_ > 0) {
    const float elapsed = static_cast<float>(now - prerollStart_);
    int64_t n = std::lroundf(static_cast<float>(host.clockRate()) * 1e-9f * elapsed) - prerollDone_;
    // The upper bound keeps prerollLeft_ from going below zero. Only the clamped amount is added
    // to prerollDone_, so time beyond one block is still owed at the next pass.
    n = std::clamp<int64_t>(n, 0, std::min<int64_t>(prerollLeft_, kMaxTakeFrames));
    prerollLeft_ -= n;
    prerollDone_ += n;
    host.setLiveInput(false);
    deliverSilence(host, n);
    return;
  }
  if (!live_) {
    host.setLiveInput(false);
    deliverSilence(host, startSilence);
    return;
  }
  const int32_t fill = ring_.fill();
  // The first level seen once live becomes a cushion that stays in the ring. With a base of 10000
  // and a fill of 12400, 2400 go out; only a pass that read nothing and holds nothing unread may
  // dip into the cushion.
  if (baseLevel_ < 0) baseLevel_ = fill;
  int64_t take = 0;
  if (fill - baseLevel_ > 0) {
    take = std::min<int64_t>(fill - baseLevel_, kMaxTakeFrames);
  } else if (readBuffer_.left() <= 0 && readThisPass == 0) {
    take = std::min<int64_t>(fill, kMaxTakeFrames);
  }
  const int32_t taken = take > 0 ? ring_.take(takeBuffer_, static_cast<int32_t>(take)) : 0;
  host.setLiveInput(true);
  deliverAudio(host, taken);
}

bool FfmpegReader::pass(ReaderHost& host) {
  // endNext_ was set by an earlier pass, which still went through its delivery step, so the thread
  // ends one pass after the pipe did.
  if (host.stopRequested() || endNext_) {
    std::fprintf(stderr, "Reader finished (ffmpeg closed aud_out).\n");
    return false;
  }
  // Input step.
  bool pipeGood = true;
  int32_t readThisPass = 0;
  // The restart owns the pipes until it is done: the descriptor is looked at
  // only once no restart is pending (nor waiting for its turn).
  const bool restarting = host.restartPending() || retryAt_ >= 0;
  const int fd = restarting ? -1 : host.readDescriptor();
  // Whether the pipe was looked at and held nothing.
  bool quiet = false;
  if (restarting || fd < 0) {
    quiet = !restarting;
    // Stands in for the poll's wait, so the loop does not spin without a descriptor, yet silence
    // or buffered audio still goes out about every 50 ms.
    host.sleepMs(50);
  } else if (readBuffer_.left() <= 0) {
    // Reached only when the held frames are used up, because readFrom would overwrite them. While
    // the ring is too full to take them, the pipe is not read.
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 50);
    if (ready < 0) {
      if (errno != EINTR) {
        std::fprintf(stderr, "poll(read) failed: %s\n", std::strerror(errno));
        pipeGood = false;
      }
    } else if (ready == 0) {
      // Nothing came: nothing is held either (a partial frame stays).
      quiet = true;
    } else if ((p.revents & (POLLERR | POLLNVAL)) != 0) {
      std::fprintf(stderr, "poll(read) error: revents=0x%x\n", p.revents);
      pipeGood = false;
    } else if ((p.revents & POLLIN) == 0) {
      // A hang-up counts only when there is nothing to read, so bytes the writer left behind
      // before closing are still fetched.
      if ((p.revents & POLLHUP) != 0) {
        std::fprintf(stderr, "Stream/file (FFmpeg): End of input stream reached\n");
        pipeGood = false;
      }
    } else {
      const int64_t got = readBuffer_.readFrom(fd);
      if (got > 0) {
        readThisPass = readBuffer_.frames();
      } else if (got == 0) {
        std::fprintf(stderr, "FFmpeg returned EOF\n");
        pipeGood = false;
      } else if (errno != EAGAIN && errno != EINTR) {
        std::fprintf(stderr, "FFmpeg read failed: %s\n", std::strerror(errno));
        pipeGood = false;
      }
    }
  }
  // An FFmpeg that could not open its source ends without ever opening the
  // pipe: its end is seen here, not on the pipe.
  if (pipeGood && quiet && host.childEnded()) pipeGood = false;
  if (!pipeGood) {
    endNext_ = host.stopping();
    // Drops frames not yet in the ring and a partial frame, whose bytes would otherwise shift
    // every sample of the next stream.
    readBuffer_.clear();
  }
  // Taken after the poll, so the time spent waiting there counts, and the later steps all work
  // from the same moment.
  const int64_t now = host.nowNs();
  if (retryAt_ >= 0 && now >= retryAt_ && !host.restartPending()) restartRequest(host, now);

  // State step.
  if (linked_) {
    // Linked mode does not restart FFmpeg by itself: a pipe lost while live ends the thread and
    // asks for the device to be reopened.
    if (!pipeGood && live_) {
      host.setNeedsReopen();
      return false;
    }
  } else {
    const int32_t fill = ring_.fill();
    if (!pipeGood) {
      if (!waiting_ && fill == 0) {
        host.postUser("Stream/fie (FFmpeg) device: Buffer underrun occurred");
      }
      // tryEnded sets waiting_, but a drain above 0 still sends the delivery step to playStep, so
      // the tail of the old try is heard before silence begins.
      drainLeft_ = fill;
      // A pipe that fails because the device is stopping needs no new FFmpeg.
      if (!endNext_) tryEnded(host, now, false);
    } else if (waiting_ && (fill > kTargetFrames ||
                            (gone_.load(std::memory_order_relaxed) &&
                             framesRead_ > kBackStartFrames && fill > kBackStartFrames))) {
      // A try counts as one that gave samples once they play (what is left
      // of the try before is not its own): one that gives a few frames and
      // ends is retried with the back-off too.
      if (framesRead_ > 0) {
        tryGaveSamples_ = true;
        if (gone_.load(std::memory_order_relaxed)) {
          gone_.store(false, std::memory_order_release);
          failedTries_ = 0;
          std::fprintf(stderr, "FFmpeg returns samples again.\n");
          host.postUser("Stream/file input: FFmpeg returns samples again.");
        }
      }
      // The clock starts with playing, so the time spent pre-buffering is not owed as audio.
      clockRef_ = now;
      rateFactor_ = 1.0;
      waiting_ = false;
      counted_ = 0;
    } else if (!waiting_ && fill == 0) {
      host.postUser("Stream/fie (FFmpeg) device: Buffer underrun occurred");
      // From here silence is measured, and the limit for asking for a new FFmpeg runs from this
      // moment too.
      clockRef_ = now;
      counted_ = 0;
      waiting_ = true;
    }
  }

  // Copy step.
  if (readBuffer_.left() > 0) {
    // put may accept fewer frames than offered; the rest stays in the read buffer and is offered
    // again at the next pass.
    const int32_t moved = ring_.put(readBuffer_.frame(readBuffer_.position()), readBuffer_.left());
    readBuffer_.consume(moved);
    if (moved > 0) gotData_ = true;
  }
  // Added after the state step, so its tests judge the reads of earlier passes, while
  // linkedDelivery below already sees this one.
  framesRead_ += readThisPass;

  // Delivery step.
  if (linked_) {
    linkedDelivery(host, now, readThisPass);
  } else if (waiting_ && drainLeft_ <= 0) {
    silenceStep(host, now);
  } else {
    playStep(host, now);
  }
  return true;
}

void FfmpegReader::run(ReaderHost& host) {
  while (pass(host)) {
  }
}

// ---------------------------------------------------------------------------
namespace {

// The first call fixes the start time and the count sent so far, so earlier frames do not use up
// the allowance. At 48000 Hz it permits 96000 frames at once and 580800 in all after 10 s.
int64_t framesByTheClock(WriterPlan& plan, int64_t sent, int64_t nowNs) {
  if (plan.startNs < 0) {
    plan.startNs = nowNs;
    plan.sentAtStart = sent;
  }
  const double seconds = static_cast<double>(nowNs - plan.startNs) * 1e-9;
  const int64_t allowed = static_cast<int64_t>(plan.rate * (1.01 * seconds + 2.0));
  return std::max<int64_t>(0, allowed - (sent - plan.sentAtStart));
}

int64_t framesByTheTarget(WriterPlan& plan, int32_t fill, int32_t threshold,
                          int64_t framesDelivered, std::atomic<int64_t>& framesSent) {
  // lastThreshold starts at -1, so the first call usually lands here, but without a surplus sent
  // there is nothing to pull back.
  if (threshold != plan.lastThreshold) {
    if (plan.linked && plan.surplusSent &&
        framesSent.load(std::memory_order_relaxed) > framesDelivered) {
      framesSent.store(framesDelivered, std::memory_order_relaxed);
      std::fprintf(stderr, "Resetting target buffer filling to avoid deadlocks.\n");
    }
    plan.lastThreshold = threshold;
  }
  // Without linking the reader's counts play no part: a fill of 5000 over a threshold of 2000
  // gives 3000, and a fill at or below it gives 0.
  if (!plan.linked) return fill > threshold ? fill - threshold : 0;
  const int64_t behind = framesDelivered - framesSent.load(std::memory_order_relaxed);
  if (fill > threshold && behind <= 0) {
    plan.surplusSent = true;
    return fill - threshold;
  }
  // With 10000 delivered and 9000 sent, up to 1000 frames go out even if the fill is below the
  // threshold, but never more than the target holds.
  return std::min<int64_t>(fill, std::max<int64_t>(0, behind));
}

}  // namespace

int64_t writerFramesToSend(WriterPlan& plan, int32_t fill, int32_t threshold,
                           int64_t framesDelivered, std::atomic<int64_t>& framesSent,
                           int64_t nowNs) {
  // Must run before framesSent is read for the clock bound, as it may lower that count. Neither
  // step adds to framesSent, so the caller has to count what it really sends.
  const int64_t wanted = framesByTheTarget(plan, fill, threshold, framesDelivered, framesSent);
  return std::min(wanted,
                  framesByTheClock(plan, framesSent.load(std::memory_order_relaxed), nowNs));
}

}  // namespace quillon
