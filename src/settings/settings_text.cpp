#include "settings/settings_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace quillon {

// ---- SettingsMap ----

const char* SettingsMap::get(std::string_view section, std::string_view key,
                             const char* fallback) const {
  const std::string* value = findKey(section, key);
  return value ? value->c_str() : fallback;
}

void SettingsMap::set(std::string_view section, std::string_view key, std::string_view value,
                      bool addIfMissing) {
  Section* s = findSection(section);
  if (s == nullptr) return;
  auto it = s->find(key);
  if (it != s->end())
    it->second.assign(value);
  else if (addIfMissing)
    s->emplace(std::string(key), std::string(value));
}

bool SettingsMap::hasSection(std::string_view section) const {
  return findSection(section) != nullptr;
}

bool SettingsMap::hasKey(std::string_view section, std::string_view key) const {
  return findKey(section, key) != nullptr;
}

SettingsMap::Section& SettingsMap::emplaceSection(std::string_view section) {
  return sections[std::string(section)];
}

const SettingsMap::Section* SettingsMap::findSection(std::string_view section) const {
  auto it = sections.find(section);
  return it == sections.end() ? nullptr : &it->second;
}

SettingsMap::Section* SettingsMap::findSection(std::string_view section) {
  auto it = sections.find(section);
  return it == sections.end() ? nullptr : &it->second;
}

const std::string* SettingsMap::findKey(std::string_view section, std::string_view key) const {
  const Section* s = findSection(section);
  if (s == nullptr) return nullptr;
  auto it = s->find(key);
  return it == s->end() ? nullptr : &it->second;
}

void SettingsMap::eraseKey(std::string_view section, std::string_view key) {
  Section* s = findSection(section);
  if (s) s->erase(std::string(key));
}

void SettingsMap::put(std::string_view section, std::string_view key, std::string_view value) {
  emplaceSection(section)[std::string(key)].assign(value);
}

// ---- built-in texts ----

int32_t BuiltInPresets::find(std::string_view name) const {
  for (int32_t i = 0; i < count; ++i)
    if (name == names[i]) return i;
  return -1;
}

std::string_view BuiltInPresets::textAt(int32_t index) const {
  if (index < 0 || index >= count) return {};
  return std::string_view(text + offsets[index], static_cast<size_t>(lengths[index]));
}

// ---- parsing ----

namespace {

// Spaces and tabs alone make no setting either.
bool blankLine(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

// Section names and keys are text: a control byte in one (below 0x20 but
// tab, or DEL) marks a damaged or foreign line. The parse still takes it
// (what the writer wrote reads back, whatever its bytes), but the count
// does not take it for a setting: random bytes make no settings file,
// whatever brackets and '=' they hold.
bool plainName(std::string_view name) {
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
  }
  return true;
}

// The count of one parse: each problem in line order, the first few kept.
// A header that opens no section is kept open until the next header so the
// lines it lost are counted to it.
struct ProblemCounter {
  SettingsProblems* out = nullptr;
  int64_t openHeader = -1;  // index in out->first of the header counting its lost lines
  bool underLostHeader = false;

  // True when the problem is one of the listed ones.
  bool add(int64_t line, SettingsProblemKind kind) {
    ++out->count;
    if (out->first.size() >= SettingsProblems::kListed) return false;
    out->first.push_back({line, kind, 0});
    return true;
  }
  void header(int64_t line, bool opensSection, SettingsProblemKind kind) {
    openHeader = -1;
    underLostHeader = !opensSection;
    if (!opensSection && add(line, kind)) openHeader = static_cast<int64_t>(out->first.size()) - 1;
  }
  void lostLine() {
    if (openHeader >= 0) ++out->first[static_cast<size_t>(openHeader)].skippedLines;
  }
};

// The state of one parse: the section key lines go to, or none after a
// broken header (and before the first one).
struct LineSink {
  LineSink(SettingsMap& target, SettingsProblems* problems) : map(target) {
    counter.out = problems;
  }

  SettingsMap& map;
  SettingsMap::Section* current = nullptr;
  ProblemCounter counter;
  int64_t lineNumber = 1;

  void line(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    if (counter.out != nullptr) count(text);
    if (!text.empty() && text.front() == '[') {
      size_t close = text.find(']', 1);
      if (close == std::string_view::npos) {
        current = nullptr;
        return;
      }
      std::string_view name = text.substr(1, close - 1);
      // A header with an empty name takes no keys, but still ends the
      // section before it.
      current = name.empty() ? nullptr : &map.emplaceSection(name);
      return;
    }
    if (current == nullptr) return;
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = text.substr(0, eq);
    // Saved files list each section's keys in order: a key after the last
    // one goes to the end without a search.
    if (current->empty() || std::prev(current->end())->first < key)
      current->emplace_hint(current->end(), key, text.substr(eq + 1));
    else
      (*current)[std::string(key)].assign(text.substr(eq + 1));
  }

  // Classifies a line as line() will take it, before it does; a header or
  // key with control bytes is counted as a problem and its lines as no
  // settings, though line() keeps them.
  void count(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
      size_t close = text.find(']', 1);
      if (close == std::string_view::npos)
        counter.header(lineNumber, false, SettingsProblemKind::HeaderWithoutBracket);
      else if (close == 1)
        counter.header(lineNumber, false, SettingsProblemKind::HeaderWithoutName);
      else
        counter.header(lineNumber, plainName(text.substr(1, close - 1)),
                       SettingsProblemKind::HeaderNotText);
      return;
    }
    if (blankLine(text)) return;
    if (counter.underLostHeader) {
      counter.lostLine();
      return;
    }
    if (text.find('\0') != std::string_view::npos)
      counter.add(lineNumber, SettingsProblemKind::NulBytes);
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
      counter.add(lineNumber, SettingsProblemKind::LineWithoutEquals);
    else if (!plainName(text.substr(0, eq)))
      counter.add(lineNumber, SettingsProblemKind::KeyNotText);
    else if (current == nullptr)
      counter.add(lineNumber, SettingsProblemKind::SettingOutsideSection);
    else
      ++counter.out->settings;
  }
};

// Built-in texts: CR and LF both end a line, runs of them are skipped.
void parseBuiltInForm(std::string_view text, LineSink& sink) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    if (end > i) sink.line(text.substr(i, end - i));
    i = end;
  }
}

// File texts: a line ends after LF or after kSettingsLineLimit bytes.
void parseFileForm(std::string_view text, LineSink& sink) {
  size_t i = 0;
  while (i < text.size()) {
    size_t limit = std::min(text.size(), i + kSettingsLineLimit);
    size_t end = i;
    while (end < limit && text[end] != '\n') ++end;
    const bool lineEnd = end < text.size() && text[end] == '\n' && end < i + kSettingsLineLimit;
    if (lineEnd) ++end;
    sink.line(text.substr(i, end - i));
    if (lineEnd) ++sink.lineNumber;
    i = end;
  }
  if (sink.counter.out != nullptr && !text.empty() && text.back() != '\n')
    sink.counter.add(sink.lineNumber, SettingsProblemKind::CutLastLine);
}

// The "[Preset info]" section of a built-in text when the text holds it
// exactly once; else the whole text.
std::string_view presetInfoPart(std::string_view text) {
  static constexpr std::string_view kHeader = "[Preset info]";
  size_t found = std::string_view::npos;
  int occurrences = 0;
  for (size_t pos = text.find(kHeader); pos != std::string_view::npos;
       pos = text.find(kHeader, pos + 1)) {
    if (pos == 0 || text[pos - 1] == '\r' || text[pos - 1] == '\n') {
      if (occurrences++ == 0) found = pos;
    }
  }
  if (occurrences != 1) return text;
  size_t end = found + kHeader.size();
  while (end < text.size()) {
    size_t lineStart = text.find_first_of("\r\n", end);
    if (lineStart == std::string_view::npos) return text.substr(found);
    while (lineStart < text.size() && (text[lineStart] == '\r' || text[lineStart] == '\n'))
      ++lineStart;
    if (lineStart < text.size() && text[lineStart] == '[')
      return text.substr(found, lineStart - found);
    end = lineStart;
  }
  return text.substr(found);
}

}  // namespace

const char* settingsProblemText(SettingsProblemKind kind) {
  switch (kind) {
    case SettingsProblemKind::HeaderWithoutBracket:
      return "header without ']'";
    case SettingsProblemKind::HeaderWithoutName:
      return "header without a name";
    case SettingsProblemKind::LineWithoutEquals:
      return "line without '='";
    case SettingsProblemKind::SettingOutsideSection:
      return "setting before the first section";
    case SettingsProblemKind::NulBytes:
      return "NUL bytes";
    case SettingsProblemKind::HeaderNotText:
      return "header with control bytes";
    case SettingsProblemKind::KeyNotText:
      return "key with control bytes";
    case SettingsProblemKind::CutLastLine:
      return "last line without a line end (the file was cut)";
  }
  return "";
}

std::string SettingsProblems::describe() const {
  std::string out;
  for (const SettingsProblem& problem : first) {
    if (!out.empty()) out += "; ";
    out += "line " + std::to_string(problem.line) + ": " + settingsProblemText(problem.kind);
    if (problem.kind == SettingsProblemKind::HeaderWithoutBracket ||
        problem.kind == SettingsProblemKind::HeaderWithoutName)
      out += ", " + std::to_string(problem.skippedLines) +
             (problem.skippedLines == 1 ? " line skipped" : " lines skipped");
  }
  return out;
}

int readSettingsBytes(const char* path, std::string& text, std::string& reason) {
  auto fail = [&](int error) {
    reason = std::strerror(error);
    return error;
  };
  // Not blocking: a FIFO or a device at the path must not hold the load.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    return fail(error);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    if (S_ISDIR(st.st_mode)) return fail(EISDIR);
    reason = "not a regular file";
    return EINVAL;
  }
  auto tooBig = [&](unsigned long long size) {
    close(fd);
    reason = "larger than the limit of " + std::to_string(kSettingsFileLimit >> 20) + " MiB (" +
             std::to_string(size) + " bytes)";
    return EFBIG;
  };
  if (static_cast<unsigned long long>(st.st_size) > kSettingsFileLimit)
    return tooBig(static_cast<unsigned long long>(st.st_size));
  text.clear();
  text.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      text.clear();
      return fail(error);
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the limit too.
    if (text.size() + static_cast<size_t>(n) > kSettingsFileLimit) {
      text.clear();
      return tooBig(static_cast<unsigned long long>(kSettingsFileLimit) + 1);
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return 0;
}

std::string saveTargetOf(const std::string& path, bool* isLink) {
  if (isLink != nullptr) *isLink = false;
  std::string at = path;
  // As many links as the kernel follows; past that (a loop) the check of
  // the save refuses the path.
  for (int32_t hop = 0; hop < 40 && !at.empty(); ++hop) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    char buffer[4096];
    const ssize_t n = readlink(at.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return at;
    std::string next(buffer, static_cast<size_t>(n));
    if (next[0] != '/') {
      const size_t slash = at.rfind('/');
      if (slash != std::string::npos) next = at.substr(0, slash + 1) + next;
    }
    if (isLink != nullptr) *isLink = true;
    at = std::move(next);
  }
  return at;
}

SettingsFileRead readSettingsFile(const char* path) {
  SettingsFileRead read;
  read.readPath = path != nullptr ? path : "";
  if (read.readPath.empty()) return read;
  int error = readSettingsBytes(path, read.text, read.reason);
  if (error == ENOENT) {
    // Only a save cut between its renames leaves the ".bak" alone: any
    // other failure of the path is reported, never hidden by a backup. A
    // link's save keeps its ".bak" beside the link's target.
    read.readPath = saveTargetOf(read.readPath, nullptr) + ".bak";
    error = readSettingsBytes(read.readPath.c_str(), read.text, read.reason);
    if (error == ENOENT) {
      read.readPath = path;
      return read;
    }
  }
  read.result = error == 0 ? SettingsReadResult::Read : SettingsReadResult::Unreadable;
  return read;
}

void parseSettingsBuffer(std::string_view text, bool builtInForm, SettingsMap& map,
                         SettingsProblems* problems) {
  LineSink sink(map, problems);
  if (builtInForm)
    parseBuiltInForm(text, sink);
  else
    parseFileForm(text, sink);
}

bool parseSettingsText(bool builtIn, const char* path, SettingsMap& map, bool presetInfoOnly,
                       const BuiltInPresets* builtIns) {
  if (path == nullptr || *path == '\0') return false;
  if (builtIn) {
    int32_t index = builtIns ? builtIns->find(path) : -1;
    if (index < 0) return true;
    std::string_view text = builtIns->textAt(index);
    if (presetInfoOnly) text = presetInfoPart(text);
    parseSettingsBuffer(text, true, map);
    return true;
  }
  SettingsFileRead read = readSettingsFile(path);
  if (read.result != SettingsReadResult::Read) return false;
  parseSettingsBuffer(read.text, false, map);
  return true;
}

bool parseSettingsFile(const char* path, SettingsMap& map) {
  return parseSettingsText(false, path, map, false, nullptr);
}

// ---- writing ----

void writeIniText(const SettingsMap& map, std::string& out) {
  out.clear();
  for (const auto& [name, keys] : map.sections) {
    out += '[';
    out += name;
    out += "]\n";
    for (const auto& [key, value] : keys) {
      out += key;
      out += '=';
      out += value;
      out += '\n';
    }
  }
}

void escapeSettingsText(std::string& text) {
  if (text.find_first_of("\\\n") == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  text.swap(out);
}

void unescapeSettingsText(std::string& text) {
  if (text.find('\\') == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
      out += text[i + 1] == 'n' ? '\n' : '\\';
      ++i;
    } else {
      out += text[i];
    }
  }
  text.swap(out);
}

// ---- safe saving ----

namespace safe_write_testing {
int (*renameFile)(const char* from, const char* to) = ::rename;
}  // namespace safe_write_testing

namespace {

bool writeAll(int fd, std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Makes the renames in the folder of `path` durable.
void syncFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool replaceableBySave(const std::string& path, std::string& reason) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    reason = path + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  reason = path + (S_ISDIR(st.st_mode) ? " is a directory" : " is not a regular file");
  return false;
}

bool safeWriteFile(const char* path, std::string_view text, mode_t mode, SaveFailure* failure,
                   std::string* linkTarget) {
  SaveFailure unused;
  SaveFailure& failed = failure != nullptr ? *failure : unused;
  auto fail = [&](const char* step, std::string reason) {
    failed.step = step;
    failed.reason = std::move(reason);
    return false;
  };
  if (path == nullptr || *path == '\0') return fail("check", "no path");
  // A link stays a link: the file it leads to is replaced, with its ".NEW"
  // and ".bak" in that file's folder, so the rename is atomic there.
  bool isLink = false;
  const std::string target = saveTargetOf(path, &isLink);
  if (linkTarget != nullptr) *linkTarget = isLink ? target : std::string();
  const std::string fresh = target + ".NEW";
  const std::string backup = target + ".bak";
  std::string reason;
  if (!replaceableBySave(target, reason) || !replaceableBySave(backup, reason))
    return fail("check", reason);
  // A file its owner made read-only is kept as it is, as a read-only
  // folder keeps it: the renames would replace it all the same.
  struct stat existing;
  if (stat(target.c_str(), &existing) == 0 && (existing.st_mode & S_IWUSR) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(existing.st_mode & 07777));
    return fail("check", target + " is read-only (mode " + mode + ")");
  }

  int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(".NEW", fresh + ": " + std::strerror(errno));
  // A ".NEW" left by an earlier run keeps its own mode through O_CREAT.
  int error = fchmod(fd, mode) == 0 ? 0 : errno;
  errno = 0;
  if (error == 0 && !writeAll(fd, text)) error = errno != 0 ? errno : EIO;
  // The new text is on the disk before any rename can make it the file:
  // a power cut after the renames must not leave an empty settings file.
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    unlink(fresh.c_str());
    return fail("write", fresh + ": " + std::strerror(error));
  }

  struct stat st;
  if (stat(target.c_str(), &st) == 0) {
    unlink(backup.c_str());
    if (safe_write_testing::renameFile(target.c_str(), backup.c_str()) != 0)
      return fail("rename", target + " to " + backup + ": " + std::strerror(errno));
  }
  if (safe_write_testing::renameFile(fresh.c_str(), target.c_str()) != 0)
    return fail("rename", fresh + " to " + target + ": " + std::strerror(errno));
  syncFolderOf(target);
  unlink(backup.c_str());
  return true;
}

bool writeNewFile(const char* path, std::string_view text, mode_t mode, std::string& reason) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  errno = 0;
  int error = writeAll(fd, text) ? 0 : (errno != 0 ? errno : EIO);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return true;
  unlink(path);
  reason = std::strerror(error);
  return false;
}

// ---- UTF-8 cuts ----

void cutUtf8(std::string& text, size_t capacity) {
  if (text.size() <= capacity) return;
  size_t cut = capacity;
  // Step back over continuation bytes to the start of the character that
  // the cut would split; a whole character before it stays.
  size_t start = cut;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  if (start < cut) {
    unsigned char lead = static_cast<unsigned char>(text[start]);
    size_t length = lead < 0x80         ? 1
                    : (lead >> 5) == 6  ? 2
                    : (lead >> 4) == 14 ? 3
                    : (lead >> 3) == 30 ? 4
                                        : 1;
    if (start + length > cut) cut = start;
  }
  text.resize(cut);
}

void copyUtf8(char* out, size_t size, std::string_view text) {
  if (size == 0) return;
  std::string copy(text.substr(0, std::min(text.size(), size)));
  cutUtf8(copy, size - 1);
  std::memcpy(out, copy.data(), copy.size());
  out[copy.size()] = '\0';
}

}  // namespace quillon
