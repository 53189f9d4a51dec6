#pragma once

namespace quillon {

// Checks of the settings that name a program or a whole command line (the
// FFmpeg executable and the FFmpeg command lines), a path or a file name. Such a command is never
// handed to a shell: it is split into words (blanks separate words; '...'
// and "..." quote; a backslash takes the next character literally) and the
// first word is the program run. Each check answers null when the text is
// acceptable, else a plain-English reason.

// A program: a bare FFmpeg program name found on the search path, or an
// absolute path to one; no control characters. Empty (not configured) is
// acceptable: nothing is run.
const char* executablePathProblem(const char* path);

// A command line: words that split cleanly, no control characters, no
// shell operators outside quotes (they would reach the program as
// arguments instead of doing what a shell does), and a first word that
// passes executablePathProblem. An empty command line is acceptable.
const char* commandLineProblem(const char* command);

// A path a setting names (a folder written into, a file read): absolute,
// without control characters and without "." or ".." components, so that it
// names the same place whatever the working folder and reads as what it
// opens. Empty (not set) is acceptable.
const char* filePathProblem(const char* path);

// A serial device: a path as above, below "/dev/".
const char* devicePathProblem(const char* path);

// A bare file name handed on to another machine: no folder part, no control
// characters, not "." or "..". Empty is acceptable.
const char* fileNameProblem(const char* name);

// The first word of a command line, unquoted, into out (capacity bytes);
// false when the words do not split or the word does not fit.
bool firstCommandWord(const char* command, char* out, int capacity);

}  // namespace quillon
