#pragma once
// The quantizer forms the test units of this folder build; in a unity build
// the units meet, so each alias is defined here once.
#include "mpx_ip/codec/quantizer.h"

namespace quillon {

// The double-precision quantizer with its tables and no fixed table size.
using DoubleQuantizer = Quantizer<double, true, -1>;

}  // namespace quillon
