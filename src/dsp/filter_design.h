#pragma once

#include <cstdint>

namespace quillon {

// A frequency curve of 256 points in dB on a logarithmic axis, point i at
// 10 x 2400^(i / 256) Hz (10 Hz to 24 kHz), with the change counters its
// owner raises when a point or the source of the curve changes. The
// realised responses are the curve read at the wanted frequencies (linear
// in log frequency between points, the end points held beyond them), each
// value limited to +-100 dB.
struct FilterDesign {
  enum : int32_t { kPoints = 256, kTrackedDesigns = 256, kDisplayValues = 2048 };

  float points[kPoints];
  int32_t changeCounter;
  int32_t sourceCounter;
  int32_t displayRange;
  uint8_t optionFlag;
  int32_t count;
  float responseFloor;  // dB
  int32_t spare;
  struct Tracking {
    int32_t counter[kTrackedDesigns];
    int32_t size[kTrackedDesigns];
    float rate[kTrackedDesigns];
    int32_t displayCounter;
    float displayRate;
    uint8_t displayKind;
    int32_t gridCounter;
    float gridRate;
  };
  Tracking* designData;  // points at `tracking`
  Tracking tracking;

  FilterDesign();
  FilterDesign(const FilterDesign&) = delete;
  FilterDesign& operator=(const FilterDesign&) = delete;

  // Stores the level into responseFloor; raises changeCounter when it differs.
  void setParameter(float value);
  // The curve at bin frequencies k rate / n (k = 0 .. n/2) into out, in dB.
  // Writes and returns true when the record changed since design `designId`
  // last asked, when forced, or when n or the rate differ from that request;
  // else leaves out untouched and returns false. Ids from 0 to 255.
  bool update(int32_t n, float* out, int32_t designId, bool force, float rate);
  // 2,048 values for displays, value i at i rate / 4,094 Hz; with kind not 0
  // every value is raised to at least responseFloor. Returns whether the
  // response changed since the last display request.
  bool computeResponse(float* out, uint8_t kind, float rate);
  // The curve on the 16,384-point design grid: out[k] (k = 0 .. 8,192) at
  // k rate / 16,384 Hz, smoothed, slew-limited and held at and above 48 kHz,
  // out[8192] = out[8191]. Leaves out untouched and returns false when
  // neither the counters nor the rate changed since the last grid request.
  bool updateVariant(float* out, float rate);
  // The unforced update of one design id.
  bool updateVariant(int32_t n, float* out, int32_t designId, float rate) {
    return update(n, out, designId, false, rate);
  }
  // The curve at one frequency, in dB.
  float valueAt(float hz) const;
};

}  // namespace quillon
