/*
 * Translates item ids into reads and writes of the RDS encoder's settings and of its remote
 * inputs' settings. Single ids are matched one by one; in a run of consecutive ids the offset from
 * the first is the index, and eonItem splits an EON id into field and service. Each getter has a
 * setter with the same branches, so an item added to one needs its counterpart in the other. While
 * the pointer a method works on is null, reads give 0 or an empty text and writes do nothing. The
 * two text getters share one string, so a returned pointer holds only until the next text read.
 */
#include "params/services/rds_services.h"

#include <vector>

#include "fm/rds/rds_control.h"
#include "fm/rds/uecp_settings.h"
#include "params/tree/param_ids.h"

namespace quillon {

namespace {

// These sizes bound the id runs tested below: an id belongs to a run when it is at least the first
// id and less than first + size, so the index passed on lies in 0..size-1.
constexpr int32_t kAfEntries = kRdsAfEntries;
constexpr int32_t kAfBChannels = kRdsAfBChannels;
constexpr int32_t kAfBLists = kRdsAfBLists;
constexpr int32_t kEonServices = kRdsEonServices;

// The first item of each per-service EON setting (service n at + n).
enum EonField { kOn, kPsn, kPi, kPs, kPty, kPinOn, kPin, kTp, kTa, kLinkOn, kLink, kAf, kBurst };
// Indexed by EonField, so the order must be that of the enum; two swapped entries would send one
// setting's ids to the other's getter and setter.
constexpr int32_t kEonFirst[] = {
    PARAM_UECP_EonOn_S000,      PARAM_UECP_EonPsnSelection_S000, PARAM_UECP_EonPsnPi_S000,
    PARAM_UECP_EonPsnPs_S000,   PARAM_UECP_EonPsnPty_S000,       PARAM_PSN_SendPIN_S000,
    PARAM_UECP_EonPsnPin_S000,  PARAM_UECP_EonPsnTp_S000,        PARAM_UECP_EonPsnTa_S000,
    PARAM_PSN_SendLinkage_S000, PARAM_UECP_EonPsnLink_S000,      PARAM_UECP_EonPsnAf_S000,
    PARAM_PSN_SendBurst14B_S000};

// Finds the run that holds the id: PARAM_UECP_EonPsnPi_S000 + 1 gives field 2 (kPi) and service 1.
// On false neither output is written, which is why callers start both at 0.
bool eonItem(int32_t id, int32_t* field, int32_t* service) {
  // 13 is the number of entries in EonField and kEonFirst; a field added to them is not found
  // until this bound grows too.
  for (int32_t f = 0; f < 13; ++f) {
    if (id >= kEonFirst[f] && id < kEonFirst[f] + kEonServices) {
      *field = f;
      *service = id - kEonFirst[f];
      return true;
    }
  }
  return false;
}

// Items of the four remote inputs, input by input.
constexpr int32_t kEnable[4] = {PARAM_UECP_Enable, PARAM_UECP_Enable_1, PARAM_UECP_Enable_1 + 1,
                                PARAM_UECP_Enable_1 + 2};
// Input 0 has an id of its own, while inputs 1 to 3 count up from the _1 id; the table hides that
// split, so a position in it is the input number.
constexpr int32_t kMode[4] = {PARAM_UECP_Mode, PARAM_UECP_Mode_1, PARAM_UECP_Mode_1 + 1,
                              PARAM_UECP_Mode_1 + 2};
constexpr int32_t kTransport[4] = {PARAM_UECP_TCPUDP, PARAM_UECP_TCPUDP_1, PARAM_UECP_TCPUDP_1 + 1,
                                   PARAM_UECP_TCPUDP_1 + 2};
constexpr int32_t kPort[4] = {PARAM_UECP_Port, PARAM_UECP_Port_1, PARAM_UECP_Port_1 + 1,
                              PARAM_UECP_Port_1 + 2};
// Here the four ids are named singly, so nothing depends on their being consecutive.
constexpr int32_t kSiteFilter[4] = {PARAM_UECP_SFilter0, PARAM_UECP_SFilter1, PARAM_UECP_SFilter2,
                                    PARAM_UECP_SFilter3};
constexpr int32_t kSite[4] = {PARAM_UECP_SiteAddress, PARAM_UECP_SiteAddress1,
                              PARAM_UECP_SiteAddress2, PARAM_UECP_SiteAddress3};
constexpr int32_t kEncoderFilter[4] = {PARAM_UECP_EFilter0, PARAM_UECP_EFilter1,
                                       PARAM_UECP_EFilter2, PARAM_UECP_EFilter3};
constexpr int32_t kEncoder[4] = {PARAM_UECP_EncoderAddress, PARAM_UECP_EncoderAddress1,
                                 PARAM_UECP_EncoderAddress2, PARAM_UECP_EncoderAddress3};

// Gives the position, which is the input number, or -1 for no match. Callers must test for >= 0,
// as 0 is a valid input.
int32_t indexIn(const int32_t (&ids)[4], int32_t id) {
  for (int32_t k = 0; k < 4; ++k)
    if (ids[k] == id) return k;
  return -1;
}

}  // namespace

double RdsServiceAnswers::stored(int32_t id, bool* known) {
  // Set first so that each return of a setting below reports a hit; only a null encoder and the
  // end of the method take it back. A caller that passes null for known cannot tell a setting of 0
  // from an unknown id.
  if (known) *known = true;
  if (!rds) {
    if (known) *known = false;
    return 0;
  }
  RdsControl& r = *rds;
  switch (id) {
    case PARAM_FM_RDS_PI:
      return r.getPi();
    case PARAM_FM_RDS_LongPSEnabled:
      return r.getLongPsEnabled();
    case PARAM_FM_RDS_DecodeLatin:
      return r.getDecodeWindows1252();
    case PARAM_FM_RDS_RadioTextEnabled:
      return r.getRtEnabled();
    case PARAM_FM_RDS_0X0D:
      return r.getRtPadWithSpaces();
    case PARAM_FM_RDS_PTY:
      return r.getPty();
    case PARAM_FM_RDS_DynamicPTY:
      return r.getDiDynamicPty();
    case PARAM_FM_RDS_PTYNEnabled:
      return r.getPtynEnabled();
    case PARAM_FM_RDS_TP:
      return r.getTp();
    case PARAM_FM_RDS_TA:
      return r.getTa();
    case PARAM_FM_RDS_TA_TIMEOUT_ON:
      return r.getTaTimeoutEnabled();
    case PARAM_FM_RDS_TA_TIMEOUT_VALUE:
      return r.getTaTimeout();
    case PARAM_FM_RDS_Music:
      return r.getMusic();
    case PARAM_FM_RDS_ArtificialHead:
      return r.getDiArtificialHead();
    case PARAM_FM_RDS_Compressed:
      return r.getDiCompressed();
    case PARAM_FM_RDS_ClockTimeEnabled:
      return r.getClockTimeEnabled();
    case PARAM_FM_RDS_GS_ON:
      return r.getGroupSequenceEnabled();
    case PARAM_FM_RDS_AFAB:
      return r.getAfMethod();
    case PARAM_FM_RDS_AFB_TUNINGFREQ:
      return r.getAfBTuningFrequency();
    case PARAM_UECP_EonPsnSelection_on:
      return r.getEonEnabled();
    case PARAM_UECP_EonFilterOnPSN:
      return r.getEonFilterPsn();
    default:
      break;
  }
  // The run starts at AltFreq1 but the index at 0, so PARAM_FM_RDS_AltFreq1 + 4 reads entry 4.
  if (id >= PARAM_FM_RDS_AltFreq1 && id < PARAM_FM_RDS_AltFreq1 + kAfEntries)
    return r.getAf(id - PARAM_FM_RDS_AltFreq1);
  // The first argument picks the table, 0 for the SAME run and 1 for the LOCAL run, and setStored
  // must use the same numbers. The text lists count differently: there SAME is 1.
  if (id >= PARAM_RDS_AFB_SAME_875 && id < PARAM_RDS_AFB_SAME_875 + kAfBChannels)
    return r.getAfBSelected(0, id - PARAM_RDS_AFB_SAME_875);
  if (id >= PARAM_RDS_AFB_LOCAL_875 && id < PARAM_RDS_AFB_LOCAL_875 + kAfBChannels)
    return r.getAfBSelected(1, id - PARAM_RDS_AFB_LOCAL_875);
  int32_t field = 0, n = 0;
  if (eonItem(id, &field, &n)) {
    switch (field) {
      case kOn:
        return r.getEonServiceEnabled(n);
      case kPsn:
        return r.getEonPsn(n);
      case kPi:
        return r.getEonPi(n);
      case kPty:
        return r.getEonPty(n);
      case kPinOn:
        return r.getEonPinOn(n);
      case kPin:
        return r.getEonPin(n);
      case kTp:
        return r.getEonTp(n);
      case kTa:
        return r.getEonTa(n);
      case kLinkOn:
        return r.getEonLinkageOn(n);
      case kLink:
        return r.getEonLinkage(n);
      case kBurst:
        return r.getEon14BBurst(n);
      // kPs and kAf are texts, so here they end as unknown ids; storedText answers them.
      default:
        break;
    }
  }
  if (known) *known = false;
  return 0;
}

void RdsServiceAnswers::setStored(int32_t id, double v) {
  if (!rds) return;
  RdsControl& r = *rds;
  // Flags test the double itself, while numbers lose their fraction: 0.5 switches a flag on but is
  // stored as 0 by a numeric setting.
  const bool on = v != 0;
  const auto i = static_cast<int32_t>(v);
  switch (id) {
    case PARAM_FM_RDS_PI:
      return r.setPi(i);
    case PARAM_FM_RDS_LongPSEnabled:
      return r.setLongPsEnabled(on);
    case PARAM_FM_RDS_DecodeLatin:
      // Takes the number rather than the flag, so a value of 2 arrives as 2 and not as 1.
      return r.setDecodeWindows1252(i);
    case PARAM_FM_RDS_RadioTextEnabled:
      return r.setRtEnabled(on);
    case PARAM_FM_RDS_0X0D:
      return r.setRtPadWithSpaces(on);
    case PARAM_FM_RDS_PTY:
      return r.setPty(i);
    case PARAM_FM_RDS_DynamicPTY:
      return r.setDiDynamicPty(on);
    case PARAM_FM_RDS_PTYNEnabled:
      return r.setPtynEnabled(on);
    case PARAM_FM_RDS_TP:
      return r.setTp(on);
    case PARAM_FM_RDS_TA:
      return r.setTa(on);
    case PARAM_FM_RDS_TA_TIMEOUT_ON:
      return r.setTaTimeoutEnabled(on);
    case PARAM_FM_RDS_TA_TIMEOUT_VALUE:
      // Uses v and not i, so that a fraction survives: 2.5 stays 2.5.
      return r.setTaTimeout(static_cast<float>(v));
    case PARAM_FM_RDS_Music:
      return r.setMusic(on);
    case PARAM_FM_RDS_ArtificialHead:
      return r.setDiArtificialHead(on);
    case PARAM_FM_RDS_Compressed:
      return r.setDiCompressed(on);
    case PARAM_FM_RDS_ClockTimeEnabled:
      return r.setClockTimeEnabled(on);
    case PARAM_FM_RDS_GS_ON:
      return r.setGroupSequenceEnabled(on);
    case PARAM_FM_RDS_AFAB:
      return r.setAfMethod(i);
    case PARAM_FM_RDS_AFB_TUNINGFREQ:
      return r.setAfBTuningFrequency(i);
    case PARAM_UECP_EonPsnSelection_on:
      return r.setEonEnabled(on);
    case PARAM_UECP_EonFilterOnPSN:
      return r.setEonFilterPsn(on);
    default:
      break;
  }
  if (id >= PARAM_FM_RDS_AltFreq1 && id < PARAM_FM_RDS_AltFreq1 + kAfEntries)
    return r.setAf(id - PARAM_FM_RDS_AltFreq1, i);
  if (id >= PARAM_RDS_AFB_SAME_875 && id < PARAM_RDS_AFB_SAME_875 + kAfBChannels)
    return r.setAfBSelected(0, id - PARAM_RDS_AFB_SAME_875, on);
  if (id >= PARAM_RDS_AFB_LOCAL_875 && id < PARAM_RDS_AFB_LOCAL_875 + kAfBChannels)
    return r.setAfBSelected(1, id - PARAM_RDS_AFB_LOCAL_875, on);
  int32_t field = 0, n = 0;
  if (!eonItem(id, &field, &n)) return;
  // The encoder takes an EON service as a whole record, so this copies the stored one, changes a
  // single field and hands it back; the other fields keep their values.
  RdsEonService e = r.stored().eon[n];
  switch (field) {
    case kOn:
      e.enabled = on;
      break;
    case kPsn:
      e.psn = i;
      break;
    case kPi:
      // The cast keeps the low 16 bits: 65537 becomes 1 and -1 becomes 65535. The pin and linkage
      // fields behave alike.
      e.pi = static_cast<uint16_t>(i);
      break;
    case kPty:
      // Keeps five bits, so the type stays in 0..31; 33 would be stored as 1.
      e.pty = i & 31;
      break;
    case kPinOn:
      e.pinOn = on;
      break;
    case kPin:
      e.pin = static_cast<uint16_t>(i);
      break;
    case kTp:
      e.tp = on;
      break;
    case kTa:
      e.ta = on;
      break;
    case kLinkOn:
      e.linkageOn = on;
      break;
    case kLink:
      e.linkage = static_cast<uint16_t>(i);
      break;
    case kBurst:
      e.burst14B = on;
      break;
    // The text fields leave before setEonService, so a number sent to a text item changes nothing.
    default:
      return;
  }
  r.setEonService(n, e);
}

const char* RdsServiceAnswers::storedText(int32_t id) {
  if (!rds) return "";
  RdsControl& r = *rds;
  // Zero-filled, so an id that no branch below takes gives an empty text. The extra element leaves
  // room for the terminating zero after a text of kRdsScriptChars characters.
  std::vector<char> buffer(kRdsScriptChars + 1, 0);
  const int32_t size = static_cast<int32_t>(buffer.size());
  char* b = buffer.data();
  const int32_t main = NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_MAIN_0;
  const int32_t same = NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_SAME_0;
  const int32_t regional = NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_REGIONAL_0;
  int32_t field = 0, n = 0;
  if (id == NOSAVEPARAM_RdsPS) {
    r.copyPs(b, size);
  } else if (id == NOSAVEPARAM_RdsRadioText) {
    r.copyRt(b, size);
  } else if (id == NOSAVEPARAM_RdsPtynText) {
    r.copyPtyn(b, size);
  } else if (id == PARAM_RdsLongPS) {
    r.copyLongPs(b, size);
  } else if (id == PARAM_FM_RDS_GS) {
    r.copyGroupSequence(b, size);
  } else if (id == PARAM_FM_RDS_EXGS) {
    r.copyExtendedGroupSequence(b, size);
  } else if (id >= main && id < main + kAfBLists) {
    // The second argument names the list kind: 0 main, 1 same, 2 regional. setStoredText passes
    // the same numbers, so a text is read back from where it was written.
    r.copyAfBMultipleList(id - main, 0, b, size);
  } else if (id >= same && id < same + kAfBLists) {
    r.copyAfBMultipleList(id - same, 1, b, size);
  } else if (id >= regional && id < regional + kAfBLists) {
    r.copyAfBMultipleList(id - regional, 2, b, size);
  } else if (eonItem(id, &field, &n) && field == kPs) {
    r.copyEonPs(n, b, size);
  } else if (eonItem(id, &field, &n) && field == kAf) {
    r.copyEonAfList(n, b, size);
  }
  // Copies up to the first zero into the member, because the buffer dies with this call and the
  // caller receives a bare pointer.
  text_ = b;
  return text_.c_str();
}

void RdsServiceAnswers::setStoredText(int32_t id, const char* text) {
  if (!rds) return;
  RdsControl& r = *rds;
  const int32_t main = NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_MAIN_0;
  const int32_t same = NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_SAME_0;
  const int32_t regional = NOSAVEPARAM_Rds_AFBMULTIPLE_STRING_REGIONAL_0;
  int32_t field = 0, n = 0;
  if (id == NOSAVEPARAM_RdsPS) {
    r.setPs(text);
  } else if (id == NOSAVEPARAM_RdsRadioText) {
    r.setRt(text);
  } else if (id == NOSAVEPARAM_RdsPtynText) {
    r.setPtyn(text);
  } else if (id == PARAM_RdsLongPS) {
    r.setLongPs(text);
  } else if (id == PARAM_FM_RDS_GS) {
    r.setGroupSequence(text);
  } else if (id == PARAM_FM_RDS_EXGS) {
    r.setExtendedGroupSequence(text);
  } else if (id >= main && id < main + kAfBLists) {
    r.setAfBMultipleList(id - main, 0, text);
  } else if (id >= same && id < same + kAfBLists) {
    r.setAfBMultipleList(id - same, 1, text);
  } else if (id >= regional && id < regional + kAfBLists) {
    r.setAfBMultipleList(id - regional, 2, text);
  } else if (eonItem(id, &field, &n) && (field == kPs || field == kAf)) {
    // Same copy, change and write back as in setStored, here for the two text fields. A null text
    // is stored as an empty one; the branches above pass the pointer on as it came.
    RdsEonService e = r.stored().eon[n];
    (field == kPs ? e.ps : e.afList) = text ? text : "";
    r.setEonService(n, e);
  }
}

double RdsServiceAnswers::current(int32_t id) {
  // The status word is the one on-air number; other ids read as 0, with no flag to tell them
  // apart.
  if (!rds || id != OUTPUT_FM_RDS_PI) return 0;
  return rds->getStatusWord();
}

const char* RdsServiceAnswers::currentText(int32_t id) {
  if (!rds) return "";
  // Holds 64 characters, the longest RadioText, and a terminating zero. It starts as zeros, so an
  // id that matches none of the three gives an empty text.
  char b[65] = {};
  if (id == OUTPUT_FM_RDS_PS) rds->getCurrentPs(b, nullptr, nullptr);
  if (id == OUTPUT_FM_RDS_RT) rds->getCurrentRt(b, nullptr, nullptr);
  if (id == OUTPUT_FM_RDS_CLOCKTIME) rds->getLatestClockTime(b, nullptr, nullptr);
  text_ = b;
  return text_.c_str();
}

namespace {
// The packet counter an item shows: input 0..3, or -1.
int32_t counterInput(int32_t id) {
  // Input 0's counter is tested apart from the run of the other three, where COUNT_1 gives 1 and
  // COUNT_3 gives 3.
  if (id == NOSAVEPARAM_UECP_COUNT) return 0;
  if (id >= NOSAVEPARAM_UECP_COUNT_1 && id <= NOSAVEPARAM_UECP_COUNT_3)
    return 1 + id - NOSAVEPARAM_UECP_COUNT_1;
  return -1;
}
}  // namespace

double RdsServiceAnswers::uecpValue(int32_t id) {
  if (!uecp) return 0;
  UecpSettings& u = *uecp;
  int32_t k = counterInput(id);
  // The counter is an integer, and a double holds it exactly up to 2^53.
  if (k >= 0) return static_cast<double>(u.inputs[k].packetCounter.load());
  // k is reused by each lookup in turn: a miss leaves -1 and control falls to the next test, a hit
  // returns at once.
  if ((k = indexIn(kEnable, id)) >= 0) return u.inputs[k].enable.load();
  if ((k = indexIn(kMode, id)) >= 0) return u.inputs[k].mode.load();
  if ((k = indexIn(kTransport, id)) >= 0) return u.inputs[k].transport.load();
  if ((k = indexIn(kPort, id)) >= 0) return u.inputs[k].port.load();
  if (id >= PARAM_UECP_HackProtection_0 && id < PARAM_UECP_HackProtection_0 + 4)
    return u.inputs[id - PARAM_UECP_HackProtection_0].textProtection.load();
  if ((k = indexIn(kSiteFilter, id)) >= 0) return u.siteFilter[k].load();
  if ((k = indexIn(kSite, id)) >= 0) return u.siteAddress[k].load();
  if ((k = indexIn(kEncoderFilter, id)) >= 0) return u.encoderFilter[k].load();
  if ((k = indexIn(kEncoder, id)) >= 0) return u.encoderAddress[k].load();
  switch (id) {
    case PARAM_UECP_Specific:
      return u.specificAddress.load();
    case PARAM_UECP_DSN:
      return u.dsn.load();
    case PARAM_UECP_PSN:
      return u.psn.load();
    case PARAM_UECP_UseStandardRdsSettingsWhenClosed:
      return u.revertOnClose.load();
    case PARAM_ostrel_block_access_to_slow_labeling_groups:
      return u.blockEwsEcc.load();
    default:
      // Unlike stored, this has no way to report an unknown id; it reads as 0.
      return 0;
  }
}

void RdsServiceAnswers::setUecpValue(int32_t id, double v) {
  if (!uecp) return;
  UecpSettings& u = *uecp;
  const auto i = static_cast<int32_t>(v);
  // Makes a flag exactly 0 or 1, whatever non-zero value comes in.
  const auto b = static_cast<uint8_t>(v != 0);
  int32_t k = counterInput(id);
  // Converted from v itself and not from i, so the 64-bit counter is not cut to 32 bits on the
  // way.
  if (k >= 0) return u.inputs[k].packetCounter.store(static_cast<int64_t>(v));  // a reset
  if ((k = indexIn(kEnable, id)) >= 0) return u.inputs[k].enable.store(b);
  if ((k = indexIn(kMode, id)) >= 0) return u.inputs[k].mode.store(i);
  if ((k = indexIn(kTransport, id)) >= 0) return u.inputs[k].transport.store(i);
  if ((k = indexIn(kPort, id)) >= 0) return u.inputs[k].port.store(i);
  if (id >= PARAM_UECP_HackProtection_0 && id < PARAM_UECP_HackProtection_0 + 4)
    return u.inputs[id - PARAM_UECP_HackProtection_0].textProtection.store(b);
  if ((k = indexIn(kSiteFilter, id)) >= 0) return u.siteFilter[k].store(b);
  // The site address keeps its low 10 bits, 0..1023, so 1025 is stored as 1.
  if ((k = indexIn(kSite, id)) >= 0)
    return u.siteAddress[k].store(static_cast<uint16_t>(i & 0x3FF));
  if ((k = indexIn(kEncoderFilter, id)) >= 0) return u.encoderFilter[k].store(b);
  // The encoder address keeps its low 6 bits, 0..63, so 70 is stored as 6.
  if ((k = indexIn(kEncoder, id)) >= 0)
    return u.encoderAddress[k].store(static_cast<uint8_t>(i & 0x3F));
  switch (id) {
    case PARAM_UECP_Specific:
      return u.specificAddress.store(b);
    case PARAM_UECP_DSN:
      return u.dsn.store(i);
    case PARAM_UECP_PSN:
      return u.psn.store(i);
    case PARAM_UECP_UseStandardRdsSettingsWhenClosed:
      return u.revertOnClose.store(b);
    case PARAM_ostrel_block_access_to_slow_labeling_groups:
      return u.blockEwsEcc.store(b);
    default:
      return;
  }
}

}  // namespace quillon
