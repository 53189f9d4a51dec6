#pragma once

#include <cstddef>
#include <cstdint>

#include "audio_io/streaming/stream_library_api.h"

namespace quillon {

// One connection to an Icecast or Shoutcast server through the run-time
// loaded server library; the subclasses encode. Used by one streaming
// device's worker; the setters run while the device opens.
class AudioStreamer {
 public:
  AudioStreamer();
  virtual ~AudioStreamer();
  AudioStreamer(const AudioStreamer&) = delete;
  AudioStreamer& operator=(const AudioStreamer&) = delete;

  // Sets the encoder up, then opens the connection.
  virtual bool start() { return openStream(); }
  virtual bool stop() { return close(); }
  // Encodes and sends interleaved float frames (full scale 1.0); on failure
  // `error` (when given) points at what went wrong.
  virtual bool stream(const float* frames, int32_t count, const char** error) = 0;

  bool setProtocol(bool icy);
  bool setHost(const char* host);
  bool setPort(int32_t port);
  bool setUser(const char* user);
  bool setPassword(const char* password);
  bool setMount(const char* mount);
  bool setPublic(bool on);
  bool isPublic() const;
  bool setTls(bool enable, const char* caFolder, const char* caFile);
  // Index 0 name, 1 description, 2 genre, 3 URL.
  bool setStreamInformation(int32_t index, const char* text);
  const char* streamInformation(int32_t index) const;
  bool setFormat(unsigned code);
  bool openStream();
  bool close();
  bool connected() const;
  const char* errorText() const;
  // Sends encoded bytes through the library's paced send, or raw.
  bool sendEncoded(const unsigned char* data, size_t bytes, const char** error);
  bool sendRaw(const unsigned char* data, size_t bytes, const char** error);
  // Sends the five tags; an emptied tag is sent once as empty.
  bool setIdTag(const char* song, const char* artist, const char* title, const char* album,
                const char* year);

  ShoutConnection* connection() const { return connection_; }

 private:
  ShoutConnection* connection_ = nullptr;
  bool lastTagSet_[5] = {};
};

// Ogg Vorbis through the sound-file library's virtual I/O: the encoded pages
// come back through the write callback and go to the server.
class SndfileAudioStreamer : public AudioStreamer {
 public:
  SndfileAudioStreamer(int32_t sampleRate, int32_t channels);
  ~SndfileAudioStreamer() override;
  bool stream(const float* frames, int32_t count, const char** error) override;
  bool stop() override;

 protected:
  bool closeEncoder();
  SndVirtualIo io_{};
  SndFile* file_ = nullptr;
  int32_t sampleRate_;
  int32_t channels_;
};

class VorbisAudioStreamer : public SndfileAudioStreamer {
 public:
  VorbisAudioStreamer(int32_t sampleRate, int32_t channels)
      : SndfileAudioStreamer(sampleRate, channels) {}
  bool start() override;
  bool setQuality(double quality);
  virtual bool openSndFileEncoder();

 private:
  double quality_ = 0.4;
};

class LameAudioStreamer : public AudioStreamer {
 public:
  LameAudioStreamer(int32_t inputRate, int32_t outputRate, int32_t channels);
  ~LameAudioStreamer() override;
  bool start() override;
  bool stop() override;
  bool stream(const float* frames, int32_t count, const char** error) override;
  bool setBitrate(int32_t kbps);
  bool setVbr(bool on);
  bool setMaxBitrate(int32_t kbps);
  // Flushes the encoder, sends the rest and closes it.
  bool finish();

 private:
  bool restartIfOpen();
  LameFlags* lame_ = nullptr;
  int32_t inputRate_;
  int32_t outputRate_;
  int32_t channels_;
  int32_t bitrate_ = 128;
  bool vbr_ = false;
  int32_t maxBitrate_ = 320;
  float left_[2048];
  float right_[2048];
  unsigned char buffer_[12320];
};

class AacAudioStreamer : public AudioStreamer {
 public:
  AacAudioStreamer(int32_t sampleRate, int32_t channels);
  ~AacAudioStreamer() override;
  bool start() override;
  bool stop() override;
  bool stream(const float* frames, int32_t count, const char** error) override;
  bool setBitrate(int32_t kbps);  // negative: VBR mode -kbps
  bool setAacType(int32_t type);
  bool finish();
  int32_t encoderRate() const { return encoderRate_; }

 private:
  bool fail(const char* text, int code);
  bool restartIfOpen();
  AacEncoder* encoder_ = nullptr;
  int32_t inputRate_;
  int32_t encoderRate_;
  int32_t channels_;
  int32_t bitrate_ = 128;
  int32_t aacType_ = 2;
  bool started_ = false;
  unsigned char buffer_[4096];
  int32_t input_[8192];
};

// The rate the AAC encoder runs at for an input rate.
int32_t aacEncoderRate(int32_t inputRate);
// The last AAC error ("%s. Error code 0x%X").
const char* aacErrorText();

}  // namespace quillon
