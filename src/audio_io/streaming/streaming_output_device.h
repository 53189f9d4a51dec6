#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio_io/device.h"
#include "audio_io/streaming/audio_streamer.h"
#include "audio_io/streaming/stream_settings.h"
#include "runtime/threads.h"

namespace quillon {

// Sends processed audio to an Icecast or Shoutcast server: its worker takes
// one block per channel from the output rings once every channel holds a
// full one, hands the interleaved block to the streamer, and keeps the ID
// tags current, optionally from a text file a second thread re-reads.
class SCStreamingOutputDevice : public SCDevice {
 public:
  SCStreamingOutputDevice(const StreamSettings& settings, int32_t channels);
  ~SCStreamingOutputDevice() override;

  const char* name() const override;
  bool outputLive() const override { return streamOk_.load(std::memory_order_acquire); }
  // Reopens for another block size or sample rate, and for new stream settings.
  bool formatChanged() const override;
  // Takes the claiming target's stream settings when they differ.
  bool applyTargetFormat(IoTarget* target) override;
  void updateState(int32_t elapsedMs) override;
  bool open() override;
  bool start() override;
  bool stop() override;

  // The smallest block the device streams at a sample rate.
  static int32_t minimumBlock(int32_t sampleRate);

  StreamSettings settings;
  // The instance's shared settings (name, certificates, tags); the first
  // claiming target's instance when null.
  const StreamSharedSettings* shared = nullptr;
  std::atomic<bool> settingsChanged{false};
  bool connectionUsesStreamer = false;

  uint64_t blocksSent() const { return blocksSent_.load(std::memory_order_acquire); }
  const char* tag(int32_t index) const { return tags_[index]; }

 protected:
  // Whether every channel's source holds `frames` frames, and the block
  // read into `interleaved` (channel c of frame k at k x channels + c).
  // The device reads its output rings; tests give their own signal.
  virtual bool blockReady(int32_t frames);
  virtual void readBlock(float* interleaved, int32_t frames);
  // The shared settings in force for the tags.
  virtual const StreamSharedSettings* sharedSettings();

 private:
  void processBuffers();
  void readTagFile();
  void updateTags();
  bool createStreamer(int32_t rate, int32_t channels);
  bool configureStreamer();
  void takeStreamSettings(const IoTarget* target);

  std::unique_ptr<AudioStreamer> streamer_;
  QL_Thread worker_;
  QL_Thread fileReader_;
  sem_t fileSemaphore_;
  std::mutex fileLock_;  // the tag file's name and text
  std::atomic<bool> fileReaderStop_{false};
  std::atomic<bool> fileRereadRequested_{false};
  std::atomic<bool> fileTextReady_{false};
  char fileName_[128] = {};
  char fileText_[8192] = {};
  std::atomic<bool> streamOk_{false};
  std::atomic<uint64_t> blocksSent_{0};
  bool forceTagUpdate_ = false;
  int32_t startedBlock_ = 0;
  int32_t block_ = 1024;
  char sentInformation_[4][128] = {};
  char tags_[5][96] = {};
  mutable char name_[334] = {};
  float interleaved_[32768 / sizeof(float)] = {};
};

// Makes the streaming kind known to the factory.
void registerStreamingDevice();

}  // namespace quillon
