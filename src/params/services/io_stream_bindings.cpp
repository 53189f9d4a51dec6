#include "params/services/io_stream_bindings.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio_io/io_configuration.h"
#include "params/objects/whole_number.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

constexpr int32_t kStreams = 8;
constexpr int32_t kFirstStreamRecord = 5;

enum class StreamField : uint8_t {
  Enabled,
  Route,
  Codec,
  Codec2,
  Mp3Bitrate,
  Mp3Vbr,
  Mp3Max,
  VorbisQuality,
  AacType,
  AacBitrate,
  OutputRate,
  Protocol,
  Host,
  Port,
  Mount,
  ShoutcastId,
  User,
  Password,
  Public,
  Tls,
  Volume,
};

// An item of stream 1 and the first of the row of streams 2..8 (0: stream
// 1 only).
struct StreamBinding {
  int32_t first;
  int32_t later;
  StreamField field;
};

constexpr StreamBinding kStreamBindings[] = {
    {PARAM_STREAMOUTPUT_Enabled, PARAM_STREAMOUTPUT_Enabled_0, StreamField::Enabled},
    {PARAM_STREAMOUTPUT_Via, 0, StreamField::Route},
    {PARAM_STREAMOUTPUT_CodecFormat, 0, StreamField::Codec},
    {PARAM_STREAMOUTPUT_CodecFormat2, PARAM_STREAMOUTPUT_CodecFormat2_0, StreamField::Codec2},
    {PARAM_STREAMOUTPUT_Mp3Bitrate, PARAM_STREAMOUTPUT_Mp3Bitrate_0, StreamField::Mp3Bitrate},
    {PARAM_STREAMOUTPUT_Mp3BitrateVariable, PARAM_STREAMOUTPUT_Mp3BitrateVariable_0,
     StreamField::Mp3Vbr},
    {PARAM_STREAMOUTPUT_Mp3BitrateMax, PARAM_STREAMOUTPUT_Mp3BitrateMax_0, StreamField::Mp3Max},
    {PARAM_STREAMOUTPUT_VorbisQuality, PARAM_STREAMOUTPUT_VorbisQuality_0,
     StreamField::VorbisQuality},
    {PARAM_STREAMOUTPUT_AacType, PARAM_STREAMOUTPUT_AacType_0, StreamField::AacType},
    {PARAM_STREAMOUTPUT_AacBitrate, PARAM_STREAMOUTPUT_AacBitrate_0, StreamField::AacBitrate},
    {PARAM_STREAMOUTPUT_Samplerate, PARAM_STREAMOUTPUT_Samplerate_0, StreamField::OutputRate},
    {PARAM_STREAMOUTPUT_Connection, PARAM_STREAMOUTPUT_Connection_0, StreamField::Protocol},
    {PARAM_STREAMOUTPUT_IP, PARAM_STREAMOUTPUT_IP_0, StreamField::Host},
    {PARAM_STREAMOUTPUT_PORT, PARAM_STREAMOUTPUT_PORT_0, StreamField::Port},
    {PARAM_STREAMOUTPUT_PATH, PARAM_STREAMOUTPUT_PATH_0, StreamField::Mount},
    {PARAM_STREAMOUTPUT_SCID, PARAM_STREAMOUTPUT_SCID_0, StreamField::ShoutcastId},
    {PARAM_STREAMOUTPUT_LOGIN, PARAM_STREAMOUTPUT_LOGIN_0, StreamField::User},
    {PARAM_STREAMOUTPUT_PASSWORD, PARAM_STREAMOUTPUT_PASSWORD_0, StreamField::Password},
    {PARAM_STREAMOUTPUT_PUBLIC, PARAM_STREAMOUTPUT_PUBLIC_0, StreamField::Public},
    {PARAM_STREAMOUTPUT_TRYTLS, PARAM_STREAMOUTPUT_TRYTLS_0, StreamField::Tls},
    {PARAM_STREAMOUTPUT_Volume, PARAM_STREAMOUTPUT_Volume_0, StreamField::Volume},
};

// The binding of an item and the stream (0..7) it addresses.
const StreamBinding* streamBindingOf(int32_t id, int32_t* stream) {
  for (const StreamBinding& b : kStreamBindings) {
    if (id == b.first) {
      *stream = 0;
      return &b;
    }
    if (b.later != 0 && id >= b.later && id < b.later + kStreams - 1) {
      *stream = id - b.later + 1;
      return &b;
    }
  }
  return nullptr;
}

bool isText(StreamField f) {
  return f == StreamField::Host || f == StreamField::Mount || f == StreamField::User ||
         f == StreamField::Password;
}

char* streamTextField(StreamSettings& s, StreamField f, size_t* size) {
  switch (f) {
    case StreamField::Host:
      *size = sizeof s.host;
      return s.host;
    case StreamField::Mount:
      *size = sizeof s.mount;
      return s.mount;
    case StreamField::User:
      *size = sizeof s.user;
      return s.user;
    case StreamField::Password:
      *size = sizeof s.password;
      return s.password;
    default:
      *size = 0;
      return nullptr;
  }
}

// The shared items: texts and switches of StreamSharedSettings.
struct SharedText {
  int32_t id;
  size_t offset;
  size_t size;
};
#define QL_SHARED(id, member) \
  { id, offsetof(StreamSharedSettings, member), sizeof(StreamSharedSettings::member) }
#define QL_TAG(id, tag, member)                                                   \
  {                                                                               \
    id,                                                                           \
        offsetof(StreamSharedSettings, tags) + sizeof(StreamTagSetting) * (tag) + \
            offsetof(StreamTagSetting, member),                                   \
        sizeof(StreamTagSetting::member)                                          \
  }
const SharedText kSharedTexts[] = {
    QL_SHARED(PARAM_STREAMOUTPUT_NAME, name),
    QL_SHARED(PARAM_STREAMOUTPUT_URL, url),
    QL_SHARED(PARAM_STREAMOUTPUT_GENRE, genre),
    QL_SHARED(PARAM_STREAMOUTPUT_DESCRIPTION, description),
    QL_SHARED(PARAM_STREAMOUTPUT_TLS_CA_DIR, caFolder),
    QL_SHARED(PARAM_STREAMOUTPUT_TLS_CA_FILE, caFile),
    QL_SHARED(PARAM_STREAMOUTPUT_DATAFROMFILE_FILENAME, tagFile),
    QL_TAG(PARAM_STREAMOUTPUT_SONG, kTagSong, text),
    QL_TAG(PARAM_STREAMOUTPUT_SONG_FROMFILE_FROM, kTagSong, from),
    QL_TAG(PARAM_STREAMOUTPUT_SONG_FROMFILE_UPTO, kTagSong, upto),
    QL_TAG(PARAM_STREAMOUTPUT_ARTIST, kTagArtist, text),
    QL_TAG(PARAM_STREAMOUTPUT_ARTIST_FROMFILE_FROM, kTagArtist, from),
    QL_TAG(PARAM_STREAMOUTPUT_ARTIST_FROMFILE_UPTO, kTagArtist, upto),
    QL_TAG(PARAM_STREAMOUTPUT_TITLE, kTagTitle, text),
    QL_TAG(PARAM_STREAMOUTPUT_TITLE_FROMFILE_FROM, kTagTitle, from),
    QL_TAG(PARAM_STREAMOUTPUT_TITLE_FROMFILE_UPTO, kTagTitle, upto),
    QL_TAG(PARAM_STREAMOUTPUT_ALBUM, kTagAlbum, text),
    QL_TAG(PARAM_STREAMOUTPUT_ALBUM_FROMFILE_FROM, kTagAlbum, from),
    QL_TAG(PARAM_STREAMOUTPUT_ALBUM_FROMFILE_UPTO, kTagAlbum, upto),
    QL_TAG(PARAM_STREAMOUTPUT_YEAR, kTagYear, text),
    QL_TAG(PARAM_STREAMOUTPUT_YEAR_FROMFILE_FROM, kTagYear, from),
    QL_TAG(PARAM_STREAMOUTPUT_YEAR_FROMFILE_UPTO, kTagYear, upto),
};
struct SharedSwitch {
  int32_t id;
  size_t offset;
};
#define QL_SWITCH(id, member) \
  { id, offsetof(StreamSharedSettings, member) }
#define QL_TAG_SWITCH(id, tag)                                                    \
  {                                                                               \
    id, offsetof(StreamSharedSettings, tags) + sizeof(StreamTagSetting) * (tag) + \
            offsetof(StreamTagSetting, fromFile)                                  \
  }
const SharedSwitch kSharedSwitches[] = {
    QL_SWITCH(PARAM_STREAMOUTPUT_DATAFROMFILE, dataFromFile),
    QL_SWITCH(PARAM_STREAMOUTPUT_SONG_FROMARTISTTITLE, songFromArtistTitle),
    QL_TAG_SWITCH(PARAM_STREAMOUTPUT_SONG_FROMFILE, kTagSong),
    QL_TAG_SWITCH(PARAM_STREAMOUTPUT_ARTIST_FROMFILE, kTagArtist),
    QL_TAG_SWITCH(PARAM_STREAMOUTPUT_TITLE_FROMFILE, kTagTitle),
    QL_TAG_SWITCH(PARAM_STREAMOUTPUT_ALBUM_FROMFILE, kTagAlbum),
    QL_TAG_SWITCH(PARAM_STREAMOUTPUT_YEAR_FROMFILE, kTagYear),
};
#undef QL_SHARED
#undef QL_TAG
#undef QL_SWITCH
#undef QL_TAG_SWITCH

char* sharedText(StreamSharedSettings& s, int32_t id, size_t* size) {
  for (const SharedText& t : kSharedTexts) {
    if (t.id != id) continue;
    *size = t.size;
    return reinterpret_cast<char*>(&s) + t.offset;
  }
  return nullptr;
}

uint8_t* sharedSwitch(StreamSharedSettings& s, int32_t id) {
  for (const SharedSwitch& w : kSharedSwitches) {
    if (w.id == id) return reinterpret_cast<uint8_t*>(&s) + w.offset;
  }
  return nullptr;
}

}  // namespace

int32_t streamDeviceSelection(int32_t stream) { return kSelectStreamingLast - stream; }

bool streamHeldValue(IoConfiguration& c, int32_t id, double& value) {
  if (uint8_t* on = sharedSwitch(c.streamShared, id)) {
    value = *on;
    return true;
  }
  int32_t stream = 0;
  const StreamBinding* b = streamBindingOf(id, &stream);
  if (b == nullptr || isText(b->field)) return false;
  const DeviceConfig& r = c.records[kFirstStreamRecord + stream];
  const StreamSettings& s = r.stream;
  switch (b->field) {
    case StreamField::Enabled:
      value = r.ioEnabled;
      break;
    case StreamField::Route:
      value = s.connectionKind;
      break;
    case StreamField::Codec:
      value = s.codec;
      break;
    case StreamField::Codec2:
      value = s.codec2;
      break;
    case StreamField::Mp3Bitrate:
      value = s.mp3Bitrate;
      break;
    case StreamField::Mp3Vbr:
      value = s.mp3Vbr;
      break;
    case StreamField::Mp3Max:
      value = s.mp3MaxBitrate;
      break;
    case StreamField::VorbisQuality:
      value = s.vorbisQuality;
      break;
    case StreamField::AacType:
      value = s.aacType;
      break;
    case StreamField::AacBitrate:
      value = s.aacBitrate;
      break;
    case StreamField::OutputRate:
      value = s.outputRateChoice;
      break;
    case StreamField::Protocol:
      value = s.protocol;
      break;
    case StreamField::Port:
      value = s.port;
      break;
    case StreamField::ShoutcastId:
      value = s.shoutcastId;
      break;
    case StreamField::Public:
      value = s.publicFlag;
      break;
    case StreamField::Tls:
      value = s.tls;
      break;
    case StreamField::Volume:
      value = r.deviceMap.gain[0];
      break;
    default:
      return false;
  }
  return true;
}

const char* streamHeldText(IoConfiguration& c, int32_t id) {
  size_t size = 0;
  if (char* text = sharedText(c.streamShared, id, &size)) return text;
  int32_t stream = 0;
  const StreamBinding* b = streamBindingOf(id, &stream);
  if (b == nullptr || !isText(b->field)) return nullptr;
  return streamTextField(c.records[kFirstStreamRecord + stream].stream, b->field, &size);
}

bool streamApplyValue(IoConfiguration& c, int32_t id, double value) {
  if (uint8_t* on = sharedSwitch(c.streamShared, id)) {
    *on = value != 0 ? 1 : 0;
    return true;
  }
  int32_t stream = 0;
  const StreamBinding* b = streamBindingOf(id, &stream);
  if (b == nullptr || isText(b->field)) return false;
  DeviceConfig& r = c.records[kFirstStreamRecord + stream];
  StreamSettings& s = r.stream;
  const int32_t n = whole(value);
  switch (b->field) {
    case StreamField::Enabled:
      // A stream that is on selects its own streaming device, fed by the
      // left and right processing channels.
      r.ioEnabled = value != 0 ? 1 : 0;
      r.deviceSelection.requested = r.ioEnabled ? streamDeviceSelection(stream) : kSelectNone;
      if (r.ioEnabled) {
        r.deviceMap.channel[0] = 0;
        r.deviceMap.channel[1] = 1;
      }
      break;
    case StreamField::Route:
      s.connectionKind = n;
      break;
    case StreamField::Codec:
      s.codec = n;
      break;
    case StreamField::Codec2:
      s.codec2 = n;
      break;
    case StreamField::Mp3Bitrate:
      s.mp3Bitrate = n;
      break;
    case StreamField::Mp3Vbr:
      s.mp3Vbr = value != 0 ? 1 : 0;
      break;
    case StreamField::Mp3Max:
      s.mp3MaxBitrate = n;
      break;
    case StreamField::VorbisQuality:
      s.vorbisQuality = static_cast<float>(value);
      break;
    case StreamField::AacType:
      s.aacType = n;
      break;
    case StreamField::AacBitrate:
      s.aacBitrate = n;
      break;
    case StreamField::OutputRate:
      s.outputRateChoice = n;
      break;
    case StreamField::Protocol:
      s.protocol = n;
      break;
    case StreamField::Port:
      s.port = n;
      break;
    case StreamField::ShoutcastId:
      s.shoutcastId = n;
      break;
    case StreamField::Public:
      s.publicFlag = value != 0 ? 1 : 0;
      break;
    case StreamField::Tls:
      s.tls = value != 0 ? 1 : 0;
      break;
    case StreamField::Volume:
      for (float& g : r.deviceMap.gain) g = static_cast<float>(value);
      break;
    default:
      return false;
  }
  return true;
}

bool streamApplyText(IoConfiguration& c, int32_t id, const char* text) {
  size_t size = 0;
  char* field = sharedText(c.streamShared, id, &size);
  if (field == nullptr) {
    int32_t stream = 0;
    const StreamBinding* b = streamBindingOf(id, &stream);
    if (b == nullptr || !isText(b->field)) return false;
    field = streamTextField(c.records[kFirstStreamRecord + stream].stream, b->field, &size);
  }
  std::snprintf(field, size, "%s", text != nullptr ? text : "");
  return true;
}

}  // namespace quillon
