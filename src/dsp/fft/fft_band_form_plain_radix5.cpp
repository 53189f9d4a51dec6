/*
 * Instantiates the plain band passes of radix 5 for the other units.
 */
#include "dsp/fft/fft_band_form_plain.h"

namespace quillon::fft {

template BandRadixPasses plainBandPasses<5>();

}  // namespace quillon::fft
