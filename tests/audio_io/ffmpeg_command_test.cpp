// Command lines of the FFmpeg device: words without a shell, the built
// commands, and what FFmpeg's standard error tells.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio_io/command_words.h"
#include "audio_io/devices/ffmpeg_device.h"
#include "audio_io/io_configuration.h"
#include "audio_io_helpers.h"

namespace quillon {
namespace {

// The words are what the splitter must return once quotes and backslashes are gone. They are
// compared as one list, so a wrong count fails as much as a wrong word.
struct SplitCase {
  const char* line;
  Words words;
};

TEST(CommandWords, SplitsLikeAShellWithoutExpanding) {
  // The quoting rules, one or two to a case. Touching pieces join into one word, so 'it''s' gives
  // its, while empty quotes still make an empty word. Single quotes keep a backslash as it stands.
  // Inside double quotes a backslash goes only before a quote, a backslash, a dollar or a
  // backtick, so \n there stays two characters. Outside quotes it makes the next character
  // literal, and before a line break both vanish. Dollar names, backticks, pipes and semicolons
  // are plain text.
  const SplitCase cases[] = {
      {"ffmpeg -i in.wav out.wav", {"ffmpeg", "-i", "in.wav", "out.wav"}},
      {"  a \t b\n\nc  ", {"a", "b", "c"}},
      {"a 'b c' d", {"a", "b c", "d"}},
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"'it''s'", {"its"}},
      {"x'$HOME'y", {"x$HOMEy"}},
      {"\"$HOME `id` ;\"", {"$HOME `id` ;"}},
      {"$HOME `id` ; rm -rf x | y > z",
       {"$HOME", "`id`", ";", "rm", "-rf", "x", "|", "y", ">", "z"}},
      {"\"a\\\"b\\\\c\\$d\\`e\\n\"", {"a\"b\\c$d`e\\n"}},
      {"'a\\\"b'", {"a\\\"b"}},
      {"a\\ b c\\'d", {"a b", "c'd"}},
      {"a \"\" b ''", {"a", "", "b", ""}},
      {"-headers \"Icy-MetaData:1\" -i x", {"-headers", "Icy-MetaData:1", "-i", "x"}},
      {"a\\\nb", {"ab"}},
      {"file:{OUT1}", {"file:{OUT1}"}},
  };
  for (const SplitCase& c : cases) {
    CommandWords words;
    EXPECT_EQ(splitCommandWords(c.line, words), SplitStatus::kOk) << c.line;
    EXPECT_EQ(words, c.words) << c.line;
  }
}

// A line that cannot be split with certainty is refused with a status of its own instead of being
// guessed at. In the second unclosed case the last quote has a backslash before it, so it belongs
// to the word and closes nothing. A line of blanks counts as empty, just as a line without
// characters does.
TEST(CommandWords, RefusesBrokenLines) {
  const std::pair<const char*, SplitStatus> cases[] = {
      {"", SplitStatus::kEmpty},
      {"   \t\n", SplitStatus::kEmpty},
      {"ffmpeg 'unclosed", SplitStatus::kUnclosedQuote},
      {"ffmpeg \"unclosed\\\"", SplitStatus::kUnclosedQuote},
      {"ffmpeg x\\", SplitStatus::kTrailingBackslash},
  };
  for (const auto& [line, status] : cases) {
    CommandWords words;
    EXPECT_EQ(splitCommandWords(line, words), status) << line;
    // Each refusal needs a text, because the device shows one to the user when its open fails on
    // such a line.
    EXPECT_STRNE(splitStatusText(status), "");
  }
}

// Joining must be the exact inverse of splitting, also for words that are empty, hold a tab or a
// line break, or consist of nothing but quotes or a backslash. The joined line itself may be
// quoted in whatever way splits back correctly, so the loop compares words and not text.
TEST(CommandWords, JoinedWordsSplitBackIntoTheSameWords) {
  const Words cases[] = {
      {"ffmpeg", "-i", "/srv/in.wav", "{OUT1}"},
      {"/opt/my ffmpeg/ffmpeg", "-i", "a$b\"c`d;e'f\\g", "", "tab\there", "line\nbreak"},
      {"x", "'", "''", "\"", "\\"},
  };
  for (const Words& words : cases) {
    CommandWords back;
    const std::string line = joinCommandWords(words);
    ASSERT_EQ(splitCommandWords(line, back), SplitStatus::kOk) << line;
    EXPECT_EQ(back, words) << line;
  }
  // Here the text does matter: words that need no quoting stay bare, and braces count as such, so
  // a marker remains readable in the joined line.
  EXPECT_EQ(joinCommandWords({"ffmpeg", "-i", "{IN1}", "out.wav"}), "ffmpeg -i {IN1} out.wav");
}

// Markers are filled in after the split, so a path with a blank or a dollar stays inside its word
// and needs no quoting. The result counts replacements, not words searched: {OUT1} stands in two
// words and gives 2. The second call for {IN1} gives 0, which is how a caller can tell that a
// marker is absent.
TEST(CommandWords, MarkersAreReplacedInsideEveryWordAndCounted) {
  CommandWords words = {"ffmpeg", "-i", "{OUT1}", "tee:{OUT1}|x", "{IN1}"};
  EXPECT_EQ(replaceInWords(words, "{OUT1}", "/run/p o$t"), 2);
  EXPECT_EQ(replaceInWords(words, "{IN1}", "/run/in"), 1);
  EXPECT_EQ(replaceInWords(words, "{IN1}", "/run/in"), 0);
  EXPECT_EQ(words, (Words{"ffmpeg", "-i", "/run/p o$t", "tee:/run/p o$t|x", "/run/in"}));
  // A value holding the marker itself is not replaced again.
  CommandWords loop = {"{OUT1}"};
  // The search has to go on behind the inserted value. Starting again at its beginning would find
  // the marker inside it each time and never end.
  EXPECT_EQ(replaceInWords(loop, "{OUT1}", "a{OUT1}b"), 1);
  EXPECT_EQ(loop, (Words{"a{OUT1}b"}));
}

TEST(CommandWords, DefaultCommandOfARecordRunsAsItIsWritten) {
  // The command line a fresh device record offers is written for a shell;
  // without one it must still give FFmpeg the same arguments.
  auto record = std::make_unique<DeviceConfig>();
  setDefaultIoConfig(*record);
  CommandWords words;
  ASSERT_EQ(splitCommandWords(record->command, words), SplitStatus::kOk);
  // Input 0 is the file whose sound goes to {OUT1}. Input 1 is the same file with its timestamps
  // moved by 7 seconds, read for its picture, and input 2 is the raw sound coming back through
  // {IN1}. FFmpeg applies options to the next file named, so the order of these words carries
  // meaning and is compared too.
  const Words expected = {"ffmpeg",
                          "-y",
                          "-re",
                          "-hide_banner",
                          "-nostats",
                          "-loglevel",
                          "debug",
                          "-icy",
                          "1",
                          "-headers",
                          "Icy-MetaData:1",
                          "-i",
                          "sample.mp4",
                          "-re",
                          "-itsoffset",
                          "7.000",
                          "-i",
                          "sample.mp4",
                          "-f",
                          "s16le",
                          "-ar",
                          "48000",
                          "-ac",
                          "2",
                          "-i",
                          "{IN1}",
                          "-map",
                          "1:v:0",
                          "-c:v",
                          "copy",
                          "-map",
                          "2:a:0",
                          "-af",
                          "aresample=async=1:first_pts=0",
                          "-c:a",
                          "aac",
                          "-b:a",
                          "192k",
                          "-max_interleave_delta",
                          "0",
                          "-muxdelay",
                          "0",
                          "-muxpreload",
                          "0",
                          "-shortest",
                          "output.mp4",
                          "-map",
                          "0:a:0",
                          "-f",
                          "s16le",
                          "-ar",
                          "48000",
                          "-ac",
                          "2",
                          "{OUT1}"};
  EXPECT_EQ(words, expected);
}

// ---------------------------------------------------------------------------
TEST(FfmpegCommand, ReadsLocalFilesAtTheirOwnPace) {
  // A drive letter's colon must not be taken for the end of a scheme, and the file scheme counts
  // in either case. A name without a scheme is local as well, including a network share written
  // with backslashes.
  const std::pair<const char*, bool> cases[] = {
      {"C:\\in.mp3", true},
      {"c:/in.mp3", true},
      {"/srv/in.wav", true},
      {"FILE:/x", true},
      {"file:relative.wav", true},
      {"in.flac", true},
      {"\\\\server\\share\\in.wav", true},
      {"http://radio.example:8000/live", false},
      {"srt://host:9000", false},
      {"rtp://239.1.1.1:5004", false},
  };
  for (const auto& [address, local] : cases) {
    EXPECT_EQ(isLocalFileAddress(address), local) << address;
    FfmpegConfig config;
    config.inputAddress = address;
    // The last two arguments are the device's input and output channels. The marker is named from
    // FFmpeg's side: what the device takes in is what FFmpeg writes, so an input-only device gets
    // {OUT1}.
    const CommandWords words = buildFfmpegCommand(config, 48000, 2, 0);
    // The two lists differ in -re alone, which makes FFmpeg read at playing speed. A file would
    // otherwise be read as fast as the disk allows, while a network stream already arrives at its
    // own pace.
    const Words expected =
        local ? Words{"ffmpeg",    "-y",      "-re", "-hide_banner", "-nostats",
                      "-loglevel", "verbose", "-i",  address,        "-map",
                      "0:a:0",     "-vn",     "-f",  "s16le",        "-ar",
                      "48000",     "-ac",     "2",   "{OUT1}"}
              : Words{"ffmpeg", "-y",    "-hide_banner", "-nostats", "-loglevel", "verbose",
                      "-i",     address, "-map",         "0:a:0",    "-vn",       "-f",
                      "s16le",  "-ar",   "48000",        "-ac",      "2",         "{OUT1}"};
    EXPECT_EQ(words, expected) << address;
  }
}

TEST(FfmpegCommand, OutputCommandCarriesCodecFormatAndBitrate) {
  struct Case {
    int32_t codec;
    int32_t kbps;
    Words tail;  // after "-c:a"
  };
  // The format follows the codec and not the file's ending: codec 2 writes mp3 although the target
  // ends in .m4a. ALAC and PCM get no bitrate even though one is set. For 10 and -1 the word error
  // stands as codec and format, names FFmpeg does not know, so it refuses the command.
  const Case cases[] = {
      {9, 192, {"alac", "-f", "mp4", "/srv/out file.m4a"}},
      {2, 128, {"libmp3lame", "-f", "mp3", "-b:a", "128k", "/srv/out file.m4a"}},
      {0, 192, {"aac", "-f", "adts", "-b:a", "192k", "/srv/out file.m4a"}},
      {6, 320, {"pcm_s16le", "-f", "wav", "/srv/out file.m4a"}},
      {10, 192, {"error", "-f", "error", "/srv/out file.m4a"}},
      {-1, 192, {"error", "-f", "error", "/srv/out file.m4a"}},
  };
  for (const Case& c : cases) {
    FfmpegConfig config;
    config.ffmpegPath = "/usr/bin/ffmpeg";
    config.outputTarget = "/srv/out file.m4a";
    config.codecIndex = c.codec;
    config.bitrateKbps = c.kbps;
    Words expected = {"/usr/bin/ffmpeg",
                      "-y",
                      "-hide_banner",
                      "-nostats",
                      "-f",
                      "s16le",
                      "-ar",
                      "44100",
                      "-ac",
                      "2",
                      "-i",
                      "{IN1}",
                      "-c:a"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    // With no input channels and two output channels FFmpeg only encodes, reading raw samples from
    // {IN1} at the rate given here.
    EXPECT_EQ(buildFfmpegCommand(config, 44100, 0, 2), expected) << c.codec;
  }
  // The device tests choose this codec by its bare number, so moving entries in the table would
  // change what they encode.
  EXPECT_STREQ(kFfmpegCodecs[6].label, "PCM/WAVE 16 bit");
}

TEST(FfmpegCommand, LinkedCommandReadsTheVideoTwiceAndMuxesTheSoundBack) {
  FfmpegConfig config;
  config.inputAddress = "/v/in.mp4";
  config.outputTarget = "/v/out.mp4";
  config.codecIndex = 0;
  config.bitrateKbps = 160;
  // Channels in both directions make one command with three inputs, laid out like a fresh record's
  // default. The picture is copied from input 1, the sound is encoded from input 2, and the
  // bitrate of 160 appears as 160k.
  const Words expected = {
      "ffmpeg",     "-y",         "-re",   "-hide_banner", "-nostats",
      "-loglevel",  "verbose",    "-i",    "/v/in.mp4",    "-re",
      "-itsoffset", "7.000",      "-i",    "/v/in.mp4",    "-f",
      "s16le",      "-ar",        "48000", "-ac",          "2",
      "-i",         "{IN1}",      "-map",  "1:v:0",        "-c:v",
      "copy",       "-map",       "2:a:0", "-af",          "aresample=async=1:first_pts=0",
      "-c:a",       "aac",        "-b:a",  "160k",         "-max_interleave_delta",
      "0",          "-muxdelay",  "0",     "-muxpreload",  "0",
      "-shortest",  "/v/out.mp4", "-map",  "0:a:0",        "-f",
      "s16le",      "-ar",        "48000", "-ac",          "2",
      "{OUT1}"};
  EXPECT_EQ(buildFfmpegCommand(config, 48000, 2, 2), expected);
  // Without channels in either direction there is nothing to run, and the empty list says so. A
  // caller must check for it before using the first word as the program.
  EXPECT_TRUE(buildFfmpegCommand(config, 48000, 0, 0).empty());
}

// ---------------------------------------------------------------------------
TEST(FfmpegOutput, FindsTitlesAndErrorLines) {
  // The error position is a byte offset into the chunk, with -1 for none.
  struct Case {
    const char* chunk;
    const char* title;  // null: none
    int32_t errorStart;
  };
  // An error line begins with the word Error and a blank, either directly or after a bracketed tag
  // closed on the same line. The last such line wins: in the case with two, the first starts at 3
  // and is 24 characters long, so with its line break the second starts at 28. A title ends at a
  // carriage return, a line feed or the end of the chunk.
  const Case cases[] = {
      {"x\nStreamTitle     : Song A - Artist\r\nmore", "Song A - Artist", -1},
      {"[icy] Metadata update for StreamTitle: News at nine\n", "News at nine", -1},
      {"StreamTitle     : no line end", "no line end", -1},
      {"Error opening input\n", nullptr, 0},
      {"ok\nError while decoding\n", nullptr, 3},
      {"ok\n[aac @ 0x55] Error decoding frame\n", nullptr, 3},
      {"ok\r[in#0/wav] Error reading\n[a] Error again\n", nullptr, 28},
      {"Stream Error in the middle\n", nullptr, -1},
      {"x[aac] Error not at a line start\n", nullptr, -1},
      {"[aac] Error\n", nullptr, -1},  // "Error" without the blank after it
      {"[a\nb] Error broken tag\n", nullptr, -1},
  };
  for (const Case& c : cases) {
    const FfmpegOutputFindings found = scanFfmpegOutput(c.chunk);
    EXPECT_EQ(found.hasTitle, c.title != nullptr) << c.chunk;
    // The title is compared only where one is expected, since comparing a string with a null
    // pointer is undefined.
    if (c.title != nullptr) {
      EXPECT_EQ(found.title, c.title) << c.chunk;
    }
    EXPECT_EQ(found.errorLineStart, c.errorStart) << c.chunk;
  }
  // A title never runs past 256 characters.
  const std::string longTitle = "StreamTitle     : " + std::string(400, 't');
  EXPECT_EQ(scanFfmpegOutput(longTitle).title.size(), 256u);
}

// The input's rate is read from FFmpeg's description of its first audio
// stream, as FFmpeg 5 and 6 write it; anything else gives none.
TEST(FfmpegOutput, FindsTheInputStreamsRate) {
  // The rate must stand on the same line as the audio stream's description, so the 48000 Hz on a
  // following line gives 0. The other numbers on that line, such as the codec tag or the bitrate,
  // must not be mistaken for it.
  const std::pair<const char*, int32_t> cases[] = {
      {"Input #0, wav, from 'a.wav':\n  Duration: 00:00:06.00, bitrate: 1536 kb/s\n"
       "  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 48000 Hz, 2 channels, s16, "
       "1536 kb/s\n",
       48000},
      {"  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp\n",
       44100},
      {"  Stream #0:0: Audio: mp3, 22050 Hz, mono, fltp, 64 kb/s\n", 22050},
      {"  Stream #0:0: Video: h264, 1920x1080, 25 fps\n", 0},
      {"  Stream #0:0: Audio: pcm_s16le, 2 channels\n  at 48000 Hz later\n", 0},
      {"size=    1280kB time=00:00:08.31 bitrate=1261.4kbits/s\n", 0},
  };
  for (const auto& [chunk, rate] : cases)
    EXPECT_EQ(scanFfmpegOutput(chunk).inputRate, rate) << chunk;
}

// The input's rate from all FFmpeg wrote so far: a description cut inside
// the stream's line gives none yet, and the outputs' streams, described
// after the mapping, are not the input's (a read that began after the
// input's line once took the output's 44100 Hz for the input's rate, and
// the file's resampling went unsaid).
TEST(FfmpegOutput, TheInputsRateIsNotAnOutputsRate) {
  const std::string input =
      "Input #0, wav, from 'a.wav':\n  Duration: 00:01:00.00, bitrate: 1536 kb/s\n"
      "  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 48000 Hz, stereo, s16\n";
  const std::string outputs =
      "Stream mapping:\n  Stream #0:0 -> #0:0 (pcm_s16le (native) -> pcm_s16le (native))\n"
      "Output #0, s16le, to 'pipe.pcm':\n  Stream #0:0: Audio: pcm_s16le, 44100 Hz, stereo\n";
  // The cut falls inside the number: the first part ends in 480 and the second begins with 00 Hz.
  // Neither 480 nor 0 may pass for a rate, and the second part must not fall back on the output's
  // 44100 either.
  const size_t cut = input.find("48000") + 3;
  const std::pair<std::string, int32_t> cases[] = {
      {input + outputs, 48000},
      {input.substr(0, cut), 0},
      {input.substr(cut) + outputs, 0},
      {outputs, 0},
  };
  // The function is given text and keeps nothing between calls, so a 0 for a cut description is
  // not final: the same text with its remainder added gives 48000.
  for (const auto& [text, rate] : cases) EXPECT_EQ(describedInputRate(text), rate) << text;
}

}  // namespace
}  // namespace quillon
