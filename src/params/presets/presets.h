#pragma once

#include <cstdint>
#include <vector>

#include "params/objects/text_params.h"
#include "params/presets/presets_record.h"

namespace quillon {

class PInt;
struct PageNode;

// Ids of the preset browser and of the button that clears the recently
// used presets.
constexpr int32_t kPresetsId = 21060;
constexpr int32_t kClearRecentPresetsId = 24484;

// The preset browser (kind 31): its text is the active preset's name. It
// sends each view the tree of settings pages, the view's page selection
// for saving and the list of stored presets, and takes the browser's
// commands (load, save as new, edit the information, delete, clear the
// recent list). The JSON side is the presets record.
class PPresets final : public PDisplayText {
 public:
  enum : int32_t {
    kLoad = 1,
    kUnused = 2,
    kSaveAsNew = 3,
    kClearRecent = 97,
    kEditInfo = 98,
    kDelete = 99
  };
  // What the commands of one record did, reported with its state record.
  struct Results {
    uint8_t loaded = 0, loadFailed = 0, saved = 0, saveFailed = 0, deleted = 0, deleteFailed = 0;
  };

  PPresets(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, int32_t capacity,
           const char* initialText, PresetStoreAccess* store);

  int applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                       RecordContext* context) override;
  void appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                          int32_t* pos) override;
  void appendExtraValue(int16_t* out, int32_t* pos, int32_t hasHelp) override;
  void appendExtraValue(int16_t* out, int32_t& index) override;
  bool pendingWidgetUpdate(int32_t view) override { return listChanged.take(view); }
  bool peekWidgetUpdate(int32_t view) override { return listChanged.test(view); }
  void writeJson(RemoteRequest* request, std::string& reply) override;
  void applyJson(RemoteRequest* request, const char* valueText) override;
  bool isOwnKind() override { return kind == TYPE_PRESETS; }

  // A rescan that changed the list makes views 0..10 receive it whole; one
  // that only renumbered the entries refreshes every view.
  void markRescanned(bool listDiffers);

  PresetStoreAccess* store;
  PresetsRecord json;
  ViewFlags listChanged{0};
  // Results of the commands of a view since its last state record.
  Results results[kViewCount];

 private:
  int32_t runCommand(int32_t view, int32_t command, const int32_t* words, int32_t count);
  // True when the entry at `index` still carries the shown name `shown`;
  // fills `info` under the store's lock.
  bool entryMatches(int32_t index, const char* shown, PresetEntryInfo* info);
  void appendEntries(int32_t view, bool full, int16_t* out, int32_t* pos);
};

// The hash parameter of a preset kind (0..4): null for another kind or
// when the model has no such parameter.
PInt* activePresetHashParam(int32_t presetKind, Model& model);

// The page-selection tree in the browser's words: the tree record, the
// four-bit flag fields of a selection set, and selection bits read back.
void appendPageTree(const std::vector<PageNode*>& top, int16_t* out, int32_t* pos);
void appendSelectionFlags(const std::vector<PageNode*>& top, int32_t set, int32_t view,
                          int16_t* out, int32_t* pos);
// Reads one bit per node (pre-order, 32 a word, lowest bit first) into
// the states of `set` for `view`; answers the words used.
int32_t readSelectionBits(const std::vector<PageNode*>& top, int32_t set, int32_t view,
                          const int32_t* words, int32_t count);
// The save selection of a view: every page the view sees, checked.
void initSaveSelection(const std::vector<PageNode*>& top, int32_t view);

}  // namespace quillon
