#pragma once

namespace quillon {

// The value a new processing record holds in the field of that name (0 for
// a name that is no field): the start value of a setting bound to its own
// field.
double newRecordValue(const char* fieldName);

}  // namespace quillon
