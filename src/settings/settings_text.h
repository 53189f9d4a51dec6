#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// The longest line a settings file is read in: a longer one is cut and its
// rest read as the next line.
constexpr size_t kSettingsLineLimit = 32767;
// Longest path of a settings file or preset (the ".NEW" and ".bak" names
// add their suffix to it).
constexpr size_t kSettingsPathLimit = 384;
// The largest settings text read (some 70 whole settings files): anything
// bigger is no file this program wrote, and reading it would hold that much
// memory at every load.
constexpr size_t kSettingsFileLimit = size_t{16} << 20;

// A parsed settings text: section name to key to value, all byte strings.
// Both levels order names byte-wise (unsigned bytes, a prefix before the
// longer name), which is what std::string's own comparison does, so the
// written text is the same whatever order the map was filled in.
class SettingsMap {
 public:
  // Transparent comparison: a look-up by string_view builds no string.
  using Section = std::map<std::string, std::string, std::less<>>;
  using Sections = std::map<std::string, Section, std::less<>>;

  // The stored value, or `fallback` when the section or key is missing.
  // The result stays valid while the map is unchanged.
  const char* get(std::string_view section, std::string_view key, const char* fallback) const;
  // Replaces an existing key; adds a missing one only with `addIfMissing`.
  // A missing section is never created here.
  void set(std::string_view section, std::string_view key, std::string_view value,
           bool addIfMissing);
  bool hasSection(std::string_view section) const;
  bool hasKey(std::string_view section, std::string_view key) const;
  // The section, created when missing.
  Section& emplaceSection(std::string_view section);
  const Section* findSection(std::string_view section) const;
  Section* findSection(std::string_view section);
  const std::string* findKey(std::string_view section, std::string_view key) const;
  void eraseKey(std::string_view section, std::string_view key);
  // Sets a key, creating the section as needed.
  void put(std::string_view section, std::string_view key, std::string_view value);

  bool empty() const { return sections.empty(); }
  void clear() { sections.clear(); }

  Sections sections;
};

// The texts of the presets the program carries. Text i is
// text[offsets[i] .. offsets[i] + lengths[i]); names[i] is its file name.
struct BuiltInPresets {
  int32_t count = 0;
  const char* const* names = nullptr;
  const char* text = nullptr;
  const int32_t* offsets = nullptr;
  const int32_t* lengths = nullptr;

  // Index of an exactly matching name, -1 when there is none.
  int32_t find(std::string_view name) const;
  std::string_view textAt(int32_t index) const;
};

// What a parse of a file text skipped, so a damaged file can be told from
// a whole one. The parse itself is the same with or without the count.
enum class SettingsProblemKind : uint8_t {
  HeaderWithoutBracket,   // "[name" without ']': the lines under it are lost
  HeaderWithoutName,      // "[]": the lines under it are lost
  LineWithoutEquals,      // a non-blank line that is no header and no key
  SettingOutsideSection,  // a key line before the first header
  NulBytes,               // a line holding NUL bytes
  HeaderNotText,          // a header holding control bytes: no setting is counted under it
  KeyNotText,             // a key holding control bytes: not counted as a setting
  CutLastLine,            // the text does not end in LF: the file was cut
};
const char* settingsProblemText(SettingsProblemKind kind);

struct SettingsProblem {
  int64_t line = 0;  // from 1; a line cut at the line limit keeps its number
  SettingsProblemKind kind = SettingsProblemKind::LineWithoutEquals;
  int64_t skippedLines = 0;  // the non-blank lines a header without a section lost
};

struct SettingsProblems {
  static constexpr size_t kListed = 5;
  int64_t count = 0;                   // every problem
  int64_t settings = 0;                // key lines taken into a section
  std::vector<SettingsProblem> first;  // the first kListed, by line

  // "line 6077: header without ']', 183 lines skipped; line 6300: ...".
  std::string describe() const;
};

// The bytes of a file read whole: a regular file of at most
// kSettingsFileLimit bytes. 0 when read; otherwise the errno value of the
// failure (EISDIR or EINVAL for what is not a regular file, EFBIG over the
// limit) with `reason` in words.
int readSettingsBytes(const char* path, std::string& text, std::string& reason);

enum class SettingsReadResult : uint8_t { Read, Missing, Unreadable };

// A settings file as read from the disk: the path, or its ".bak" only when
// the path does not exist (the save was cut between its two renames).
// Missing when neither exists; Unreadable for any other failure of either.
struct SettingsFileRead {
  SettingsReadResult result = SettingsReadResult::Missing;
  std::string text;
  std::string readPath;  // the file whose bytes `text` holds, or that failed
  std::string reason;    // why it was unreadable
};
SettingsFileRead readSettingsFile(const char* path);

// Adds the settings of a text to `map` (it is not cleared first). A file is
// read whole (readSettingsFile); when it does not exist its ".bak" is tried. A built-in
// preset is looked up by name in `builtIns` (a name not there reads as an
// empty text and succeeds); with `presetInfoOnly` a built-in text holding
// exactly one "[Preset info]" section is cut to it. False when the path is
// empty or neither the file nor its ".bak" was read.
bool parseSettingsText(bool builtIn, const char* path, SettingsMap& map, bool presetInfoOnly,
                       const BuiltInPresets* builtIns);
bool parseSettingsFile(const char* path, SettingsMap& map);
// Parses a text already in memory: `builtInForm` cuts lines at CR and LF
// alike; otherwise lines end at LF, trailing CR and LF bytes are dropped and
// a line longer than kSettingsLineLimit continues as the next line. What
// the parse skips is counted into `problems` when given.
void parseSettingsBuffer(std::string_view text, bool builtInForm, SettingsMap& map,
                         SettingsProblems* problems = nullptr);

// Replaces `out` with the written form of the map: "[section]" then
// "key=value" lines, each ending in LF, in map order.
void writeIniText(const SettingsMap& map, std::string& out);

// Backslash becomes two backslashes, LF becomes backslash and "n"; every
// other byte stays, so the value keeps one line.
void escapeSettingsText(std::string& text);
// The reverse: backslash "n" is LF, two backslashes are one; any other
// backslash stays. Each pair is decoded once, so unescape(escape(x)) == x.
void unescapeSettingsText(std::string& text);

// Puts `text` under `path` so that the path (or, after a crash in between,
// its ".bak") always holds a whole text, old or new: the text goes to
// "path.NEW" (created with `mode`) and is flushed to the disk, the old file
// becomes "path.bak", the new one takes the path, the folder is flushed and
// the ".bak" removed. False, with the disk as the steps left it, when a
// step fails; `failure`, when given, then names the step and the reason.
// A path or ".bak" that exists and is not a regular file (a directory, a
// device) is refused before anything is written: renaming or removing it
// could lose what it holds; so is a path its owner may not write (mode
// 0444), which the renames would replace all the same.
struct SaveFailure {
  const char* step = "";  // "check", ".NEW", "write" or "rename"
  std::string reason;
};
// A path that is a symbolic link is followed: the file it leads to is
// written (its ".NEW" and ".bak" beside it) and the link kept; `linkTarget`,
// when given, is then that file's path, else empty.
bool safeWriteFile(const char* path, std::string_view text, mode_t mode,
                   SaveFailure* failure = nullptr, std::string* linkTarget = nullptr);
// The file a save of `path` replaces: `path`, or the end of the chain of
// symbolic links it starts (a relative link read from its own folder).
std::string saveTargetOf(const std::string& path, bool* isLink);
// Whether `path` may be renamed or removed by a save: it is absent or a
// regular file (a link to one counts as one). False with the reason.
bool replaceableBySave(const std::string& path, std::string& reason);
// Creates `path` (never over anything there) with `mode` and writes `text`
// to the disk. False with the reason; a file begun is removed.
bool writeNewFile(const char* path, std::string_view text, mode_t mode, std::string& reason);
namespace safe_write_testing {
// The rename the safe save uses; tests put a failing one in its place.
extern int (*renameFile)(const char* from, const char* to);
}  // namespace safe_write_testing

// Cuts `text` to at most `capacity` bytes without splitting a UTF-8
// character (a cut never leaves a lead byte without its continuation).
void cutUtf8(std::string& text, size_t capacity);
// Copies `text` into a buffer of `size` bytes (terminator included), cut
// as cutUtf8 does.
void copyUtf8(char* out, size_t size, std::string_view text);

}  // namespace quillon
