#pragma once

#include <cstdint>
#include <string>

namespace quillon {

// Text capacities of the RDS settings (characters, without the terminator).
enum : int32_t {
  kRdsScriptChars = 8192,  // PS, RadioText and PTYN texts (scripts)
  kRdsLongPsChars = 32,
  kRdsSequenceChars = 1023,
  kRdsAfBListChars = 1439,
  kRdsEonPsChars = 8,
  kRdsEonAfChars = 3072,
  kRdsAfEntries = 25,
  kRdsAfBChannels = 205,  // 87.5 .. 107.9 MHz
  kRdsEonServices = 9,
  kRdsAfBLists = 5,
};

// One other-network service of EON (groups 14A and 14B).
struct RdsEonService {
  bool enabled = false;
  int32_t psn = -1;  // programme service number of the UECP filter, -1 none
  uint16_t pi = 0;
  std::string ps;  // up to 8 characters
  int32_t pty = 0;
  bool pinOn = false;
  uint16_t pin = 0;
  bool tp = false, ta = false;
  bool linkageOn = false;
  uint16_t linkage = 0;
  bool burst14B = false;  // a TA change is announced with a burst of 14B groups
  std::string afList;     // frequencies in MHz, separated by blanks or commas
};

// Everything the RDS encoder transmits; stored (saved with the settings)
// and live (what the encoder uses, remote changes included) copies.
struct RdsSettings {
  uint16_t pi = 0xC0DE;
  std::string ps = "QUILLON";  // a script: longer texts or several lines cycle
  bool longPsEnabled = false;
  std::string longPs;  // UTF-8, up to 32 bytes
  int32_t decode = 0;  // 0 UTF-8, 1 Windows-1252, 2 raw
  bool rtEnabled = true;
  std::string rt;
  bool rtPadWithSpaces = false;  // pad to 64 instead of ending with carriage return
  int32_t pty = 0;
  bool dynamicPty = false;
  bool ptynEnabled = false;
  std::string ptyn;
  bool tp = false, ta = false;
  bool taTimeoutEnabled = false;
  float taTimeout = 300.0f;  // seconds
  bool music = true;
  bool artificialHead = false, compressed = false, stereo = true;
  bool clockTimeEnabled = true;
  int32_t slowLabelling[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // variants 0, 3, 7 used
  int32_t pin = -1;  // programme item number (day << 11 | hour << 6 | minute), -1 off
  bool groupSequenceEnabled = false;
  std::string groupSequence, extendedGroupSequence;
  int32_t afMethod = 0;  // 0 A, 2 B
  int32_t af[kRdsAfEntries] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int32_t afBTuning = -1;
  bool afBSelected[2][kRdsAfBChannels] = {};  // 0 same programme, 1 regional
  std::string afBMultiple[kRdsAfBLists][3];   // main, same, regional
  bool eonEnabled = false, eonFilterPsn = false;
  RdsEonService eon[kRdsEonServices];
  int32_t rds2LogoType = 255;
  std::string rds2LogoFile;
};

}  // namespace quillon
