#pragma once

namespace quillon {

struct ChainStages;
struct ProcessingSettings;

// Before every block: binds the dynamics blocks of a path (SB1, the noise
// gates, the voice detector, the AGCs, the classic multiband, the
// de-essers) to the settings record they read at the start of their blocks,
// and writes their enables, switches and the values the chain derives from
// their settings. Pointer stores and plain bytes only.
void bindDynamicsBlocks(ChainStages& s, const ProcessingSettings& r, bool lowLatency);

// The normal path's clipper drive in force minus 1: the offset x by which
// the de-essers and the bass protection divide their limits (1 + x).
float clipperDriveOffset(const ProcessingSettings& r);

}  // namespace quillon
