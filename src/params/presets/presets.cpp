/*
 * Serves the preset browser through word records and JSON. Incoming words pass from
 * applyRemoteValue to runCommand, which unpacks selection bits and texts, calls the store and
 * notes the outcome in the view's Results. The next appendChangedValue of that view sends and
 * clears those results, then adds the save selection and the entries. Page nodes keep their checks
 * per set and view: set 0 serves loading and the listed presets, set 1 saving. The tree record,
 * the flags and the bits share one pre-order walk, so a node's position identifies it.
 */
#include "params/presets/presets.h"

#include <algorithm>
#include <cstring>

#include "params/lists/page_tree.h"
#include "params/lists/pages.h"
#include "params/model/locks.h"
#include "params/model/model.h"
#include "params/objects/int_params.h"
#include "params/objects/remote_request.h"
#include "params/objects/switches.h"

namespace quillon {

namespace {

constexpr int32_t kShownLimit = 384;
constexpr int32_t kNameLimit = 64;
constexpr int32_t kDescriptionLimit = 384;
// Indexed by preset kind; the ids are not in ascending order, so kind 1 is 9175 and kind 2 is
// 9172.
constexpr int32_t kHashIds[5] = {9171, 9175, 9172, 9173, 9174};

// The nodes of the tree in pre-order.
void preOrder(const std::vector<PageNode*>& nodes, std::vector<PageNode*>& out) {
  for (PageNode* node : nodes) {
    out.push_back(node);
    preOrder(node->children, out);
  }
}

std::vector<PageNode*> allNodes(const std::vector<PageNode*>& top) {
  std::vector<PageNode*> nodes;
  preOrder(top, nodes);
  return nodes;
}

// Words of the selection bits of a command: one bit per node, 32 a word.
int32_t selectionWords(const std::vector<PageNode*>& top) {
  // Rounds up: 32 nodes need one word, 33 need two, an empty tree none.
  return static_cast<int32_t>((allNodes(top).size() + 31) / 32);
}

bool pageVisible(const PageNode* node, int32_t view) {
  return node->page != nullptr && node->page->visible.test(view);
}

// Climbs from the node to its root; one hidden or pageless ancestor is enough to fail.
bool allVisible(const PageNode* node, int32_t view) {
  for (; node != nullptr; node = node->parent) {
    if (!pageVisible(node, view)) return false;
  }
  return true;
}

// A checked or mixed child next to an open one makes the parent mixed;
// no checked child leaves it open; no children at all is checked.
uint16_t stateOfChildren(const PageNode* node, int32_t set, int32_t view) {
  if (node->children.empty()) return 2;
  bool anyChecked = false, anyOpen = false;
  for (const PageNode* child : node->children) {
    // The children's states must be settled before this runs. A mixed child decides the result at
    // once; states 2 and 3 both count as checked, so children 2 and 3 give 2, while 2 and 0 give
    // 1.
    uint16_t s = child->checks[set][view].state;
    if (s == 1) return 1;
    anyChecked |= s >= 2;
    anyOpen |= s == 0;
  }
  if (!anyChecked) return 0;
  return anyOpen ? 1 : 2;
}

// Children below a node take the view's visibility, parents their
// children's state.
void checkVisiblePages(PageNode* node, int32_t set, int32_t view) {
  PageCheck& check = node->checks[set][view];
  check.state = pageVisible(node, view) ? static_cast<uint16_t>(2 + check.groupFlag) : 0;
  // Children go first because the parent's state is computed from theirs. The visibility state set
  // above survives only in a leaf; a hidden parent with a visible leaf below it still ends up
  // checked or mixed.
  for (PageNode* child : node->children) checkVisiblePages(child, set, view);
  if (!node->children.empty()) check.state = stateOfChildren(node, set, view);
}

// A text of the browser: a byte count, then one byte a word. At most
// `limit` bytes are kept; the words of the rest are skipped.
int32_t readText(const int32_t* words, int32_t count, int32_t at, char* dest, int32_t limit) {
  // The last readable word is words[count], hence the `<=` tests. A start beyond it yields an
  // empty text and leaves `at` alone, so a chain of reads on a short record gives empty texts.
  // `dest` needs limit + 1 bytes. Example: words 2, 'A', 'B' from position 2 give "AB" and return
  // 5.
  dest[0] = '\0';
  if (at > count) return at;
  int32_t n = std::max(words[at++], 0);
  int32_t kept = 0;
  for (int32_t i = 0; i < n && at <= count; ++i, ++at) {
    if (kept < limit) dest[kept++] = static_cast<char>(words[at] & 0xFF);
  }
  dest[kept] = '\0';
  return at;
}

void appendWord32(int16_t* out, int32_t* pos, int64_t value, int32_t halves) {
  for (int32_t k = 0; k < halves; ++k) {
    // The low half goes first. 70000 in two halves becomes 4464 and 1; a negative value is
    // sign-extended, so -1 fills each half with 0xFFFF.
    out[(*pos)++] = static_cast<int16_t>((static_cast<uint64_t>(value) >> (16 * k)) & 0xFFFF);
  }
}

}  // namespace

PInt* activePresetHashParam(int32_t presetKind, Model& model) {
  if (presetKind < 0 || presetKind > 4) return nullptr;
  // The cast also gives null when the id belongs to a parameter of another type.
  return dynamic_cast<PInt*>(model.getParam(kHashIds[presetKind]));
}

void appendPageTree(const std::vector<PageNode*>& top, int16_t* out, int32_t* pos) {
  // The number of top nodes and each node's child count let the reader rebuild the nesting from
  // the flat list. One top node with two leaves takes 1 + 3 * 3 = 10 words.
  out[(*pos)++] = static_cast<int16_t>(top.size());
  for (const PageNode* node : allNodes(top)) {
    out[(*pos)++] = static_cast<int16_t>(node->id & 0xFFFF);
    out[(*pos)++] = static_cast<int16_t>((static_cast<uint32_t>(node->id) >> 16) & 0xFFFF);
    out[(*pos)++] = static_cast<int16_t>(node->children.size());
  }
}

void appendSelectionFlags(const std::vector<PageNode*>& top, int32_t set, int32_t view,
                          int16_t* out, int32_t* pos) {
  std::vector<PageNode*> nodes = allNodes(top);
  for (size_t i = 0; i < nodes.size(); i += 4) {
    uint16_t word = 0;
    for (size_t k = 0; k < 4 && i + k < nodes.size(); ++k) {
      const PageCheck& c = nodes[i + k]->checks[set][view];
      // Four bits a node: bit 0 is set when it is not counted, bit 1 when linked, bits 2 and 3
      // hold the state. A counted, linked node in state 2 gives 10; as the second node of its word
      // it adds 10 << 4 = 160.
      uint16_t bits =
          static_cast<uint16_t>((c.counted ? 0 : 1) | (c.linked ? 2 : 0) | ((c.state & 3) << 2));
      word = static_cast<uint16_t>(word | (bits << (4 * k)));
    }
    out[(*pos)++] = static_cast<int16_t>(word);
  }
}

int32_t readSelectionBits(const std::vector<PageNode*>& top, int32_t set, int32_t view,
                          const int32_t* words, int32_t count) {
  std::vector<PageNode*> nodes = allNodes(top);
  // The answer depends on the tree alone, not on how many words arrived.
  int32_t used = selectionWords(top);
  for (size_t i = 0; i < nodes.size(); ++i) {
    auto w = static_cast<int32_t>(i / 32);
    // Nodes whose word is missing from a short record become open. A parent takes its own bit
    // here; its state is not derived from its children.
    bool bit = w < count && ((static_cast<uint32_t>(words[w]) >> (i % 32)) & 1u) != 0;
    PageCheck& c = nodes[i]->checks[set][view];
    c.state = bit ? static_cast<uint16_t>(2 + c.groupFlag) : 0;
  }
  return used;
}

void initSaveSelection(const std::vector<PageNode*>& top, int32_t view) {
  for (PageNode* node : top) {
    if (node->twin != nullptr)
      node->twin->checks[1][view] = {node->twin->checks[1][view].counted,
                                     node->twin->checks[1][view].linked, 0, 2};
    // The subtrees are settled before the top node, whose state is read from them.
    for (PageNode* child : node->children) checkVisiblePages(child, 1, view);
    PageCheck& c = node->checks[1][view];
    c.groupFlag = 0;
    c.state = stateOfChildren(node, 1, view);
    // Must follow the state: a node with nothing checked below it is not linked.
    c.linked = allVisible(node, view) && c.state != 0;
    bool hasGroup = node->page != nullptr && node->page->hasGroupName;
    bool open = node->parent == nullptr && (!pageVisible(node, view) || c.state == 0);
    // In effect `counted` follows hasGroupName, except that a parentless node in state 0 is not
    // counted.
    c.counted = open ? hasGroup && c.state != 0 : hasGroup;
  }
}

// ---- PPresets ----

PPresets::PPresets(Model* model, uint32_t maskA, uint32_t maskB, int32_t id, int32_t capacity,
                   const char* initialText, PresetStoreAccess* store)
    : PDisplayText(model, maskA, maskB, id, TYPE_PRESETS, capacity, initialText, "Presets",
                   "Preset: %s"),
      store(store) {
  remoteEditable = true;
  markBits = 0;
  saved = false;
}

void PPresets::markRescanned(bool listDiffers) {
  if (listDiffers) {
    // A set flag makes the view's next record a full one. Without it, the value change below leads
    // to a short record with just the entries' load times.
    for (int32_t v = 0; v <= 10; ++v) listChanged.put(v, 1);
  }
  markValueChangedAll();
}

void PPresets::appendExtraValue(int16_t* out, int32_t* pos, int32_t) {
  if (store != nullptr && store->tree != nullptr) {
    appendPageTree(*store->tree, out, pos);
  } else {
    // A single zero reads as a tree without top nodes, the same word an empty tree gives.
    out[(*pos)++] = 0;
  }
}

void PPresets::appendExtraValue(int16_t* out, int32_t& index) { appendExtraValue(out, &index, 0); }

bool PPresets::entryMatches(int32_t index, const char* shown, PresetEntryInfo* info) {
  if (store == nullptr || store->mutex == nullptr || !store->entry || !store->count) return false;
  // The entries are never read without the store's lock; a time-out
  // counts as a list that changed.
  if (!lockWithin(*store->mutex, kStoreLockMs)) return false;
  // The index alone is not trusted, since a rescan may have renumbered the entries after the
  // browser got its list.
  bool found = index >= 0 && index < store->count();
  if (found) {
    *info = store->entry(index);
    // The extra character takes in the terminator, so a shown name that is merely the start of the
    // stored one does not match.
    found = std::strncmp(shown, presetShownName(info->builtIn, info->stored), kShownLimit + 1) == 0;
  }
  store->mutex->unlock();
  return found;
}

int32_t PPresets::runCommand(int32_t view, int32_t command, const int32_t* words, int32_t count) {
  bool editable = editableInView(view);
  // Commands without a view (negative) report in the slot of view 0.
  Results& r = results[view < 0 ? 0 : view];
  PresetEntryInfo info;
  // These 900 bytes stay off the stack and are reused by the next command on the same thread, so
  // their pointers hold valid text only during this call.
  static thread_local char shown[kShownLimit + 1], name[kNameLimit + 1], author[kNameLimit + 1],
      description[kDescriptionLimit + 1];
  const std::vector<PageNode*> none;
  const std::vector<PageNode*>& tree =
      store != nullptr && store->tree != nullptr ? *store->tree : none;
  switch (command) {
    case kLoad: {
      // A record too short to hold an index gets -1, which entryMatches refuses.
      int32_t index = count >= 2 ? words[2] : -1;
      // The selection words come first whether or not a view reads them.
      int32_t at = 3 + selectionWords(tree);
      if (view >= 0) readSelectionBits(tree, 0, view, words + 3, std::max(count - 2, 0));
      readText(words, count, at, shown, kShownLimit);
      bool ok = false;
      // The order matters: a view without edit rights never waits for the lock, and `store` is
      // dereferenced only after entryMatches has found it non-null.
      bool loaded = editable && entryMatches(index, shown, &info) && store->load;
      // The store's load resets the pages and the band states as well.
      if (loaded) ok = store->load(view, index);
      // Outcomes accumulate until the view's next state record, so a success and a later failure
      // can both be reported.
      r.loaded |= ok;
      r.loadFailed |= !ok;
      return ok;
    }
    case kUnused:
      r.saveFailed = 1;
      return 0;
    case kSaveAsNew: {
      // No index comes first here, so the texts start at word 2. Each read returns the start of
      // the next, and the selection bits follow the last text.
      int32_t at = readText(words, count, 2, name, kNameLimit);
      at = readText(words, count, at, author, kNameLimit);
      at = readText(words, count, at, description, kDescriptionLimit);
      if (view >= 0 && at <= count) readSelectionBits(tree, 1, view, words + at, count - at + 1);
      bool ok = editable && store != nullptr && store->saveNew &&
                store->saveNew(view, name, author, description);
      r.saved |= ok;
      r.saveFailed |= !ok;
      return ok;
    }
    case kClearRecent: {
      auto* button = dynamic_cast<PButton*>(model->getParam(kClearRecentPresetsId));
      // The button's own edit right decides here, not that of the preset browser.
      if (button == nullptr || !button->editableInView(view)) return 0;
      button->press(view);
      return 1;
    }
    case kEditInfo: {
      int32_t index = count >= 2 ? words[2] : -1;
      // This is the name the browser showed before the edit; it guards the index, while the texts
      // after it are the new ones.
      int32_t at = readText(words, count, 3, shown, kShownLimit);
      at = readText(words, count, at, name, kNameLimit);
      at = readText(words, count, at, author, kNameLimit);
      readText(words, count, at, description, kDescriptionLimit);
      bool ok = editable && entryMatches(index, shown, &info) && store->editInfo &&
                store->editInfo(index, name, author, description);
      // Every view's list shows the entry's new texts.
      if (ok) markRescanned(true);
      r.saved |= ok;
      r.saveFailed |= !ok;
      return ok;
    }
    case kDelete: {
      int32_t index = count >= 2 ? words[2] : -1;
      readText(words, count, 3, shown, kShownLimit);
      bool ok = editable && entryMatches(index, shown, &info) && store->remove &&
                store->remove(view, index);
      r.deleted |= ok;
      r.deleteFailed |= !ok;
      return ok;
    }
    default:
      return 0;
  }
}

int PPresets::applyRemoteValue(RemoteRequest* request, const int32_t* words, int32_t count,
                               RecordContext*) {
  // `count` is the highest index of `words` that may be read, so one is the least that holds a
  // command.
  if (count < 1) return 0;
  int32_t view = request->view;
  if (view >= kViewCount) return 0;
  return runCommand(view, words[1], words, count);
}

void PPresets::appendEntries(int32_t view, bool full, int16_t* out, int32_t* pos) {
  if (store == nullptr || store->mutex == nullptr || !store->entry || !store->count) return;
  // A record whose store cannot be locked carries no entries.
  if (!lockWithin(*store->mutex, kStoreLockMs)) return;
  int32_t n = store->count();
  for (int32_t i = 0; i < n; ++i) {
    PresetEntryInfo e = store->entry(i);
    // Short records stop after this time for each entry, in store order; the browser must already
    // have the rest from a full record.
    appendWord32(out, pos, e.lastLoaded, 2);
    if (!full) continue;
    out[(*pos)++] = e.builtIn ? 1 : 0;
    if (store->tree != nullptr) {
      std::vector<std::pair<int32_t, int32_t>> pages =
          store->pages ? store->pages(i) : decltype(pages){};
      // All entries share set 0 of the view, so the flags are written out before the next entry's
      // pages are marked.
      for (PageNode* node : *store->tree) initViewChecks(node, view, pages, 0, 2);
      appendSelectionFlags(*store->tree, 0, view, out, pos);
    }
    // The time is 64 bits wide and takes four words, against two for the load time.
    appendWord32(out, pos, e.builtIn ? 0 : e.created, 4);
    int32_t index = *pos;
    appendWordText(out, index, presetShownName(e.builtIn, e.stored), kShownLimit);
    appendWordText(out, index, e.author, kNameLimit);
    appendWordText(out, index, e.name, kNameLimit);
    appendWordText(out, index, e.description, kDescriptionLimit);
    *pos = index;
  }
  store->mutex->unlock();
}

void PPresets::appendChangedValue(RemoteRequest* request, RecordContext* context, int16_t* out,
                                  int32_t* pos) {
  int32_t view = request->view;
  if (view < 0 || view >= kViewCount) return;
  bool full;
  if (listChanged.take(view)) {
    // The full record covers a pending value change too; left in place, the flag would cause a
    // needless short record.
    valueChanged.take(view);
    full = true;
  } else if (context != nullptr && context->sendAll) {
    valueChanged.take(view);
    full = true;
  } else if (valueChanged.take(view)) {
    full = false;
  } else {
    return;
  }
  int32_t count = store != nullptr && store->count ? store->count() : 0;
  appendWord32(out, pos, count, 2);
  Results& r = results[view];
  // Bit 6 tells the browser which entry layout follows. A successful load in a full record gives 1
  // + 64 = 65.
  out[(*pos)++] =
      static_cast<int16_t>(r.loaded | r.saved << 1 | r.deleted << 2 | r.loadFailed << 3 |
                           r.saveFailed << 4 | r.deleteFailed << 5 | (full ? 1 : 0) << 6);
  // Cleared once written, so each outcome is reported one time.
  r = Results{};
  int32_t index = *pos;
  appendTexts(view, out, index);
  *pos = index;
  if (store != nullptr && store->tree != nullptr) {
    // Every state record puts the save selection back to its default, replacing what an earlier
    // save command read into set 1.
    initSaveSelection(*store->tree, view);
    appendSelectionFlags(*store->tree, 1, view, out, pos);
  }
  appendEntries(view, full, out, pos);
}

void PPresets::writeJson(RemoteRequest*, std::string& reply) {
  // Without a store the record gets an empty one; its null mutex keeps the JSON code from calling
  // the unset functions.
  static const PresetStoreAccess none;
  json.write(store != nullptr ? *store : none, reply, live, is_password != 0);
}

void PPresets::applyJson(RemoteRequest* request, const char* valueText) {
  static const PresetStoreAccess none;
  json.request(store != nullptr ? *store : none, request->view, valueText,
               editableInView(request->view));
}

}  // namespace quillon
