#pragma once

#include <cstdint>

namespace quillon {

// What a parameter needs to know of one request of a web or remote-control
// client: the view it comes from. The HTTP server owns the full request.
struct RemoteRequest {
  int32_t view = 0;
};

// One canvas a client shows for a display: its index word and size; a
// forced canvas is sent whole.
struct CanvasRequest {
  int32_t index = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool force = false;
};

// The binary record a parameter reads or appends to: its id word, whether
// the client asked for every value (a full record) and, for displays, the
// canvases the client shows (at most four).
struct RecordContext {
  int32_t idWord = 0;
  bool sendAll = false;
  CanvasRequest canvases[4];
  int32_t canvasCount = 0;
  // Up to four sub-values a parameter may report on (the client asks for
  // the first n in bits 22 and up of the id word). A slot whose first word
  // is no longer -1 reports a change, and the record then carries the value.
  static constexpr int32_t kSubValues = 4;
  int32_t subResults[kSubValues][4] = {{-1, 0, 0, 0}, {-1, 0, 0, 0}, {-1, 0, 0, 0}, {-1, 0, 0, 0}};
  bool subValueChanged(int32_t first) const {
    for (int32_t i = 0; i < first && i < kSubValues; ++i)
      if (subResults[i][0] != -1) return true;
    return false;
  }
};

}  // namespace quillon
