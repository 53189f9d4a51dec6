#pragma once
#include <cstddef>
#include <cstdint>

#include "params/services/device_services.h"

namespace quillon {

class CommonBase;
class Model;
class SCDeviceManager;
struct DeviceConfig;
struct IoConfiguration;
class IoTarget;

// The device layer of one running instance: the I/O records of its
// processing object (IoConfiguration), their targets in the instance's I/O
// record and the process's device manager. The records and the I/O record
// are looked up on every call, so the model may exist before the device
// side does; until then settings are not taken and nothing is reported.
//
// The settings model writes the records without a lock, field by field, as
// it writes the settings record; the configuration step of the device
// layer reads them on its own thread (a change is taken at its next pass).
class IoDeviceLayer final : public DeviceLayer {
 public:
  explicit IoDeviceLayer(CommonBase& owner, SCDeviceManager* manager = nullptr);

  double phaseInversionCorrection() override;
  bool heldValue(int32_t id, double& value) override;
  const char* heldText(int32_t id) override;
  bool applyValue(int32_t id, double value) override;
  bool applyText(int32_t id, const char* text) override;
  bool applyChannelOverrides(int32_t target, const int32_t* table) override;
  void applyInputRate(int32_t hz, bool fmComposite = false) override;
  void applyInput2SyncCopies(double turbo, double extraOffset) override;
  void setFfmpegPairing(bool paired) override;
  void setDiversityAdvance(float seconds) override;
  DeviceReport report(int32_t target) override;
  bool nowPlaying(int32_t input, char* out, size_t size) override;
  bool hostApiInUse(int32_t type) override;
  bool flag(IoFlag which) override;
  int32_t pluginHostRate() override;
  bool statusTexts(int32_t slot, const char* texts[3]) override;
  bool resamplerStatus(int32_t target, uint8_t* record) override;
  void restartSoundCards() override;
  int32_t deviceErrors(DeviceError* out, int32_t capacity) override;
  CommonBase* processingInstance() override { return &owner; }

 private:
  IoConfiguration* records();
  IoTarget* targetOf(int32_t record);
  SCDeviceManager& devices() const;
  // The title an input's device reports (an FFmpeg input's stream title)
  // into `out`; false without one.
  bool deviceTitle(int32_t record, char* out, size_t size);
  // The output gains follow the volume items: one volume for every
  // channel, the FM output's second channel its own when separate.
  void applyVolumes(DeviceConfig& record, int32_t index);

  CommonBase& owner;
  SCDeviceManager* manager;
  float volume[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  float secondVolume = 1.0f;
  bool separateSecond = false;
  IoConfiguration* offered = nullptr;  // the records last marked offered
};

}  // namespace quillon
