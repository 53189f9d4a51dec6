/*
 * Holds one process-wide analyser maker, atomic so threads can install and use it concurrently,
 * and one shared null provider.
 */
#include "processing/display/display_sources.h"

#include <atomic>

namespace quillon {

namespace {

std::atomic<DisplayAnalyserMaker> analyserMaker{nullptr};

}  // namespace

DisplaySources& noDisplaySources() {
  static DisplaySources none;
  return none;
}

void setDisplayAnalyserMaker(DisplayAnalyserMaker maker) { analyserMaker.store(maker); }

void createDisplayAnalyser(std::unique_ptr<DisplayAnalyser>& holder) {
  DisplayAnalyserMaker maker = analyserMaker.load();
  // Any analyser already held is deleted, even without a maker.
  holder.reset(maker != nullptr ? maker() : nullptr);
}

}  // namespace quillon
