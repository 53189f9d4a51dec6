#pragma once

#include <atomic>
#include <cstdint>

namespace quillon {

// Process-wide flags of the edition and of the start-up, set once before any
// instance starts and only read afterwards (the two switches that the
// settings pass rewrites are atomic).
extern uint8_t yrkMode;                   // ".ql.yrk" or --yrk
extern uint8_t vrnEdition;                // ".ql.vrn2" or ".ql.vrn4"
extern uint8_t standardEdition;           // neither of the two above
extern uint8_t transmitterEdition;        // no ".ql.vrn2": FM and AM generation offered
extern uint8_t lowLatencyEnabled;         // no marker at all: the low-latency path runs
extern uint8_t streamingLibrariesLoaded;  // set at start-up when the stream server library loads
extern int32_t accountCount;              // user accounts the log-in compares
extern std::atomic<uint8_t> vectorCopyEnabled;  // vector twins of the copy routines
extern std::atomic<uint8_t> neonEnabled;

struct EditionMarkers {
  bool yrk = false;           // ".ql.yrk"
  bool vrn2 = false;          // ".ql.vrn2"
  bool vrn4 = false;          // ".ql.vrn4"
  bool noLowLatency = false;  // ".ql.no_low_latency"
};

// Looks for the marker files in `folder` (the working folder at start-up).
EditionMarkers findEditionMarkers(const char* folder);

// Sets the flags from the markers and the --yrk option.
void applyEditionFlags(const EditionMarkers& markers, bool yrkOption);

// Reads the markers of the working folder and sets the flags; once per run.
void readEditionMarkers(bool yrkOption = false);

}  // namespace quillon
