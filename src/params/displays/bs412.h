#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "params/displays/canvas.h"
#include "params/displays/linked_span.h"
#include "processing/display/display_sources.h"

namespace quillon {

// The MPX power history graph (kind 5); its value is the span shown, in
// seconds, from 3 minutes to just under 24 hours.
class PBs412 final : public LinkedSpan {
 public:
  PBs412(Model* model, uint32_t maskA, uint32_t maskB, float span, int32_t id, PBs412* link,
         Bs412History* history, bool barMode, const char* name, const char* key,
         const TextPair* sections, const TextPair* entries);

  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp) override;
  void touchView(int32_t view) override;
  const char* formatValue(int32_t view, float span) override;
  bool isOwnKind() override { return kind == TYPE_BS412; }
  const char* liveValueText() override;

  // The history the graph reads: the one given at registration or the
  // controller's, once BS.412 was first switched on.
  Bs412History* source();
  // The window's count of entries since it last asked (-1: draw them all
  // again), taken once per notification.
  int32_t takeLocalPending() {
    const int32_t n = localPending;
    localPending = 0;
    return n;
  }

  // The web record of a view with the canvases the request names.
  void appendRecord(int32_t view, const CanvasList& canvases, int16_t* out, int32_t* pos);

  bool barMode;
  Bs412History* history;
  // Asked while `history` is null: the controller makes its history when
  // BS.412 is first switched on, after the model is built.
  std::function<Bs412History*()> findHistory;
  int32_t spanEntries[kViewCount];
  int32_t lastWritePos[kViewCount] = {};
  int32_t lastWrapCount[kViewCount] = {};
  int32_t pendingEntries[kViewCount];
  CanvasList canvasRequests[kViewCount];
  int32_t localPending = -1;

 private:
  void appendColumns(const Bs412History& source, int32_t view, int32_t height, int16_t* out,
                     int32_t* pos);
  std::atomic<Bs412History*> found_{nullptr};
  char liveText[8] = {};
};

}  // namespace quillon
