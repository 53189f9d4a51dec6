/*
 * Brings a collected block's new frames from the rings into one staging area, measures them for
 * meters and displays, and hands them to the sinks. deliverOutputs drives the helpers, which share
 * outputBuffer, where channel 1 starts kChannelStride floats after channel 0. Staging another ring
 * overwrites what was there, so taps, peaks, meters and sinks must take their samples first. The
 * FM output comes first, then the programme, then ring 2; flags set on the way keep loudness, MPX
 * power and the level window from being fed twice for one block.
 */
#include <algorithm>
#include <cmath>

#include "blocks/rf_spectrum_analyzer.h"

#include "dsp/frame_geometry.h"
#include "dsp/tilt.h"
#include "processing/collect_thread.h"
#include "processing/display/display_context.h"
#include "processing/display/long_term_level.h"
#include "processing/display/rf_display.h"
#include "processing/frame_rows.h"
#include "processing/frame_slots.h"
#include "processing/frame_work.h"
#include "processing/processing_thread.h"

namespace quillon {

namespace {

// Row numbers into outputPeaks and outputPeakReset; they differ from the ring numbers, since ring
// 0 reports to row 1 and ring 3 to row 0.
enum PeakPair : int32_t { kPairMain = 0, kPairFm = 1, kPairThird = 2 };

// Peaks of the staged frames into a pair: replaced when its reset byte is
// set (and the byte cleared), else each entry keeps the larger value.
void mergePeaks(FrameWork* fw, int32_t pair, const float* buffer, int32_t channels, int32_t m) {
  if (!fw) return;
  // The exchange reads and clears the request in one step, so a request arriving meanwhile stays
  // set for the next block. With 900 held and a new peak of 700, the entry stays 900; after a
  // reset it becomes 700.
  const bool reset = fw->outputPeakReset[pair].exchange(0) != 0;
  // Both entries are visited even for mono, so a reset also takes the unused channel's old peak
  // down to 0.
  for (int32_t c = 0; c < 2; ++c) {
    float peak = 0.0f;
    if (c < channels) {
      peak = absolutePeak(buffer + c * kChannelStride, m);
    }
    std::atomic<float>& entry = fw->outputPeaks[pair][c];
    const float merged = reset ? peak : std::max(peak, entry.load(std::memory_order_relaxed));
    entry.store(merged, std::memory_order_relaxed);
  }
}

void copyPeaks(FrameWork* fw, int32_t to, int32_t from) {
  if (!fw) return;
  for (int32_t c = 0; c < 2; ++c) fw->outputPeaks[to][c].store(fw->outputPeaks[from][c].load());
  // The copy has just replaced the held values, so a reset still pending for this pair has nothing
  // left to clear.
  fw->outputPeakReset[to].store(0);
}

// A missing display or tap simply drops the samples, which spares the callers a test.
void writeTap(DisplayContext* display, int32_t tap, const float* x, int32_t m, int32_t slot) {
  if (display && display->taps[tap]) display->taps[tap]->write(x, m, slot);
}

void feedMpxPower(const OutputMeasures& ms, const float* buffer, int32_t channels, int32_t m) {
  // A mono block is measured with its one channel on both sides.
  const float* right = buffer + (channels > 1 ? kChannelStride : 0);
  for (int32_t j = 0; j < m; ++j) ms.mpxPower(ms.context, buffer[j], right[j]);
}

void feedCompositeSpectrum(const OutputMeasures& ms, DisplayContext* display, const float* x,
                           int32_t m, float rate) {
  if (!ms.compositeSpectrum || !ms.compositeSpectrumOn.load(std::memory_order_relaxed)) return;
  RfSpectrumAnalyzer* block = display ? display->compositeFilters[0] : nullptr;
  if (!block) return;
  // A rate of 0 or below keeps the analyser's last one.
  if (rate > 0.0f) block->rate = rate;
  for (int32_t j = 0; j < m; ++j) ms.compositeSpectrum(block, x[j]);
  publishRfSpectrum(*display);
}

void feedLevelWindow(LongTermLevelWindow* w, const float* x, int32_t m, float rate) {
  if (!w) return;
  w->rate = rate;
  for (int32_t j = 0; j < m; ++j) w->feed(x[j]);
}

// Output TILT of the staged FM output; the first channel's input (times
// the display factor) goes to tap 11 and its result to tap 10.
void tiltStaged(Tilt& tilt, float factor, float rate, float* buffer, int32_t channels, int32_t m,
                DisplayContext* display, int32_t slot) {
  tilt.sampleRate = rate;
  tilt.update();
  // The filter works in place, so the input is saved in runs of 256 samples, which bounds the
  // stack buffer for any block length.
  float before[256];
  for (int32_t at = 0; at < m; at += 256) {
    const int32_t n = std::min(256, m - at);
    float* x = buffer + at;
    for (int32_t j = 0; j < n; ++j) {
      before[j] = x[j] * factor;
      x[j] = tilt.processSample(0, x[j]);
    }
    writeTap(display, 11, before, n, slot);
    writeTap(display, 10, x, n, slot);
  }
  if (channels < 2) return;
  float* y = buffer + kChannelStride;
  for (int32_t j = 0; j < m; ++j) y[j] = tilt.processSample(1, y[j]);
}

}  // namespace

void CollectThread::stageRing(const float* ring, int32_t start, int32_t m, float gain,
                              int32_t channels) {
  // In runs up to the ring's end (start lies below it; m is at most the
  // ring's length), each channel's loop without a test a frame.
  float* left = outputBuffer;
  float* right = channels >= 2 ? outputBuffer + kChannelStride : nullptr;
  int32_t j = 0, q = start;
  while (j < m) {
    if (q >= ringFrames) q -= ringFrames;
    // With ringFrames 3072, start 3000 and m 200, the first run takes 72 frames; q then wraps to 0
    // and the second takes the other 128.
    const int32_t run = std::min(m - j, ringFrames - q);
    const float* f = ring + 2 * q;
    for (int32_t k = 0; k < run; ++k) left[j + k] = gain * f[2 * k];
    if (right)
      for (int32_t k = 0; k < run; ++k) right[j + k] = gain * f[2 * k + 1];
    j += run;
    q += run;
  }
}

// Returns how many frames are staged: m, or g.size when a provisional tail follows the m completed
// frames.
int32_t CollectThread::stageFm(const float* ring, int32_t start, int32_t m, const FrameGeometry& g,
                               int32_t channels) {
  stageRing(ring, start, m, 1.0f, channels);
  if (!provisionalTail.load(std::memory_order_relaxed) || !g.windows || !g.windows->tailTable)
    return m;
  // Frames past the completed stretch hold this block's share only; the
  // tail table brings them towards their final level.
  const float* tail = g.windows->tailTable;
  // The tail table is indexed by position in the block, not from the end of the completed stretch.
  // The scaled partial sums are clamped to full scale.
  for (int32_t j = m, q = (start + m) % ringFrames; j < g.size; ++j, q = (q + 1) % ringFrames) {
    for (int32_t ch = 0; ch < channels; ++ch) {
      outputBuffer[ch * kChannelStride + j] =
          std::clamp(ring[2 * q + ch] * tail[j], -32768.0f, 32768.0f);
    }
  }
  return g.size;
}

void CollectThread::deliverOutputs(ProcessingThread* t, const CollectRoute& r,
                                   const CollectedBlock& b) {
  FrameWork* fw = frameWork.load(std::memory_order_acquire);
  const int32_t c = b.channels, slot = b.blockSlot, blockRead = b.blockRead;
  if (c < 1) return;
  const OutputMeasures& ms = measures;
  const int32_t mode = outputMode.load(std::memory_order_relaxed);
  bool loudnessFed = false, mpxFed = false, levelFed = false;

  if (const FrameGeometry* g = ringGeometry[0]) {
    const int32_t m0 = ringNew[0];
    const float rate = g->sampleRate;
    const int32_t total = stageFm(outputRings[0], t->results[0], m0, *g, c);
    if (display) rateCompositeTap(*display, rate);
    writeTap(display, 7, outputBuffer, m0, slot);
    writeTap(display, 8, outputBuffer, m0, slot);
    writeTap(display, 9, outputBuffer + (c > 1 ? kChannelStride : 0), m0, slot);
    // When the finished programme goes to the main output, loudness is left for that signal
    // further down.
    if (!(r.mainRouted && mode == kOutputFinished) && ms.loudness && ms.loudnessOn.load()) {
      ms.loudness(ms.context, static_cast<int32_t>(rate), c, m0, outputBuffer);
      loudnessFed = true;
    }
    mergePeaks(fw, kPairFm, outputBuffer, c, m0);
    feedCompositeSpectrum(ms, display, outputBuffer, m0, rate);
    if (ms.mpxPower && (ms.mpxPowerOn[0].load() || ms.mpxPowerOn[1].load())) {
      feedMpxPower(ms, outputBuffer, c, m0);
      mpxFed = true;
    }
    feedLevelWindow(ms.longTermLevel, outputBuffer, m0, rate);
    levelFed = true;
    // From the third block in a row whose FM path made a second output
    // (output filters or calibration), that output is the one delivered.
    const bool second = b.secondOutput && secondOutputBlocks == 2;
    // Tested before it steps, the counter reads 0, 1 and 2 over three such blocks, so only the
    // third switches over; one block without a second output starts the count again.
    secondOutputBlocks = b.secondOutput ? std::min(secondOutputBlocks + 1, 2) : 0;
    // Staged after the measurements above, which therefore describe the first FM output, before
    // any output TILT.
    if (second) stageFm(outputRings[1], t->results[0], m0, *g, c);
    if (outputTiltOn.load(std::memory_order_relaxed) && ms.outputTilt) {
      tiltStaged(*ms.outputTilt, ms.tiltDisplayFactor, rate, outputBuffer, c, m0, display, slot);
    }
    // The sink gets both the completed count and the total including any provisional tail.
    if (r.secondRouted && secondSink.write) {
      secondSink.write(secondSink.context, c, outputBuffer, m0, total, t->geometry[kG4].advance);
    }
  }

  // The programme output: the finished output, or the input passed on.
  const bool finished = mode == kOutputFinished;
  // The passed-on input lies in ringA, read from the block's own position, and uses ring 2's frame
  // count.
  const int32_t m = finished ? ringNew[3] : ringNew[2];
  const float gain = returnGain.load(std::memory_order_relaxed);
  stageRing(finished ? outputRings[3] : ringA, finished ? t->results[3] : blockRead, m, gain, c);
  // With neither route in use, the main peak pair mirrors the FM pair instead of measuring the
  // programme.
  if (!r.active && !r.mainRouted) {
    copyPeaks(fw, kPairMain, kPairFm);
    writeTap(display, 6, outputBuffer, m, slot);
  } else {
    mergePeaks(fw, kPairMain, outputBuffer, c, m);
    // Without ringZero the programme stands in for the FM output on tap 7 and in its peak pair.
    // The copy must follow mergePeaks to carry this block's peaks.
    if (!r.ringZero) {
      if (display) rateCompositeTap(*display, t->geometry[kG2].sampleRate);
      writeTap(display, 7, outputBuffer, m, slot);
      copyPeaks(fw, kPairFm, kPairMain);
    }
    writeTap(display, 6, outputBuffer, m, slot);
    if (r.mainRouted) {
      if (!loudnessFed && ms.loudness && ms.loudnessOn.load()) {
        ms.loudness(ms.context, static_cast<int32_t>(t->geometry[kG2].sampleRate), c, m,
                    outputBuffer);
      }
      // Groups of kind 1 or 2 are passed over; each other group gets its own write. Both counts
      // are m because the programme has no provisional tail.
      for (const OutputRouting::Group& group : routing.groups) {
        if (group.kind == 1 || group.kind == 2 || !sink.write) continue;
        sink.write(sink.context, c, outputBuffer, m, m, t->geometry[kG2].advance);
      }
    }
  }

  // Ring 3 is staged again at unity gain, because the buffer may hold the input instead and has
  // returnGain applied. Switch 0 takes precedence and measures ring 2 below.
  if (ms.mpxPower && ms.mpxPowerOn[1].load() && !ms.mpxPowerOn[0].load() && !mpxFed) {
    stageRing(outputRings[3], t->results[3], ringNew[3], 1.0f, c);
    feedMpxPower(ms, outputBuffer, c, ringNew[3]);
  }

  stageRing(outputRings[2], t->results[2], ringNew[2], 1.0f, c);
  mergePeaks(fw, kPairThird, outputBuffer, c, ringNew[2]);
  if (ms.mpxPower && ms.mpxPowerOn[0].load() && !mpxFed)
    feedMpxPower(ms, outputBuffer, c, ringNew[2]);
  // Without an FM output, the level window follows ring 2.
  if (!levelFed)
    feedLevelWindow(ms.longTermLevel, outputBuffer, ringNew[2], t->geometry[kG2].sampleRate);
}

}  // namespace quillon
