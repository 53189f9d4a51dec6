#pragma once
#include <cstdint>

#include "params/tree/tree_row.h"

// Registration-time reads of items registered earlier. An id that is not
// registered (yet) reads 0, so a condition over it is off.
class TreeReader {
 public:
  explicit TreeReader(const TreeFlags& flags) : f(flags) {}
  virtual ~TreeReader() = default;
  virtual double value(int32_t id) = 0;
  virtual double enabled(int32_t id) = 0;
  // The check flag a log-in check sets on a user-name or password entry.
  virtual double checkFlag(int32_t id) { (void)id; return 0; }
  // The text of a text item; "" when not registered.
  virtual const char* text(int32_t id) { (void)id; return ""; }
  // Whether view n is logged in.
  virtual double loggedIn(int32_t view) { (void)view; return 0; }
  // The value while the item is enabled, else 0.
  double effective(int32_t id) { return enabled(id) != 0 ? value(id) : 0; }

  const TreeFlags f;
};

constexpr int32_t kTreeMaxLoops = 3;
constexpr int32_t kTreeKeyLength = 8;
constexpr int32_t kTreeTextLength = 100;
constexpr int32_t kTreeNameLength = 512;

// One item as the table asks for it, with its texts printed for its family
// member: what the model needs to construct, add and set it up.
struct TreeItem {
  const TreeRow* row;
  int32_t id;
  int32_t index;                 // registration index
  int32_t loop[kTreeMaxLoops];   // values of the enclosing loops
  int32_t section;               // row of the section table, -1 the start pair
  char key[kTreeKeyLength + 1];
  char entry[2][kTreeTextLength + 1];
  char name[kTreeNameLength];
  // The initial value: from the table, a hook or the settings record.
  double initial;
  const char* initialText;  // texts; owned by whoever set it, read at once
  uint8_t hasInitial;
};

// What the interpreter hands its items to: the model, or a recorder in tests.
class TreeSink : public TreeReader {
 public:
  using TreeReader::TreeReader;
  // Construct the item's object, finish it and add it at item.index.
  virtual void addItem(const TreeItem& item) = 0;
  // One post-registration operation on the item just added; `text` is the
  // label of a special end (low, high), else null.
  virtual void applyPost(const TreeItem& item, uint8_t op, double a, double b, int32_t ref,
                         const char* text) = 0;
  // Replaces the text of the text item just added.
  virtual void setText(const TreeItem& item, const char* text) = 0;
  virtual void setWholeFileCount(int32_t count) = 0;
  virtual void loadTranslation() = 0;
};

// What the hand-written hooks read from the rest of the system. Every
// answer has a neutral default, so a model without a window, a preset store
// or an encoder still registers the whole tree.
class TreeServices {
 public:
  virtual ~TreeServices() = default;
  virtual bool hasParentWindow() { return false; }
  virtual const char* searchText(int32_t view) { (void)view; return ""; }
  virtual int32_t lastVisitedPage() { return 0; }
  // Name and hash of the active preset of an area: 0 configuration,
  // 1 repair, 2 processing, 3 transmitter, 4 microphone processor.
  virtual const char* activePresetName(int32_t area) { (void)area; return ""; }
  virtual int32_t activePresetHash(int32_t area) { (void)area; return 0; }
  virtual const char* uptimeText() { return ""; }
  // Per view: the typed user name, the typed password digest and the name
  // of the account the view is logged in with.
  virtual const char* typedUserName(int32_t view) { (void)view; return ""; }
  virtual const char* typedPasswordDigest(int32_t view) { (void)view; return ""; }
  virtual const char* loggedInName(int32_t view) { (void)view; return ""; }
  // The number of user accounts: 10 with YRK, else 1.
  virtual int32_t userAccountCount() { return 1; }
  // The process-wide switch of the vector code paths, on at start-up.
  virtual bool vectorCodeEnabled() { return true; }
  // A value the GUI holds rather than the settings record: skin colours,
  // native and web sizes.
  virtual double guiValue(int32_t id) { (void)id; return 0; }
  // The display frame rate the processing object holds.
  virtual double framerate() { return 0; }
  // Applies the thread distribution of the CPU preference to the affinity
  // settings and the settings record.
  virtual void applyCpuPreference() {}
};

// The state of one registration run, shared by all builders.
struct TreeContext {
  TreeSink& sink;
  TreeServices& services;
  int32_t index = 0;      // the running registration index
  int32_t section = -1;   // -1: the start pair "FAKE DUMMY"
  int32_t loop[kTreeMaxLoops] = {};
  int32_t depth = 0;
};

// item is null for a hook row of its own.
using TreeHookFunction = void (*)(TreeContext& ctx, TreeItem* item);
