#pragma once
// Checks of the settings that name a program or a whole command line (the
// FFmpeg executable and the FFmpeg command lines). Such a command is never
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

// The first word of a command line, unquoted, into out (capacity bytes);
// false when the words do not split or the word does not fit.
bool firstCommandWord(const char* command, char* out, int capacity);
