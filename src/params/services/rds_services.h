#pragma once

#include <cstdint>
#include <string>

namespace quillon {

struct RdsControl;
struct UecpSettings;

// The answers of the settings model's services about the RDS encoder and
// its remote inputs, by the id of the item that shows each setting: the
// stored settings of RdsControl (a change from the model writes the stored
// copy and the live encoder), what the encoder sends, and the remote
// inputs' settings and counters in UecpSettings.
class RdsServiceAnswers {
 public:
  RdsControl* rds = nullptr;
  UecpSettings* uecp = nullptr;

  bool present() const { return rds != nullptr; }
  // Stored settings; `known` (may be null) says whether the id is one.
  double stored(int32_t id, bool* known = nullptr);
  void setStored(int32_t id, double value);
  const char* storedText(int32_t id);
  void setStoredText(int32_t id, const char* text);
  // On air: OUTPUT_FM_RDS_PI as a value, PS, RadioText and clock time as texts.
  double current(int32_t id);
  const char* currentText(int32_t id);
  double uecpValue(int32_t id);
  void setUecpValue(int32_t id, double value);

 private:
  std::string text_;
};

}  // namespace quillon
