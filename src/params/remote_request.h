#pragma once

#include <cstdint>

// What a parameter needs to know of one request of a web or remote-control
// client: the view it comes from. The HTTP server owns the full request.
struct RemoteRequest {
  int32_t view = 0;
};

// The binary record a parameter reads or appends to: its id word and whether
// the client asked for every value (a full record).
struct RecordContext {
  int32_t idWord = 0;
  bool sendAll = false;
};
