#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// A program's command line as the argument list it is started with. No shell
// ever sees it: a line the user typed is cut into words here and the words go
// to execvp as they are, so a file name with `$`, quotes or `;` in it is one
// literal argument and shell syntax (pipes, redirections, `$X`) has no
// meaning any more.
using CommandWords = std::vector<std::string>;

enum class SplitStatus { kOk, kEmpty, kUnclosedQuote, kTrailingBackslash };

// Cuts `line` into words the way a POSIX shell does without expanding
// anything: blanks (space, tab, line breaks) separate words; '...' keeps
// everything literally; "..." keeps everything but lets a backslash escape
// `\`, `"`, `$` and backquote (before any other character the backslash
// stays); outside quotes a backslash takes the next character literally and
// a backslash before a line break joins the lines. Quoted parts and plain
// parts next to each other form one word; "" is an empty word.
SplitStatus splitCommandWords(std::string_view line, CommandWords& words);

// The text shown for `splitCommandWords`'s failures.
const char* splitStatusText(SplitStatus status);

// Replaces every occurrence of `marker` inside every word by `value` (the
// value is never split or re-read). Returns the number of markers replaced.
int32_t replaceInWords(CommandWords& words, std::string_view marker, std::string_view value);

// One line from words that `splitCommandWords` cuts back into the same
// words: a word with anything but letters, digits and `-_./:=,+@%{}` in it
// (or an empty word) is put in single quotes. Used to show a built command
// and as the text a user can start from for a full command line.
std::string joinCommandWords(const CommandWords& words);

}  // namespace quillon
