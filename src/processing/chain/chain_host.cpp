#include "processing/chain/chain_host.h"

#include "processing/frame_work.h"

ChainHost::ChainHost(FrameWork& framework)
    : fw(framework), stages(buildChainStages(framework)) {
  if (!framework.lowLatency) normal[0] = new ProcessingChain<false>(framework, 0);
}

ChainHost::~ChainHost() { stop(); }

void ChainHost::stop() {
  for (ProcessingChain<false>*& c : normal) {
    delete c;
    c = nullptr;
  }
  for (ProcessingChain<true>*& c : lowLatency) {
    delete c;
    c = nullptr;
  }
  stages->publishedClipper.store(nullptr);
  stages->publishedCompositeClip.store(nullptr);
  stages->publishedSpectralO.store(nullptr);
}

void ChainHost::prepareBlock(int32_t thread, const FrameGeometry& g, ScratchPool* pool,
                             int32_t channels, const int32_t channelCounts[4]) {
  if (fw.lowLatency) {
    if (!lowLatency[thread]) lowLatency[thread] = new ProcessingChain<true>(fw, thread);
    lowLatency[thread]->prepareBlock(stages->controls, g, pool, channels, channelCounts);
    return;
  }
  if (!normal[thread]) normal[thread] = new ProcessingChain<false>(fw, thread);
  normal[thread]->prepareBlock(stages->controls, g, pool, channels, channelCounts);
}

void ChainHost::frontEnd(int32_t thread, const FrameGeometry& g, int32_t channels,
                         ChainBlock& block) {
  if (fw.lowLatency) {
    if (lowLatency[thread]) processFrontEnd(fw, *stages, *lowLatency[thread], thread, g, channels, block);
  } else if (normal[thread]) {
    processFrontEnd(fw, *stages, *normal[thread], thread, g, channels, block);
  }
}

void ChainHost::mainChain(int32_t thread, const FrameGeometry& g, int32_t channels,
                          ChainBlock& block) {
  if (fw.lowLatency) {
    if (lowLatency[thread]) processMainChain(fw, *stages, *lowLatency[thread], thread, g, channels, block);
  } else if (normal[thread]) {
    processMainChain(fw, *stages, *normal[thread], thread, g, channels, block);
  }
}
