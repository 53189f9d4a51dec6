/*
 * Turns UECP frames and ASCII command lines into changes of the RDS state, and builds framed UECP
 * messages. applyUecpFrame takes the bytes between the frame marks with the escapes already
 * undone, checks length, CRC and address in that order, then applies the message elements one
 * after another. applyAsciiLine handles one key and value per call. Both make their changes
 * through the RdsControl setters or encoder edits, and both withhold the service's own PS, RT and
 * PTYN from an input with text protection.
 */
#include "fm/rds/uecp.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fm/rds/rds_coding.h"
#include "fm/rds/rds_control.h"
#include "fm/rds/uecp_settings.h"

namespace quillon {

// Works from the top bit down with polynomial 0x1021, starts at 0xFFFF and inverts the result. The
// ASCII digits 123456789 give 0xD64E, and an empty input gives 0.
uint16_t uecpCrc(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int32_t b = 0; b < 8; ++b)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
  }
  return static_cast<uint16_t>(~crc);
}

// Lays out address, sequence, length, message and CRC, then escapes them between the two marks.
// The CRC covers the plain bytes, so a receiver must undo the escapes before checking it. A
// message beyond 255 bytes is cut, because the length field is one byte. The caller's buffer needs
// up to 524 bytes: two marks and 261 bytes that may each double.
size_t uecpFrame(uint16_t address, uint8_t sequence, const uint8_t* message, size_t length,
                 uint8_t* out) {
  uint8_t plain[4 + 255 + 2];
  if (length > 255) length = 255;
  plain[0] = static_cast<uint8_t>(address >> 8);
  plain[1] = static_cast<uint8_t>(address & 0xFF);
  plain[2] = sequence;
  plain[3] = static_cast<uint8_t>(length);
  std::memcpy(plain + 4, message, length);
  const uint16_t crc = uecpCrc(plain, 4 + length);
  plain[4 + length] = static_cast<uint8_t>(crc >> 8);
  plain[5 + length] = static_cast<uint8_t>(crc & 0xFF);
  size_t n = 0;
  out[n++] = 0xFE;
  for (size_t i = 0; i < 6 + length; ++i) {
    const uint8_t b = plain[i];
    // 0xFD, 0xFE and 0xFF become 0xFD followed by 0, 1 or 2, so the start and end marks cannot
    // occur inside the frame.
    if (b >= 0xFD) {
      out[n++] = 0xFD;
      out[n++] = static_cast<uint8_t>(b - 0xFD);
    } else {
      out[n++] = b;
    }
  }
  out[n++] = 0xFF;
  return n;
}

namespace {

RdsTextEncoding encodingOf(const RdsSettings& s) {
  // A stored value outside 0..2 falls back to 0, UTF-8.
  return static_cast<RdsTextEncoding>(s.decode < 0 || s.decode > 2 ? 0 : s.decode);
}

// RDS-coded text of a frame as a text in the instance's input encoding.
std::string textFromRds(const uint8_t* p, size_t n, RdsTextEncoding enc) {
  // Leaves room for three bytes for each of up to 255 characters, the most that a one-byte length
  // can announce.
  char buffer[3 * 255 + 1] = {};
  int32_t length = 0;
  for (size_t i = 0; i < n; ++i)
    appendInEncoding(buffer, &length, 3 * 255, unicodeForRdsChar(p[i]), enc);
  return std::string(buffer, static_cast<size_t>(length));
}

bool addressAccepted(uint16_t address, const UecpSettings& s) {
  if (!s.specificAddress.load(std::memory_order_relaxed)) return true;
  // The upper ten bits are the site and the lower six the encoder: 0x0445 is site 17, encoder 5.
  // Zero in either part addresses everyone, and both parts must match, though not in the same
  // filter slot.
  const uint16_t site = address >> 6;
  const uint8_t encoder = address & 0x3F;
  bool siteOk = site == 0, encoderOk = encoder == 0;
  for (int32_t i = 0; i < 4; ++i) {
    if (s.siteFilter[i].load(std::memory_order_relaxed) &&
        s.siteAddress[i].load(std::memory_order_relaxed) == site)
      siteOk = true;
    if (s.encoderFilter[i].load(std::memory_order_relaxed) &&
        s.encoderAddress[i].load(std::memory_order_relaxed) == encoder)
      encoderOk = true;
  }
  return siteOk && encoderOk;
}

// Bytes each element carries after its code; -1: a length byte (MEL)
// follows DSN and PSN; -2: unknown.
int32_t elementSize(uint8_t mec) {
  switch (mec) {
    case 0x01:
      return 4;  // PI: DSN PSN PI
    case 0x02:
      return 10;  // PS: DSN PSN 8 characters
    case 0x03:
      return 3;  // TA/TP: DSN PSN flags
    case 0x04:
      return 3;  // DI
    case 0x05:
      return 3;  // MS
    case 0x06:
      return 4;  // PIN
    case 0x07:
      return 3;  // PTY
    case 0x0A:
      return -1;  // RT: DSN PSN MEL config text
    case 0x0D:
      return 8;  // real-time clock: year .. centisecond, offset
    case 0x13:
      return -1;  // AF
    case 0x14:
      return -1;  // EON AF
    case 0x1A:
      return 4;  // slow labelling: DSN PSN code
    case 0x2B:
      return 4;  // EWS: DSN PSN channel
    case 0x2E:
      return 4;  // linkage: DSN PSN linkage
    case 0x3E:
      return 10;  // PTYN: DSN PSN 8 characters
    default:
      return -2;
  }
}

std::string afText(const uint8_t* codes, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // Codes outside 1..204 carry no frequency here and are skipped: 1, 205, 104 gives "87.6 97.9".
    if (codes[i] < 1 || codes[i] > 204) continue;
    char f[16];
    std::snprintf(f, sizeof f, "%s%.1f", out.empty() ? "" : " ", 87.5 + codes[i] * 0.1);
    out += f;
  }
  return out;
}

// Days since 1970-01-01 of a date of the Gregorian calendar.
int64_t daysFromCivil(int32_t year, int32_t month, int32_t day) {
  // Years are counted from March, so that the leap day comes last and the month lengths follow one
  // formula. An era is 400 years or 146,097 days: 2000-03-01 is day 0 of era 5, and 730,485 -
  // 719,468 = 11,017.
  const int32_t y = year - (month <= 2 ? 1 : 0);
  const int32_t era = (y >= 0 ? y : y - 399) / 400;
  const int32_t yearOfEra = y - era * 400;
  const int32_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int32_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return static_cast<int64_t>(era) * 146097 + dayOfEra - 719468;
}

// The real-time clock element: year (2000 + 0..99), month, day, hour,
// minute, second, centisecond (UTC) and the local offset (bit 5 the sign,
// bits 0..4 half hours). Out-of-range fields leave the clock as it is.
void setRealTimeClock(const uint8_t* d, RdsEncoder& encoder) {
  const int32_t year = d[0], month = d[1], day = d[2], hour = d[3], minute = d[4], second = d[5];
  const int32_t centi = d[6], offset = d[7] & 31;
  if (year > 99 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59 || centi > 99 || offset > 24)
    return;
  // Centiseconds are rounded to the nearest second, so 50 or more adds one; the sum carries this
  // over into the next minute or day.
  const int64_t utc = daysFromCivil(2000 + year, month, day) * 86400 + hour * 3600 + minute * 60 +
                      second + (centi >= 50 ? 1 : 0);
  // The offset stays in half hours: 0x24 has the sign bit and 4, which gives -4, two hours behind
  // UTC.
  encoder.setClockTime(utc, (d[7] & 32) ? -offset : offset);
}

}  // namespace

UecpResult applyUecpFrame(const uint8_t* frame, size_t length, int32_t input, RdsControl& rds,
                          UecpSettings& settings) {
  if (length < 6) return UecpResult::kBadLength;
  const size_t mfl = frame[3];
  // Four header bytes, the message and two CRC bytes must fill the frame exactly; this also keeps
  // the CRC reads below within it.
  if (4 + mfl + 2 != length) return UecpResult::kBadLength;
  const uint16_t crc = static_cast<uint16_t>((frame[4 + mfl] << 8) | frame[5 + mfl]);
  if (uecpCrc(frame, 4 + mfl) != crc) return UecpResult::kBadCrc;
  const uint16_t address = static_cast<uint16_t>((frame[0] << 8) | frame[1]);
  if (!addressAccepted(address, settings)) return UecpResult::kForeignAddress;
  const bool protect = input >= 0 && input < UecpSettings::kInputs &&
                       settings.inputs[input].textProtection.load(std::memory_order_relaxed) != 0;
  const bool blockEwsEcc = settings.blockEwsEcc.load(std::memory_order_relaxed) != 0;
  const int32_t ownDsn = settings.dsn.load(std::memory_order_relaxed);
  const int32_t ownPsn = settings.psn.load(std::memory_order_relaxed);
  // One snapshot serves the whole frame: the encoding and the PSN lookup do not see changes made
  // by earlier elements of the same frame.
  const RdsSettings live = rds.encoder->snapshot();
  const RdsTextEncoding enc = encodingOf(live);
  const uint8_t* msg = frame + 4;
  size_t pos = 0;
  while (pos < mfl) {
    const uint8_t mec = msg[pos++];
    int32_t size = elementSize(mec);
    // Without a known size the next element cannot be found, so parsing ends here. Elements
    // already applied from this frame stay in force.
    if (size == -2) return UecpResult::kBadElement;
    if (size == -1) {
      // The length byte is the third one, so it must lie inside the message before it is read. An
      // RT element with MEL 5 has size 8: DSN, PSN, MEL and five bytes.
      if (pos + 3 > mfl) return UecpResult::kBadElement;
      size = 3 + msg[pos + 2];
    }
    if (pos + static_cast<size_t>(size) > mfl) return UecpResult::kBadElement;
    const uint8_t* d = msg + pos;
    pos += static_cast<size_t>(size);
    // The clock element has no DSN or PSN. It must be taken before the reads below, which would
    // treat its year and month as an address.
    if (mec == 0x0D) {
      setRealTimeClock(d, *rds.encoder);
      continue;
    }
    const int32_t dsn = d[0], psn = d[1];
    // DSN 0 means every data set; an element for another one is skipped, and parsing goes on with
    // the next.
    if (dsn != 0 && dsn != ownDsn) continue;
    // The element addresses this service, or an other-network one by its
    // programme service number.
    int32_t eon = -1;
    if (psn != 0 && psn != ownPsn) {
      // The first service with this PSN wins, whether or not it is enabled. Services without a
      // number hold -1 and never match, since the byte is 0..255.
      for (int32_t n = 0; n < kRdsEonServices && eon < 0; ++n)
        if (live.eon[n].psn == psn) eon = n;
      if (eon < 0) continue;
    }
    if (eon >= 0) {
      // The edit touches only the service found. Element codes without a case leave its fields as
      // they are, yet the update counter still advances.
      rds.encoder->edit([&](RdsSettings& s) {
        RdsEonService& e = s.eon[eon];
        switch (mec) {
          case 0x01:
            e.pi = static_cast<uint16_t>((d[2] << 8) | d[3]);
            break;
          case 0x02:
            e.ps = textFromRds(d + 2, 8, enc);
            break;
          case 0x03:
            e.tp = (d[2] & 2) != 0;
            e.ta = (d[2] & 1) != 0;
            break;
          case 0x06:
            e.pin = static_cast<uint16_t>((d[2] << 8) | d[3]);
            e.pinOn = true;
            break;
          case 0x07:
            e.pty = d[2] & 31;
            break;
          case 0x13:
            e.afList = afText(d + 3, d[2]);
            break;
          case 0x2E:
            e.linkage = static_cast<uint16_t>((d[2] << 8) | d[3]);
            e.linkageOn = true;
            break;
          default:
            break;
        }
      });
      rds.updateCounter.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    switch (mec) {
      case 0x01:
        rds.setPi((d[2] << 8) | d[3], true);
        break;
      case 0x02:
        if (!protect) rds.setPs(textFromRds(d + 2, 8, enc).c_str(), true);
        break;
      case 0x03:
        rds.setTp((d[2] & 2) != 0, true);
        rds.setTa((d[2] & 1) != 0, true);
        break;
      case 0x04:
        rds.encoder->edit([&](RdsSettings& s) {
          // The four decoder flags come as one set, so each element replaces all of them: 5 means
          // stereo and compressed, with the other two off.
          s.stereo = d[2] & 1;
          s.artificialHead = (d[2] & 2) != 0;
          s.compressed = (d[2] & 4) != 0;
          s.dynamicPty = (d[2] & 8) != 0;
        });
        break;
      case 0x05:
        rds.setMusic((d[2] & 1) != 0, true);
        break;
      case 0x06:
        rds.setPin((d[2] << 8) | d[3], true);
        break;
      case 0x07:
        rds.setPty(d[2] & 31, true);
        break;
      case 0x0A: {
        const size_t mel = d[2];
        if (protect) break;
        // MEL 0 clears the text; else a configuration byte, then the text.
        const std::string text =
            mel > 1 ? textFromRds(d + 4, mel - 1 > 64 ? 64 : mel - 1, enc) : std::string();
        rds.setRt(text.c_str(), true);
        break;
      }
      case 0x13: {
        const size_t mel = d[2];
        rds.encoder->edit([&](RdsSettings& s) {
          // Valid codes are packed to the front, and the loop ends at 25 entries even if MEL is
          // larger. The remaining entries are set to -1 so that none of the previous list
          // survives.
          int32_t k = 0;
          for (size_t i = 0; i < mel && k < kRdsAfEntries; ++i)
            if (d[3 + i] >= 1 && d[3 + i] <= 204) s.af[k++] = d[3 + i];
          for (; k < kRdsAfEntries; ++k) s.af[k] = -1;
          s.afMethod = 0;
        });
        break;
      }
      case 0x14: {
        const size_t mel = d[2];
        // The PI takes two bytes; without this test mel - 2 would wrap to a huge unsigned count.
        if (mel < 2) break;
        const uint16_t pi = static_cast<uint16_t>((d[3] << 8) | d[4]);
        rds.encoder->edit([&](RdsSettings& s) {
          // This element finds its services by PI, not by PSN, so each service with that PI gets
          // the list.
          for (RdsEonService& e : s.eon)
            if (e.pi == pi) e.afList = afText(d + 5, mel - 2);
        });
        break;
      }
      case 0x1A: {
        const int32_t code = (d[2] << 8) | d[3];
        // Bits 12..14 select the variant and the lower 12 bits are its data: 0x3045 is variant 3
        // with 0x045.
        const int32_t variant = (code >> 12) & 7;
        if (blockEwsEcc && (variant == 0 || variant == 7)) break;
        rds.setSlowLabellingCode(variant, code & 0xFFF, true);
        break;
      }
      case 0x2B:
        // Writes the same variant 7 that element 0x1A can set, so the same block setting has to
        // guard both.
        if (!blockEwsEcc) rds.setSlowLabellingCode(7, ((d[2] << 8) | d[3]) & 0xFFF, true);
        break;
      case 0x3E:
        if (!protect) rds.setPtyn(textFromRds(d + 2, 8, enc).c_str(), true);
        break;
      default:
        break;
    }
  }
  return UecpResult::kTaken;
}

// The key is the leading run of letters and digits, at most 8 so that it fits the buffer with its
// terminator, and its case does not matter. Exactly one separator is removed and the rest is the
// value: "rt:Hello" sets RT to Hello, while "RT=" has an empty value.
AsciiResult applyAsciiLine(const char* line, size_t length, int32_t input, RdsControl& rds,
                           UecpSettings& settings) {
  size_t k = 0;
  while (k < length && std::isalnum(static_cast<unsigned char>(line[k]))) ++k;
  if (k == 0 || k > 8) return AsciiResult::kUnknown;
  char key[9] = {};
  for (size_t i = 0; i < k; ++i)
    key[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
  if (k >= length || (line[k] != '=' && line[k] != ':' && line[k] != ' '))
    return AsciiResult::kUnknown;
  const std::string value(line + k + 1, length - k - 1);
  const bool protect = input >= 0 && input < UecpSettings::kInputs &&
                       settings.inputs[input].textProtection.load(std::memory_order_relaxed) != 0;
  // Parses the value in the given base and writes the output only on success. Leading blanks are
  // skipped, and base 16 also takes a 0x prefix, so C0DE and 0xC0DE are equal. strtol saturates on
  // overflow, which the range test then rejects.
  auto number = [&](int base, long lo, long hi, long* out) {
    char* end = nullptr;
    const long v = std::strtol(value.c_str(), &end, base);
    if (end == value.c_str() || v < lo || v > hi) return false;
    *out = v;
    return true;
  };
  const std::string k2(key);
  long v = 0;
  if (k2 == "PS" || k2 == "RT" || k2 == "PTYN") {
    // Protection covers just these three texts; the other keys still take effect on a protected
    // input.
    if (protect) return AsciiResult::kProtected;
    if (k2 == "PS") rds.setPs(value.c_str(), true);
    if (k2 == "RT") rds.setRt(value.c_str(), true);
    if (k2 == "PTYN") rds.setPtyn(value.c_str(), true);
  } else if (k2 == "PI") {
    if (!number(16, 0, 0xFFFF, &v)) return AsciiResult::kBadValue;
    rds.setPi(static_cast<int32_t>(v), true);
  } else if (k2 == "PTY") {
    if (!number(10, 0, 31, &v)) return AsciiResult::kBadValue;
    rds.setPty(static_cast<int32_t>(v), true);
  } else if (k2 == "TP" || k2 == "TA" || k2 == "MS") {
    if (!number(10, 0, 1, &v)) return AsciiResult::kBadValue;
    if (k2 == "TP") rds.setTp(v != 0, true);
    if (k2 == "TA") rds.setTa(v != 0, true);
    if (k2 == "MS") rds.setMusic(v != 0, true);
  } else if (k2 == "DI") {
    if (!number(10, 0, 15, &v)) return AsciiResult::kBadValue;
    // The value is a decimal mask with the same bits as UECP element 0x04: "DI=9" turns on stereo
    // and dynamic PTY and turns off the other two.
    rds.encoder->edit([&](RdsSettings& s) {
      s.stereo = v & 1;
      s.artificialHead = (v & 2) != 0;
      s.compressed = (v & 4) != 0;
      s.dynamicPty = (v & 8) != 0;
    });
    rds.updateCounter.fetch_add(1, std::memory_order_relaxed);
  } else if (k2 == "AFCH") {
    uint8_t codes[kRdsAfEntries];
    const int32_t n = parseAfList(value, codes, kRdsAfEntries);
    rds.encoder->edit([&](RdsSettings& s) {
      // Only the first n codes were filled in, so the index test also keeps the rest of the array
      // from being read. A list without frequencies clears all entries.
      for (int32_t i = 0; i < kRdsAfEntries; ++i) s.af[i] = i < n ? codes[i] : -1;
      s.afMethod = 0;
    });
    rds.updateCounter.fetch_add(1, std::memory_order_relaxed);
  } else {
    return AsciiResult::kUnknown;
  }
  return AsciiResult::kTaken;
}

}  // namespace quillon
