/*
 * Gives the base audio source a feed that discards its block.
 */
#include "processing/chain/audio_source.h"

namespace quillon {

void AudioSourceSink::feed(const AudioSourceBlock&) {}

}  // namespace quillon
