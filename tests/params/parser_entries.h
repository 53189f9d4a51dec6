#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon::params_test {

// The settings files' readers over the model as fuzz entries (tests/fuzz).
// The first three share one instance model, built by `prepareModel` or at
// the first call. A broken promise aborts.
void prepareModel();
//
// Two bytes pick a saved item (not a guarded one) and a third its value;
// the rest is the value text, applied as a whole settings text is (the
// item is reset first, so a crash replays alone). The value stays finite
// and within its range, and its saved text reloads to the same text.
void fuzzSettingsValues(const uint8_t* data, size_t size);
// A GUI override text; only items its text names may change (they are put
// back afterwards).
void fuzzGuiOverride(const uint8_t* data, size_t size);
// A settings text asked for every page of the model.
void fuzzPageSelection(const uint8_t* data, size_t size);
// Up to 32 schedule lines (one a line of the input, with its preset name
// after a tab and a leading "!" forcing it) compiled and asked for the
// line due at times through the week.
void fuzzSchedule(const uint8_t* data, size_t size);
// A settings text read for the dehummers' learned noise profiles.
void fuzzDehummerProfile(const uint8_t* data, size_t size);

}  // namespace quillon::params_test
