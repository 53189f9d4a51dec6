/*
 * Keeps two copies of the RDS settings in step: `stored_`, which the getters read back, and the
 * live set inside the encoder, from which groups are built. Nearly every setter checks or trims
 * its value and hands a small edit to change(), which applies it to the stored copy unless the
 * caller is remote, then to the encoder, and finally bumps `updateCounter`. init() loads the
 * stored settings into the encoder before it starts group building, and revertLive() repeats that
 * load to drop remote edits. The live readers bypass the stored copy and ask the encoder.
 */
#include "fm/rds/rds_control.h"

#include <cstring>

namespace quillon {

namespace {

// Copies the smallest of the text length, `capacity` and `size - 1`, so the terminator fits: a
// 20-byte text with capacity 32 and size 9 gives 8 bytes and a zero. Callers hold `lock_`, because
// the text belongs to `stored_`.
int32_t copyBounded(const std::string& text, int32_t capacity, char* out, int32_t size) {
  if (!out || size <= 0) return 0;
  int32_t n = static_cast<int32_t>(text.size());
  if (n > capacity) n = capacity;
  if (n > size - 1) n = size - 1;
  std::memcpy(out, text.data(), static_cast<size_t>(n));
  out[n] = 0;
  return n;
}

// Looks at no more than `capacity` bytes, so a text of that length needs no terminator. Null
// becomes an empty string, which makes a text setter clear its text.
std::string bounded(const char* text, int32_t capacity) {
  if (!text) return std::string();
  return std::string(text, strnlen(text, static_cast<size_t>(capacity)));
}

bool validService(int32_t n) { return n >= 0 && n < kRdsEonServices; }

}  // namespace

// The encoder reports text changes through this object's counter, so it must not outlive it. The
// modulator only borrows the encoder pointer; ownership stays here.
RdsControl::RdsControl() : encoder(new RdsEncoder()) {
  encoder->updateCounter = &updateCounter;
  modulator.encoder = encoder;
  modulator.allocateRing();
}

// Takes the encoder away from the modulator first, since the modulator is a member and is
// destroyed after this body. Deleting the encoder stops its builder thread while `updateCounter`,
// which that thread increments, still exists.
RdsControl::~RdsControl() {
  modulator.encoder = nullptr;
  delete encoder;
}

void RdsControl::init() {
  revertLive();
  encoder->startBuilder();
}

// stored() returns a copy and releases `lock_` before the encoder is entered. The whole settings
// object is replaced, so no single remote change can be missed.
void RdsControl::revertLive() {
  const RdsSettings s = stored();
  encoder->edit([&](RdsSettings& live) { live = s; });
  updateCounter.fetch_add(1, std::memory_order_relaxed);
}

RdsSettings RdsControl::stored() const {
  std::lock_guard<std::mutex> g(lock_);
  return stored_;
}

// Runs `f` on the stored copy and once more on the live one, so `f` must give the same result
// twice and must not move its captures away. After a remote change the getters still return the
// old value, as they read the stored copy.
template <class F>
void RdsControl::change(bool remote, F f) {
  if (!remote) {
    std::lock_guard<std::mutex> g(lock_);
    f(stored_);
  }
  encoder->edit(f);
  updateCounter.fetch_add(1, std::memory_order_relaxed);
}

// The setter casts to the field's own type without a range check. Settings that need a check or a
// mask are written out by hand below.
#define QL_RDS_SCALAR(Name, Type, field)                                                      \
  Type RdsControl::get##Name() const {                                                        \
    std::lock_guard<std::mutex> g(lock_);                                                     \
    return static_cast<Type>(stored_.field);                                                  \
  }                                                                                           \
  void RdsControl::set##Name(Type value, bool remote) {                                       \
    change(remote, [&](RdsSettings& s) { s.field = static_cast<decltype(s.field)>(value); }); \
  }
QL_RDS_SCALAR(LongPsEnabled, bool, longPsEnabled)
QL_RDS_SCALAR(RtEnabled, bool, rtEnabled)
QL_RDS_SCALAR(RtPadWithSpaces, bool, rtPadWithSpaces)
QL_RDS_SCALAR(DiDynamicPty, bool, dynamicPty)
QL_RDS_SCALAR(PtynEnabled, bool, ptynEnabled)
QL_RDS_SCALAR(Tp, bool, tp)
QL_RDS_SCALAR(TaTimeoutEnabled, bool, taTimeoutEnabled)
QL_RDS_SCALAR(Music, bool, music)
QL_RDS_SCALAR(DiArtificialHead, bool, artificialHead)
QL_RDS_SCALAR(DiCompressed, bool, compressed)
QL_RDS_SCALAR(ClockTimeEnabled, bool, clockTimeEnabled)
QL_RDS_SCALAR(GroupSequenceEnabled, bool, groupSequenceEnabled)
QL_RDS_SCALAR(AfBTuningFrequency, int32_t, afBTuning)
QL_RDS_SCALAR(EonEnabled, bool, eonEnabled)
QL_RDS_SCALAR(EonFilterPsn, bool, eonFilterPsn)
#undef QL_RDS_SCALAR

int32_t RdsControl::getPi() const {
  std::lock_guard<std::mutex> g(lock_);
  return stored_.pi;
}
void RdsControl::setPi(int32_t value, bool remote) {
  change(remote, [&](RdsSettings& s) { s.pi = static_cast<uint16_t>(value & 0xFFFF); });
}
int32_t RdsControl::getDecodeWindows1252() const {
  std::lock_guard<std::mutex> g(lock_);
  return stored_.decode;
}
void RdsControl::setDecodeWindows1252(int32_t value, bool remote) {
  if (value < 0 || value > 2) return;
  change(remote, [&](RdsSettings& s) { s.decode = value; });
}
int32_t RdsControl::getPty() const {
  std::lock_guard<std::mutex> g(lock_);
  return stored_.pty;
}
void RdsControl::setPty(int32_t value, bool remote) {
  // PTY has five bits on air; a value outside 0 to 31 is ignored rather than masked.
  if (value < 0 || value > 31) return;
  change(remote, [&](RdsSettings& s) { s.pty = value; });
}
bool RdsControl::getTa() const {
  std::lock_guard<std::mutex> g(lock_);
  return stored_.ta;
}
void RdsControl::setTa(bool value, bool remote) {
  // A traffic announcement is an on-air state; a remote one is never saved.
  change(remote, [&](RdsSettings& s) { s.ta = value; });
}
float RdsControl::getTaTimeout() const {
  std::lock_guard<std::mutex> g(lock_);
  return stored_.taTimeout;
}
void RdsControl::setTaTimeout(float value, bool remote) {
  // The negated comparison refuses NaN along with negative values; `value < 0` would let it
  // through.
  if (!(value >= 0.0f)) return;
  change(remote, [&](RdsSettings& s) { s.taTimeout = value; });
}
int32_t RdsControl::getAfMethod() const {
  std::lock_guard<std::mutex> g(lock_);
  return stored_.afMethod;
}
void RdsControl::setAfMethod(int32_t value, bool remote) {
  // The group builder takes 0 as method A and anything else as method B, so other values are kept
  // out here.
  if (value != 0 && value != 2) return;
  change(remote, [&](RdsSettings& s) { s.afMethod = value; });
}
int32_t RdsControl::getPin() const {
  std::lock_guard<std::mutex> g(lock_);
  return stored_.pin;
}
void RdsControl::setPin(int32_t value, bool remote) {
  // Negative values become -1, which means no item number; others keep 16 bits, so 65537 becomes
  // 1.
  change(remote, [&](RdsSettings& s) { s.pin = value < 0 ? -1 : (value & 0xFFFF); });
}

// The text is cut and copied before change() runs, so both copies are assigned from the same
// string and the caller's buffer is no longer needed.
void RdsControl::setPs(const char* text, bool remote) {
  const std::string t = bounded(text, kRdsScriptChars);
  change(remote, [&](RdsSettings& s) { s.ps = t; });
}
void RdsControl::setRt(const char* text, bool remote) {
  const std::string t = bounded(text, kRdsScriptChars);
  change(remote, [&](RdsSettings& s) { s.rt = t; });
}
void RdsControl::setPtyn(const char* text, bool remote) {
  const std::string t = bounded(text, kRdsScriptChars);
  change(remote, [&](RdsSettings& s) { s.ptyn = t; });
}
void RdsControl::setLongPs(const char* text, bool remote) {
  const std::string t = bounded(text, kRdsLongPsChars);
  change(remote, [&](RdsSettings& s) { s.longPs = t; });
}
void RdsControl::setGroupSequence(const char* text, bool remote) {
  const std::string t = bounded(text, kRdsSequenceChars);
  change(remote, [&](RdsSettings& s) { s.groupSequence = t; });
}
void RdsControl::setExtendedGroupSequence(const char* text, bool remote) {
  const std::string t = bounded(text, kRdsSequenceChars);
  change(remote, [&](RdsSettings& s) { s.extendedGroupSequence = t; });
}

#define QL_RDS_COPY(Name, field, capacity)                        \
  int32_t RdsControl::copy##Name(char* out, int32_t size) const { \
    std::lock_guard<std::mutex> g(lock_);                         \
    return copyBounded(stored_.field, capacity, out, size);       \
  }
QL_RDS_COPY(Ps, ps, kRdsScriptChars)
QL_RDS_COPY(Rt, rt, kRdsScriptChars)
QL_RDS_COPY(Ptyn, ptyn, kRdsScriptChars)
QL_RDS_COPY(LongPs, longPs, kRdsLongPsChars)
QL_RDS_COPY(GroupSequence, groupSequence, kRdsSequenceChars)
QL_RDS_COPY(ExtendedGroupSequence, extendedGroupSequence, kRdsSequenceChars)
#undef QL_RDS_COPY

int32_t RdsControl::getAf(int32_t i) const {
  if (i < 0 || i >= kRdsAfEntries) return 0;
  std::lock_guard<std::mutex> g(lock_);
  return stored_.af[i];
}
void RdsControl::setAf(int32_t i, int32_t value, bool remote) {
  if (i < 0 || i >= kRdsAfEntries) return;
  // The value is stored unchecked; the builder skips entries outside 1 to 204, so -1 serves as an
  // empty slot.
  change(remote, [&](RdsSettings& s) { s.af[i] = value; });
}
bool RdsControl::getAfBSelected(int32_t list, int32_t index) const {
  if (list < 0 || list > 1 || index < 0 || index >= kRdsAfBChannels) return false;
  std::lock_guard<std::mutex> g(lock_);
  return stored_.afBSelected[list][index];
}
void RdsControl::setAfBSelected(int32_t list, int32_t index, bool value, bool remote) {
  // `index` is itself the channel number, and the builder starts at 1, so entry 0 is stored but
  // not sent.
  if (list < 0 || list > 1 || index < 0 || index >= kRdsAfBChannels) return;
  change(remote, [&](RdsSettings& s) { s.afBSelected[list][index] = value; });
}
int32_t RdsControl::copyAfBMultipleList(int32_t list, int32_t part, char* out, int32_t size) const {
  if (list < 0 || list >= kRdsAfBLists || part < 0 || part > 2) return 0;
  std::lock_guard<std::mutex> g(lock_);
  return copyBounded(stored_.afBMultiple[list][part], kRdsAfBListChars, out, size);
}
void RdsControl::setAfBMultipleList(int32_t list, int32_t part, const char* text, bool remote) {
  if (list < 0 || list >= kRdsAfBLists || part < 0 || part > 2) return;
  const std::string t = bounded(text, kRdsAfBListChars);
  change(remote, [&](RdsSettings& s) { s.afBMultiple[list][part] = t; });
}
void RdsControl::setSlowLabellingCode(int32_t variant, int32_t value, bool remote) {
  // Group 1A rotates through just these variants. The code keeps 12 bits because the variant
  // number takes the upper four of the block: 0x12E1 is stored as 0x2E1.
  if (variant != 0 && variant != 3 && variant != 7) return;
  change(remote,
         [&](RdsSettings& s) { s.slowLabelling[variant] = value < 0 ? -1 : (value & 0xFFF); });
}
int32_t RdsControl::getSlowLabellingCode(int32_t variant) const {
  if (variant != 0 && variant != 3 && variant != 7) return -1;
  std::lock_guard<std::mutex> g(lock_);
  return stored_.slowLabelling[variant];
}

// The index is checked before a reference into `stored_.eon` is formed, and `expr` is evaluated
// while `lock_` is held.
#define QL_RDS_EON(Name, Type, expr, fallback)     \
  Type RdsControl::getEon##Name(int32_t n) const { \
    if (!validService(n)) return fallback;         \
    std::lock_guard<std::mutex> g(lock_);          \
    const RdsEonService& e = stored_.eon[n];       \
    return static_cast<Type>(expr);                \
  }
QL_RDS_EON(ServiceEnabled, bool, e.enabled, false)
QL_RDS_EON(Psn, int32_t, e.psn, -1)
QL_RDS_EON(Pi, int32_t, e.pi, 0)
QL_RDS_EON(Pty, int32_t, e.pty, 0)
QL_RDS_EON(PinOn, bool, e.pinOn, false)
QL_RDS_EON(Pin, int32_t, e.pin, 0)
QL_RDS_EON(Tp, bool, e.tp, false)
QL_RDS_EON(Ta, bool, e.ta, false)
QL_RDS_EON(LinkageOn, bool, e.linkageOn, false)
QL_RDS_EON(Linkage, int32_t, e.linkage, 0)
QL_RDS_EON(14BBurst, bool, e.burst14B, false)
#undef QL_RDS_EON

int32_t RdsControl::copyEonPs(int32_t n, char* out, int32_t size) const {
  if (!validService(n)) return 0;
  std::lock_guard<std::mutex> g(lock_);
  return copyBounded(stored_.eon[n].ps, kRdsEonPsChars, out, size);
}
int32_t RdsControl::copyEonAfList(int32_t n, char* out, int32_t size) const {
  if (!validService(n)) return 0;
  std::lock_guard<std::mutex> g(lock_);
  return copyBounded(stored_.eon[n].afList, kRdsEonAfChars, out, size);
}
// Trims its own copy, so the caller's object stays as it was; a PTY of 33 is masked to 1. The
// service is replaced as a whole, so fields the caller left at their defaults overwrite earlier
// values.
void RdsControl::setEonService(int32_t n, const RdsEonService& service, bool remote) {
  if (!validService(n)) return;
  RdsEonService e = service;
  if (e.ps.size() > kRdsEonPsChars) e.ps.resize(kRdsEonPsChars);
  if (e.afList.size() > kRdsEonAfChars) e.afList.resize(kRdsEonAfChars);
  e.pty &= 31;
  change(remote, [&](RdsSettings& s) { s.eon[n] = e; });
}

// The live readers do not take `lock_`, since they touch no stored data, and they reflect remote
// changes too.
int32_t RdsControl::getStatusWord() const { return encoder->piOnAir(); }
// Fetching the text also clears its changed flag, so two pollers would take changes from each
// other. `out` needs room for 8 characters and a zero.
bool RdsControl::getCurrentPs(char* out, int32_t* length, bool* changed) {
  return encoder->currentPs(out, length, changed);
}
bool RdsControl::getCurrentRt(char* out, int32_t* length, bool* changed) {
  return encoder->currentRt(out, length, changed);
}
bool RdsControl::getLatestClockTime(char* out, int32_t* length, bool* changed) {
  return encoder->latestClockTime(out, length, changed);
}
bool RdsControl::isSendingTa() const { return encoder->sendingTa(); }
uint64_t RdsControl::getGroupCount(int32_t type, int32_t version) const {
  return encoder->groupCount(type, version);
}
void RdsControl::setCodecLink(uint8_t effective, uint8_t requested) {
  options[1] = effective;
  requestedCodecLink_ = requested;
}

// Does not go through change(): the live encoder receives the logo fields with the next
// revertLive(), and the update counter does not move.
void RdsControl::setRds2Status(int32_t type, const char* file) {
  const std::string f = bounded(file, 4096);
  std::lock_guard<std::mutex> g(lock_);
  stored_.rds2LogoType = type;
  stored_.rds2LogoFile = f;
  // The RDS2 streams carry filler bits; a logo is not transmitted yet.
  if (type == 255 || f.empty()) {
    rds2Status_ = "No logo: the RDS2 streams carry filler data";
  } else {
    rds2Status_ = "Logo not sent: RDS2 file transfer is not available";
  }
}

std::string RdsControl::rds2StatusText() const {
  std::lock_guard<std::mutex> g(lock_);
  return rds2Status_;
}

}  // namespace quillon
