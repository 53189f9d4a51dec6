#pragma once

#include <cstddef>
#include <cstdint>

namespace quillon {

struct RdsControl;
struct UecpSettings;

// The UECP frame check: CRC-16 with polynomial 0x1021, start 0xFFFF, the
// result inverted, most significant bit first.
uint16_t uecpCrc(const uint8_t* data, size_t length);

// Wraps a message (MECs) into a whole frame: STA, stuffed ADD SQC MFL MSG
// CRC, STP. Returns the frame length (out holds 2 * (length + 6) + 2).
size_t uecpFrame(uint16_t address, uint8_t sequence, const uint8_t* message, size_t length,
                 uint8_t* out);

enum class UecpResult { kTaken, kBadCrc, kBadLength, kForeignAddress, kBadElement };

// Applies the message elements of one destuffed frame (ADD .. CRC) from
// input `input` to the live encoder (remote: never saved). Every element's
// length is checked before it is read; an unknown element or a short one
// ends the frame.
UecpResult applyUecpFrame(const uint8_t* frame, size_t length, int32_t input, RdsControl& rds,
                          UecpSettings& settings);

// Cuts a byte stream into frames: from STA (0xFE) to STP (0xFF), the
// stuffing undone. A frame longer than any valid one is dropped.
class UecpFrameReader {
 public:
  enum : int32_t { kMaxFrame = 2 + 1 + 1 + 255 + 2 };
  // Feeds bytes; calls `onFrame(frame, length)` for every complete frame,
  // `onOverflow()` for every frame dropped (too long, bad stuffing).
  template <class Frame, class Overflow>
  void feed(const uint8_t* data, size_t n, Frame onFrame, Overflow onOverflow) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = data[i];
      if (b == 0xFE) {
        inFrame_ = true;
        escaped_ = false;
        length_ = 0;
        overflow_ = false;
        continue;
      }
      if (!inFrame_) continue;
      if (b == 0xFF) {
        inFrame_ = false;
        if (overflow_) {
          onOverflow();
        } else {
          onFrame(static_cast<const uint8_t*>(buffer_), static_cast<size_t>(length_));
        }
        continue;
      }
      uint8_t v = b;
      if (escaped_) {
        escaped_ = false;
        if (b > 2) overflow_ = true;  // not a stuffing pair: the frame is bad
        v = static_cast<uint8_t>(0xFD + (b > 2 ? 0 : b));
      } else if (b == 0xFD) {
        escaped_ = true;
        continue;
      }
      if (length_ >= kMaxFrame) {
        overflow_ = true;
        continue;
      }
      buffer_[length_++] = v;
    }
  }

 private:
  uint8_t buffer_[kMaxFrame];
  int32_t length_ = 0;
  bool inFrame_ = false, escaped_ = false, overflow_ = false;
};

enum class AsciiResult { kTaken, kUnknown, kBadValue, kProtected };

// One ASCII command line ("PS=NEWS", "RT:text", "PI C0DE"; the key, then
// "=", ":" or a blank, then the value) applied to the live encoder.
AsciiResult applyAsciiLine(const char* line, size_t length, int32_t input, RdsControl& rds,
                           UecpSettings& settings);

}  // namespace quillon
