#pragma once
#include <cstddef>
#include <cstdint>

struct PassContext;

// A reading of the PTP listener: the clock in nanoseconds since 1970 (or
// since start while it has no calendar time), its lock state (2 = locked)
// and the magnitudes and directions of the last adjusted and raw offsets.
struct PtpClockReading {
  int64_t nanoseconds = 0;
  int32_t lockState = 0;
  uint64_t adjustedNs = 0;
  bool adjustedPositive = false;
  uint64_t rawNs = 0;
  bool rawPositive = false;
};

// What the value passes reach outside the model: the process-wide flags,
// the translation loader, the PTP listener and the MPX-over-IP output.
// The defaults are neutral, so a model without these objects (and the
// tests) runs the passes unchanged.
class ValueServices {
 public:
  virtual ~ValueServices() = default;

  // The instance's uptime text, kept current by its owner.
  virtual const char* uptimeText() { return ""; }
  // Asks for the translation of `language` to be loaded once the pass has
  // finished (loading takes the pass lock the pass is holding).
  virtual void requestTranslation(const char* language) { (void)language; }
  // The process-wide NEON switch of the DSP code (on at start).
  virtual bool neonEnabled() { return neon; }
  virtual void setNeonEnabled(bool on) { neon = on; }

  // The CPU page's follow-ups: a chosen preset, and a preference or core
  // count that changed (`changed` as the CPU page passes it).
  virtual void applyCpuPreset() {}
  virtual void applyCpuPreference(bool changed) { (void)changed; }

  virtual PtpClockReading ptpClock() { return {}; }

  // A display step the processing computed for item `id` (a band's density
  // or output step, a shape's resistance factor); 1 while it has none.
  virtual float processingFactor(int32_t id) {
    (void)id;
    return 1.0f;
  }

  // The MPX-over-IP output; none by default.
  virtual bool hasMpxOutput() { return false; }
  virtual void randomizeStreamIds() {}
  // Hands a changed stream-protection key (32 characters) to the output.
  virtual void setProtectionKey(const char* key) { (void)key; }
  // Average and total bit rates in bit/s; false while there is too little data.
  virtual bool bitRates(float& average, float& total) {
    average = total = -1.0f;
    return false;
  }

 private:
  bool neon = true;
};

// The context's services, or neutral ones when it has none.
ValueServices& valueServices(PassContext& ctx);

// The two texts of the clock entries of the HD and FM outputs.
enum class ClockTextKind : uint8_t { Hd, Fm };
// Writes the clock text of `reading` into `out` (at least 64 bytes).
void formatClockText(const PtpClockReading& reading, ClockTextKind kind, char* out, size_t size);

// The decoder latency hint of the MPX-over-IP error correction, for a
// redundancy packet delay; written into `out` (at least 96 bytes).
void formatFecHint(float delay, char* out, size_t size);

// The reverb's room description for its kind (0 room, 1 plate) and its
// sizes in meters; written into `out` (at least 64 bytes).
void formatRoomText(int32_t kind, float x, float y, float z, char* out, size_t size);
