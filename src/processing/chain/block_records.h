#pragma once

namespace quillon {

struct ChainStages;
struct ProcessingSettings;

// Points the blocks that read their own settings at the record: the input
// high-pass and the KORB high-passes ("BpPlOrd"), the equalisers (their
// curve blocks) and the single-band compressor's RMS-style block. A pointer
// store per block, the same pointers every block; the four places of the
// main equaliser publish one peak gain.
void bindBlockRecords(ChainStages& stages, const ProcessingSettings& record);

}  // namespace quillon
