#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quillon {

// The longest line a settings file is read in: a longer one is cut and its
// rest read as the next line.
constexpr size_t kSettingsLineLimit = 32767;
// Longest path of a settings file or preset (the ".NEW" and ".bak" names
// add their suffix to it).
constexpr size_t kSettingsPathLimit = 384;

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

// Adds the settings of a text to `map` (it is not cleared first). A file is
// read whole; when it cannot be opened its ".bak" is tried. A built-in
// preset is looked up by name in `builtIns` (a name not there reads as an
// empty text and succeeds); with `presetInfoOnly` a built-in text holding
// exactly one "[Preset info]" section is cut to it. False when the path is
// empty or neither the file nor its ".bak" can be read.
bool parseSettingsText(bool builtIn, const char* path, SettingsMap& map, bool presetInfoOnly,
                       const BuiltInPresets* builtIns);
bool parseSettingsFile(const char* path, SettingsMap& map);
// Parses a text already in memory: `builtInForm` cuts lines at CR and LF
// alike; otherwise lines end at LF, trailing CR and LF bytes are dropped and
// a line longer than kSettingsLineLimit continues as the next line.
void parseSettingsBuffer(std::string_view text, bool builtInForm, SettingsMap& map);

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
// step fails.
bool safeWriteFile(const char* path, std::string_view text, mode_t mode);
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
