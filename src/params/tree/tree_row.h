#pragma once
#include <cstdint>

namespace quillon {

// The compiled form of the settings tree's builder tables. The generator
// writes one TreeRow per table line; the interpreter walks them.

enum class TreeOp : uint8_t { Item, Section, For, If, Else, End, Call, Hook };

// Edition and instance flags, fixed for the life of a model. Registration
// conditions are written over these and nothing else.
struct TreeFlags {
  bool yrk = false;
  bool vrn = false;
  bool lowLatency = true;
  bool standard = true;
  bool mainInstance = true;
  bool native = false;
  bool transmitterOutputs = true;
  bool sharedCondition = false;
};

// A key, entry or name: a printf pattern and the expressions of its
// arguments over the loop values; `kinds` says per argument whether it is
// printed as an int ('i') or a double ('f'). No arguments: a plain text.
struct TreeText {
  const char* format;
  const char* kinds;
  int16_t arg[2];
};

// One constructor value: a word and its number or text.
struct TreeWord {
  uint8_t word;
  double number;
  const char* text;  // null for numbers
};

// One post-registration operation; arguments are read expressions, or an
// id, list or hook number for the operations that name one.
struct TreePost {
  uint8_t op;
  int16_t arg[2];
  int32_t ref;
  const char* text;  // the label of a special end, else null
};

struct TreeRow {
  TreeOp op;
  uint8_t cls;
  int16_t cond;    // registration condition, -1 none
  int32_t id;      // items: base id
  int16_t idExpr;  // offset of a family member from the base, -1 none
  uint32_t maskA;
  uint32_t maskB;
  TreeText key;
  TreeText entry[2];
  TreeText name;
  const char* title;
  int16_t list;      // option list, -1 none
  uint8_t saved;     // keeps a value in settings files
  uint8_t ownField;  // bound to its own field of the settings record
  uint8_t secret;    // a password or key: never logged, never shown in clear
  uint8_t guarded;   // set only by the own settings file, the local window or
                     // an administrator; other loads keep it, exports omit it
  int16_t initHook;  // hook giving the initial value, -1 none
  uint8_t hasInit;   // initValue is a constant of the table
  double initValue;
  uint8_t hasDefault;  // the factory default is set right after registration
  double defaultValue;
  const TreeWord* words;
  uint8_t wordCount;
  const TreePost* post;
  uint8_t postCount;
  int32_t number;  // Section: table row; Call: builder; Hook: hook
  int32_t jump;    // For/If/Else: row after the block's end (If: its else)
  const int32_t* loopValues;
  int32_t loopCount;
  const char* where;  // table line, for messages
};

struct TreeBuilder {
  const char* name;
  int32_t first;  // rows [first, last)
  int32_t last;
};

}  // namespace quillon
