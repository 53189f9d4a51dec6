#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "fm/rds/rds_encoder.h"
#include "fm/rds/rds_modulator.h"
#include "fm/rds/rds_settings.h"

namespace quillon {

// The instance's RDS controller: the stored settings (what the settings
// files save) and the live encoder. Every setter takes `remote`: false
// writes the stored copy and the live encoder, true (UECP, ASCII) the live
// encoder only, so remote changes are never saved.
struct RdsControl {
  RdsControl();
  ~RdsControl();
  RdsControl(const RdsControl&) = delete;
  RdsControl& operator=(const RdsControl&) = delete;

  RdsEncoder* encoder = nullptr;  // the live encoder (owned)
  std::atomic<int32_t> updateCounter{0};
  std::atomic<int32_t> externalSync{0};  // 1 for a chunk RdsSync::process ran on
  uint8_t options[2] = {0, 0};           // [1]: codec link (RDS quadrature)
  RdsModulator modulator;

  // Stored settings into the live encoder; starts its builder thread.
  void init();
  // Live settings back to the stored ones (remote changes dropped).
  void revertLive();
  RdsSettings stored() const;

  // Scalar settings: get returns the stored copy.
#define QL_RDS_SCALAR(Name, Type, field) \
  Type get##Name() const;                \
  void set##Name(Type value, bool remote = false);
  QL_RDS_SCALAR(Pi, int32_t, pi)
  QL_RDS_SCALAR(LongPsEnabled, bool, longPsEnabled)
  QL_RDS_SCALAR(DecodeWindows1252, int32_t, decode)
  QL_RDS_SCALAR(RtEnabled, bool, rtEnabled)
  QL_RDS_SCALAR(RtPadWithSpaces, bool, rtPadWithSpaces)
  QL_RDS_SCALAR(Pty, int32_t, pty)
  QL_RDS_SCALAR(DiDynamicPty, bool, dynamicPty)
  QL_RDS_SCALAR(PtynEnabled, bool, ptynEnabled)
  QL_RDS_SCALAR(Tp, bool, tp)
  QL_RDS_SCALAR(Ta, bool, ta)
  QL_RDS_SCALAR(TaTimeoutEnabled, bool, taTimeoutEnabled)
  QL_RDS_SCALAR(TaTimeout, float, taTimeout)
  QL_RDS_SCALAR(Music, bool, music)
  QL_RDS_SCALAR(DiArtificialHead, bool, artificialHead)
  QL_RDS_SCALAR(DiCompressed, bool, compressed)
  QL_RDS_SCALAR(ClockTimeEnabled, bool, clockTimeEnabled)
  QL_RDS_SCALAR(GroupSequenceEnabled, bool, groupSequenceEnabled)
  QL_RDS_SCALAR(AfMethod, int32_t, afMethod)
  QL_RDS_SCALAR(AfBTuningFrequency, int32_t, afBTuning)
  QL_RDS_SCALAR(EonEnabled, bool, eonEnabled)
  QL_RDS_SCALAR(EonFilterPsn, bool, eonFilterPsn)
  QL_RDS_SCALAR(Pin, int32_t, pin)
#undef QL_RDS_SCALAR

  // Texts: copy bounds the caller's buffer (`size` bytes, terminated).
  void setPs(const char* text, bool remote = false);
  void setRt(const char* text, bool remote = false);
  void setPtyn(const char* text, bool remote = false);
  void setLongPs(const char* text, bool remote = false);
  void setGroupSequence(const char* text, bool remote = false);
  void setExtendedGroupSequence(const char* text, bool remote = false);
  int32_t copyPs(char* out, int32_t size) const;                     // 8,192 + 1
  int32_t copyRt(char* out, int32_t size) const;                     // 8,192 + 1
  int32_t copyPtyn(char* out, int32_t size) const;                   // 8,192 + 1
  int32_t copyLongPs(char* out, int32_t size) const;                 // 32 + 1
  int32_t copyGroupSequence(char* out, int32_t size) const;          // 1,023 + 1
  int32_t copyExtendedGroupSequence(char* out, int32_t size) const;  // 1,023 + 1

  // AF method A entries 0..24 (channel 1..204, -1 none; 0 beyond 24).
  int32_t getAf(int32_t i) const;
  void setAf(int32_t i, int32_t value, bool remote = false);
  bool getAfBSelected(int32_t list, int32_t index) const;
  void setAfBSelected(int32_t list, int32_t index, bool value, bool remote = false);
  // Multiple lists 0..4, part 0 main, 1 same, 2 regional (1,439 + 1).
  int32_t copyAfBMultipleList(int32_t list, int32_t part, char* out, int32_t size) const;
  void setAfBMultipleList(int32_t list, int32_t part, const char* text, bool remote = false);
  // Slow labelling code of variant 0 (ECC), 3 (language) or 7 (EWS); -1 off.
  void setSlowLabellingCode(int32_t variant, int32_t value, bool remote = false);
  int32_t getSlowLabellingCode(int32_t variant) const;

  // EON services 0..8.
  bool getEonServiceEnabled(int32_t n) const;
  int32_t getEonPsn(int32_t n) const;
  int32_t getEonPi(int32_t n) const;
  int32_t getEonPty(int32_t n) const;
  bool getEonPinOn(int32_t n) const;
  int32_t getEonPin(int32_t n) const;
  bool getEonTp(int32_t n) const;
  bool getEonTa(int32_t n) const;
  bool getEonLinkageOn(int32_t n) const;
  int32_t getEonLinkage(int32_t n) const;
  bool getEon14BBurst(int32_t n) const;
  int32_t copyEonPs(int32_t n, char* out, int32_t size) const;      // 8 + 1
  int32_t copyEonAfList(int32_t n, char* out, int32_t size) const;  // 3,072 + 1
  void setEonService(int32_t n, const RdsEonService& service, bool remote = false);

  // Live readers.
  int32_t getStatusWord() const;  // the PI on air
  bool getCurrentPs(char* out, int32_t* length, bool* changed);
  bool getCurrentRt(char* out, int32_t* length, bool* changed);
  bool getLatestClockTime(char* out, int32_t* length, bool* changed);
  bool isSendingTa() const;
  uint64_t getGroupCount(int32_t type, int32_t version) const;
  uint8_t getCodecLink() const { return options[1]; }
  void setCodecLink(uint8_t effective, uint8_t requested);
  // RDS2 logo: type 255 none (the streams carry random bits).
  void setRds2Status(int32_t type, const char* file);
  std::string rds2StatusText() const;

 private:
  template <class F>
  void change(bool remote, F f);

  mutable std::mutex lock_;
  RdsSettings stored_;
  std::string rds2Status_;
  uint8_t requestedCodecLink_ = 0;
};

}  // namespace quillon
