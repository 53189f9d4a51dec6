#include "processing/chain/audio_source.h"

void AudioSourceSink::feed(const AudioSourceBlock&) {}
