#pragma once

namespace quillon {

struct ChainStages;
class ProcessingChain;

// Hands the path's settings record (as the settings side bound it to the
// path's highs generators) to a chain's own spectral workers, the hole
// filler and the bass exciter, with the exciter's difference switch; the
// hole filler keeps its detector state in the path's first highs generator,
// so that state follows the path's frames in order whatever the thread
// count. Runs on the chain's thread before its block: pointer stores only.
void bindChainSpectralWorkers(ChainStages& stages, ProcessingChain& chain);

// The normal path's spectral displays: the first highs generator keeps
// them, the other two write into its highs display. At the path's build.
void linkSpectralDisplays(ChainStages& stages);

}  // namespace quillon
