#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "params/passes/pass_reads.h"
#include "settings/processing_settings.h"

namespace quillon {

class Model;
class Parameter;

enum class Pass : uint8_t { A, B, C, D };

// How a registered item is bound to its own field of the settings record
// (a curve item to its CurveBlock).
enum class FieldKind : uint8_t { None, U8, I32, U32, U64, F32, Text, Curve };

struct PassBinding {
  FieldKind kind = FieldKind::None;
  uint32_t offset = 0;
  uint32_t size = 0;
  // The item's state rules: [firstRule, endRule) of PassContext::rules,
  // grouped by pass in the table's order: pass P's are
  // [passRules[P], passRules[P + 1]).
  int32_t firstRule = 0;
  int32_t endRule = 0;
  int32_t passRules[5] = {};
  // The item's value exceptions: [firstValue, endValue) of PassContext::values.
  int32_t firstValue = 0;
  int32_t endValue = 0;
};

class ValueServices;

// What the value passes remember between runs.
struct ValueMemory {
  uint8_t mpxEncoderEnabled = 0;  // the encoder switch last applied
  char mpxKey[33] = {};           // the stream-protection key last handed over
  bool speedsChanged = false;     // a band's dynamic speeds changed since the last look
  // Whether the band whose fast limit the state pass looked at last had a
  // speed change; its slow limit follows later in the same walk. Kept per
  // model: the passes of one model may run on any thread.
  bool bandSpeedChanged = false;
  // The time schedule's enabled value as it stood before pass A set it.
  bool timeScheduleWasOn = false;
  // Whether a device in use runs FFmpeg with the built command line, as
  // the last value pass found it.
  bool needsFfmpeg = false;
  // Set once the AAC warning was shown for the AAC streams in use; cleared
  // by a pass without one.
  uint8_t aacWarningShown = 0;
};

// The state one model's passes share: the model, its settings record, the
// read kinds, and the bindings of each registration index (resolved once,
// after registration, so a pass looks nothing up by name).
//
// The drivers run under the model's pass mutex (Model::passMutex, a 1 s
// timed lock taken by every Model entry point that walks the list), so a
// GUI frame and a web worker never run two passes on one model at once.
struct PassContext {
  PassContext(Model& model, ProcessingSettings& settings, PassServices& services,
              const TreeFlags& edition = TreeFlags{});

  Model& model;
  ProcessingSettings& settings;
  PassServices& services;
  PassFlags flags;
  PassReads reads;
  std::vector<PassBinding> bindings;  // by registration index
  // The registration indices pass C has work at (a rule of its own, or a
  // page marker it enables), in order: the other items are left as they
  // are, so the walk runs over these only.
  std::vector<int32_t> passCItems;
  // Pass C after a change: an item whose last run read only the model
  // (values, flags and texts of items) gives the same result again while
  // none of the items its rules can read changed, and the switches of the
  // rules and the override stand where they stood. Such a walk runs the
  // items that read something else (a hook, the record, the services, a
  // latch; passCOutside, by position in passCItems) and the readers of the
  // items whose flags were written since the last walk (passCDirty), the
  // writes of the walk itself included: a reader after the writer follows
  // in the same walk, one before it in the next, as in a whole walk.
  std::vector<uint8_t> passCOutside;
  std::vector<uint8_t> passCDirty;
  // The positions whose rules read an item, by id: passCReaders
  // [passCReaderFirst[id], passCReaderFirst[id + 1]); and each item's own
  // position (its clamps read its value and change marks), by
  // registration index, -1 without one.
  std::vector<int32_t> passCReaderFirst;
  std::vector<int32_t> passCReaders;
  std::vector<int32_t> passCPosition;
  // The items' addresses, sorted, with their registration indices: a
  // written flag is found in its item.
  std::vector<std::pair<uintptr_t, int32_t>> itemAddresses;
  bool passCSettled = false;
  uint32_t passCMark = 0;
  PassFlags passCFlags;
  bool passCOverride = false;
  int32_t passCWalked = 0;     // items the last walk ran
  std::vector<int32_t> rules;  // rows of the rule table, by item
  // The same clauses spelled out, in the same order: a pass reads them one
  // after the other instead of from rows spread over the tables.
  struct Clause {
    uint8_t pass, kind;
    int32_t read, member, hook;
  };
  std::vector<Clause> clauses;
  bool force = false;                     // pass D's force argument
  Pass pass = Pass::A;                    // the pass running, for hooks shared by A and B
  std::vector<int32_t> values;            // rows of the value table, by item
  std::vector<PassBinding> valueTargets;  // the field each value row names
  // What passes A and B reach outside the model; null uses neutral services.
  ValueServices* valueServices = nullptr;
  ValueMemory valueMemory;
  // The legacy-clipper warning: asked for by applying settings, and the
  // state the last pass gave it (the model's two bytes).
  uint8_t& legacyClipperWarningPending;
  uint8_t& legacyClipperWarningShown;
  // Tests watch the walk through this; unset in the product.
  std::function<void(Pass, int32_t index, Parameter&)> visited;
};

// Resolves the field of every registered item. Call once the registration
// has finished.
void bindPasses(PassContext& ctx);

// Walks the model's registration list once, in order, applying the pass to
// each item.
void runPass(PassContext& ctx, Pass pass);

// Sets the model's four pass drivers to run over `ctx`, which must outlive
// the model's use of them.
void installPasses(PassContext& ctx);

// One item's plain copy to (store) or from (load) its own field of the
// record, outside the walk; nothing when it has no field.
void storeOwnField(PassContext& ctx, Parameter& p);
void loadOwnField(PassContext& ctx, Parameter& p);

// The refresh a value-pass hook asks of an equaliser curve: pass A, which
// loads the curve from the record, keeps a pending forced redraw pending
// (PPeq::kRefreshKeep); pass B, which stores it, settles it
// (PPeq::kRefreshSettle).
int32_t valuePassCurveRefresh(const PassContext& ctx);

// Shared helpers of the passes.
bool fmAmOutputCondition(PassContext& ctx);
void updateBandpassMiniInfo(PassContext& ctx);
// The value pass's RDS steps the state passes repeat: method A's list as
// labelled for the region, the method B grids (from the encoder's bits or
// to the encoder), and one counted edit of EON service `service`.
void rdsAltFreqList(PassContext& ctx, Parameter& p);
void rdsAfBGrids(PassContext& ctx, bool fromEncoder);
void rdsCountEonChange(PassContext& ctx, int32_t service);
// Who clocks the input when the sound card does not, as the input page
// shows it.
void showInputRateSource(PassContext& ctx, Parameter& p);

}  // namespace quillon
