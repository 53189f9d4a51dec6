/*
 * Compares stream records and works out the text of the ID tags. The functions keep no state and
 * write only into the caller's buffer.
 */
#include "audio_io/streaming/stream_settings.h"

#include <cstdio>
#include <cstring>

namespace quillon {

// Ports are compared by their low 16 bits, so 8000 and 73536 count as the same server.
bool sameStreamServer(const StreamSettings& a, const StreamSettings& b) {
  return a.protocol == b.protocol && std::strcmp(a.host, b.host) == 0 &&
         (a.port & 0xffff) == (b.port & 0xffff) && std::strcmp(a.mount, b.mount) == 0 &&
         a.shoutcastId == b.shoutcastId;
}

// A field added to StreamSettings has to be compared here too, or an edit to it alone would not
// reach a running device.
bool sameStreamSettings(const StreamSettings& a, const StreamSettings& b) {
  return sameStreamServer(a, b) && a.connectionKind == b.connectionKind && a.codec == b.codec &&
         a.codec2 == b.codec2 && a.mp3Bitrate == b.mp3Bitrate && a.mp3Vbr == b.mp3Vbr &&
         a.mp3MaxBitrate == b.mp3MaxBitrate && a.vorbisQuality == b.vorbisQuality &&
         a.aacType == b.aacType && a.aacBitrate == b.aacBitrate &&
         a.outputRateChoice == b.outputRateChoice && std::strcmp(a.user, b.user) == 0 &&
         std::strcmp(a.password, b.password) == 0 && a.publicFlag == b.publicFlag && a.tls == b.tls;
}

int32_t streamOutputRate(int32_t choice) {
  switch (choice) {
    case 1:
      return 32000;
    case 2:
      return 44100;
    case 3:
      return 48000;
    default:
      return 0;
  }
}

namespace {

constexpr size_t kTagFileBytes = 8192;

void copyTrimmed(const char* from, size_t length, char* out, int32_t outBytes) {
  if (outBytes <= 0) return;
  // One byte is kept for the terminator, and the cut comes before the trimming: "Moon\r\n" in a
  // large buffer ends as "Moon".
  size_t n =
      length < static_cast<size_t>(outBytes - 1) ? length : static_cast<size_t>(outBytes - 1);
  std::memcpy(out, from, n);
  while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n')) --n;
  out[n] = 0;
}

}  // namespace

void extractStreamTag(const StreamTagSetting& tag, bool useFile, const char* fileText, char* out,
                      int32_t outBytes) {
  if (useFile && tag.fromFile && fileText != nullptr && fileText[0] != 0) {
    const size_t textLength = strnlen(fileText, kTagFileBytes);
    const char* start = fileText;
    if (tag.from[0] != 0) {
      start = std::strstr(fileText, tag.from);
      if (start != nullptr) start += std::strlen(tag.from);
    }
    if (start != nullptr) {
      // The end pattern is searched for only after the start pattern. With "A=" and ";", the text
      // "A=Moon;B" gives start 2 and end 6, hence the four characters "Moon".
      const char* end = tag.upto[0] != 0 ? std::strstr(start, tag.upto) : fileText + textLength;
      if (end != nullptr) {
        copyTrimmed(start, static_cast<size_t>(end - start), out, outBytes);
        return;
      }
    }
  }
  copyTrimmed(tag.text, strnlen(tag.text, sizeof tag.text), out, outBytes);
}

void composeSong(const char* artist, const char* title, char* out, int32_t outBytes) {
  const char* separator = artist[0] != 0 && title[0] != 0 ? " - " : "";
  std::snprintf(out, static_cast<size_t>(outBytes), "%s%s%s", artist, separator, title);
}

}  // namespace quillon
