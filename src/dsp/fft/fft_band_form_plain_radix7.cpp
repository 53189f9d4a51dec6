/*
 * Instantiates the plain band passes of radix 7 for the other units.
 */
#include "dsp/fft/fft_band_form_plain.h"

namespace quillon::fft {

template BandRadixPasses plainBandPasses<7>();

}  // namespace quillon::fft
