/*
 * Turns a typed command line into an argument list, fills markers into the words, and writes words
 * back as one line. Markers are replaced after the split, so a value with blanks or quotes stays
 * inside its word. The joining code relies on the quoting rules the splitter reads, so a change to
 * one needs the other checked. The functions share no state.
 */
#include "audio_io/command_words.h"

namespace quillon {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A character added here must be one that splitCommandWords() takes literally outside quotes.
bool isPlainWordCharacter(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '/':
    case ':':
    case '=':
    case ',':
    case '+':
    case '@':
    case '%':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

}  // namespace

// A failure leaves the words finished so far in `words`, so the status has to be checked before
// they are used.
SplitStatus splitCommandWords(std::string_view line, CommandWords& words) {
  words.clear();
  std::string word;
  bool inWord = false;  // a word has started (it may still be empty: "")
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    const char c = line[i];
    if (isBlank(c)) {
      // inWord decides, not the length of word: '' gives an empty word, a run of blanks gives
      // none.
      if (inWord) {
        words.push_back(word);
        word.clear();
        inWord = false;
      }
      ++i;
    } else if (c == '\'') {
      const size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return SplitStatus::kUnclosedQuote;
      word.append(line.substr(i + 1, end - i - 1));
      inWord = true;
      i = end + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        const char d = line[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        // A backslash that is the last character is stored like any other, and the missing quote
        // is then reported.
        if (d == '\\' && i + 1 < n) {
          const char e = line[i + 1];
          if (e == '\\' || e == '"' || e == '$' || e == '`') {
            word.push_back(e);
            i += 2;
            continue;
          }
          if (e == '\n') {  // an escaped line break inside quotes disappears
            i += 2;
            continue;
          }
        }
        word.push_back(d);
        ++i;
      }
      if (!closed) return SplitStatus::kUnclosedQuote;
      inWord = true;
    } else if (c == '\\') {
      if (i + 1 >= n) return SplitStatus::kTrailingBackslash;
      // A joined line break leaves inWord as it was, so on its own it starts no word.
      if (line[i + 1] != '\n') {
        word.push_back(line[i + 1]);
        inWord = true;
      }
      i += 2;
    } else {
      word.push_back(c);
      inWord = true;
      ++i;
    }
  }
  if (inWord) words.push_back(word);
  return words.empty() ? SplitStatus::kEmpty : SplitStatus::kOk;
}

const char* splitStatusText(SplitStatus status) {
  switch (status) {
    case SplitStatus::kOk:
      return "";
    case SplitStatus::kEmpty:
      return "The FFmpeg command line is empty.";
    case SplitStatus::kUnclosedQuote:
      return "The FFmpeg command line has a quote that is never closed.";
    case SplitStatus::kTrailingBackslash:
      return "The FFmpeg command line ends in a backslash.";
  }
  return "";
}

int32_t replaceInWords(CommandWords& words, std::string_view marker, std::string_view value) {
  if (marker.empty()) return 0;
  int32_t count = 0;
  for (std::string& word : words) {
    size_t from = 0;
    while ((from = word.find(marker, from)) != std::string::npos) {
      word.replace(from, marker.size(), value);
      // Steps over the inserted value; a value that contains the marker would otherwise be
      // replaced again without end.
      from += value.size();
      ++count;
    }
  }
  return count;
}

std::string joinCommandWords(const CommandWords& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line.push_back(' ');
    bool plain = !word.empty();
    for (char c : word) plain = plain && isPlainWordCharacter(c);
    if (plain) {
      line += word;
      continue;
    }
    // Inside single quotes nothing is special; a single quote itself ends
    // the quoted part, is written escaped, and the quoting starts again.
    line.push_back('\'');
    for (char c : word) {
      if (c == '\'') {
        // The word it's is written as 'it'\''s'.
        line += "'\\''";
      } else {
        line.push_back(c);
      }
    }
    line.push_back('\'');
  }
  return line;
}

}  // namespace quillon
