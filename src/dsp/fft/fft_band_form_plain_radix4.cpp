/*
 * Instantiates the plain band passes of radix 4 for the other units.
 */
#include "dsp/fft/fft_band_form_plain.h"

namespace quillon::fft {

template BandRadixPasses plainBandPasses<4>();

}  // namespace quillon::fft
