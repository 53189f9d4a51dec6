#pragma once

#include <cstdint>

namespace quillon {

// What one stream record sends and where: the server's identity (the
// factory matches devices on it) and the encoding.
struct StreamSettings {
  int32_t protocol = 0;  // 0 Icecast over HTTP, 2 Shoutcast ICY
  char host[64] = "127.0.0.1";
  int32_t port = 8000;  // the low 16 bits are used
  char mount[256] = "/stream";
  int32_t shoutcastId = 0;     // 0: none
  int32_t connectionKind = 0;  // 0: through the built-in streamer
  // The first codec field serves routes past the built-in engine, the
  // second the built-in one: 0 MP3, 1 Ogg Vorbis, 3 AAC.
  int32_t codec = 0;
  int32_t codec2 = 0;
  int32_t mp3Bitrate = 128;  // kbit/s
  uint8_t mp3Vbr = 0;
  int32_t mp3MaxBitrate = 320;
  float vorbisQuality = 0.4f;
  int32_t aacType = 2;
  int32_t aacBitrate = 128;      // negative: VBR mode
  int32_t outputRateChoice = 0;  // 1 32000, 2 44100, 3 48000 Hz, else the device's rate
  char user[64] = "source";
  char password[64] = {};  // secret: never logged or shown
  uint8_t publicFlag = 0;
  uint8_t tls = 0;
};

// One ID tag: its typed text, or the part of the tag file between two patterns.
struct StreamTagSetting {
  char text[96] = {};
  uint8_t fromFile = 0;
  char from[33] = {};  // empty: the file's start
  char upto[33] = {};  // empty: the file's end
};

enum StreamTagIndex : int32_t { kTagSong = 0, kTagArtist, kTagTitle, kTagAlbum, kTagYear };

// The instance's settings all its streams share: TLS certificates, the
// stream's description and the ID tags.
struct StreamSharedSettings {
  char caFolder[128] = {};
  char caFile[128] = {};
  char name[64] = {};
  char url[128] = {};
  char genre[64] = {};
  char description[128] = {};
  uint8_t dataFromFile = 0;
  char tagFile[128] = {};
  uint8_t songFromArtistTitle = 0;
  StreamTagSetting tags[5];  // song, artist, title, album, year
};

bool sameStreamServer(const StreamSettings& a, const StreamSettings& b);
bool sameStreamSettings(const StreamSettings& a, const StreamSettings& b);

// The sample rate an output-rate choice asks for (0: the device's own).
int32_t streamOutputRate(int32_t choice);

// The tag a setting gives with the tag file's text (`fileText` may be
// empty): the typed text, or the part of the file between the patterns,
// at most 95 characters, line ends trimmed; a pattern not found gives the
// typed text. `useFile` is off when the data-from-file switch is.
void extractStreamTag(const StreamTagSetting& tag, bool useFile, const char* fileText, char* out,
                      int32_t outBytes);

// The song of artist and title: "artist - title", the separator only with both.
void composeSong(const char* artist, const char* title, char* out, int32_t outBytes);

}  // namespace quillon
