// Value-pass hooks of the audio I/O area: the clock texts of the network
// audio outputs, the mono hint of the inputs' channels, the tilt redraw
// and the streaming song title.
#include <cinttypes>
#include <cstdio>

#include "params/model.h"
#include "params/parameter.h"
#include "params/passes/pass_driver.h"
#include "params/passes/value_services.h"
#include "params/text_params.h"
#include "params/tree/param_ids.h"

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

struct CivilTime {
  int32_t year, month, day, hour, minute, second;
};

// UTC calendar time of seconds since 1970, in integers only, so the text is
// the same whatever the width of the platform's time type.
CivilTime civilTime(int64_t seconds) {
  int64_t days = seconds / 86400, rest = seconds % 86400;
  days += 719468;
  int64_t era = days / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t mp = (5 * dayOfYear + 2) / 153;
  int32_t month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int32_t>(year), month, static_cast<int32_t>(dayOfYear - (153 * mp + 2) / 5 + 1),
          static_cast<int32_t>(rest / 3600), static_cast<int32_t>(rest / 60 % 60), static_cast<int32_t>(rest % 60)};
}

// An offset as its direction and milliseconds with hundredths.
struct OffsetText {
  const char* sign;
  int64_t ms;
  int64_t hundredths;
};

OffsetText offsetText(uint64_t magnitudeNs, bool positive) {
  int64_t us = static_cast<int64_t>(magnitudeNs / 1000);
  return {positive ? "+" : "-", us / 1000, (us % 1000) / 10};
}

void setClockText(PassContext& ctx, Parameter& p, ClockTextKind kind) {
  char text[64];
  formatClockText(valueServices(ctx).ptpClock(), kind, text, sizeof text);
  if (auto* t = dynamic_cast<TextParameter*>(&p)) t->setValue(text);
}

}  // namespace

// A clock before 1984 has no calendar time and counts the time since start.
void formatClockText(const PtpClockReading& r, ClockTextKind kind, char* out, size_t size) {
  int64_t ns = r.nanoseconds < 0 ? 0 : r.nanoseconds;
  int64_t seconds = ns / kNanosPerSecond;
  int32_t micros = static_cast<int32_t>((ns % kNanosPerSecond) / 1000);
  CivilTime c = civilTime(seconds);
  bool calendar = c.year >= 1984;
  if (!calendar) {
    const char* format = kind == ClockTextKind::Hd ? "System uptime, day %d, %02d:%02d:%02d.%06d"
                                                   : "System (uptime), day %d, %02d:%02d:%02d.%06d";
    std::snprintf(out, size, format, static_cast<int32_t>(seconds / 86400),
                  static_cast<int32_t>(seconds / 3600 % 24), static_cast<int32_t>(seconds / 60 % 60),
                  static_cast<int32_t>(seconds % 60), micros);
    return;
  }
  if (r.lockState != 2) {
    std::snprintf(out, size, "System %04d/%02d/%02d %02d:%02d:%02d.%06d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second, micros);
    return;
  }
  OffsetText adjusted = offsetText(r.adjustedNs, r.adjustedPositive);
  OffsetText raw = offsetText(r.rawNs, r.rawPositive);
  std::snprintf(out, size,
                "PTP %04d/%02d/%02d %02d:%02d:%02d.%06d adjusted %s%" PRId64 ".%02" PRId64 " ms (%s%" PRId64
                ".%02" PRId64 " ms raw)",
                c.year, c.month, c.day, c.hour, c.minute, c.second, micros, adjusted.sign, adjusted.ms,
                adjusted.hundredths, raw.sign, raw.ms, raw.hundredths);
}

void valueHook_clockTextHd(PassContext& ctx, Parameter& p) { setClockText(ctx, p, ClockTextKind::Hd); }

void valueHook_clockTextFm(PassContext& ctx, Parameter& p) { setClockText(ctx, p, ClockTextKind::Fm); }

// The song title is composed of artist and title unless a song text is
// typed and shown.
void valueHook_songFromArtistTitle(PassContext& ctx, Parameter& p) {
  auto* song = dynamic_cast<TextParameter*>(ctx.model.getParam(PARAM_STREAMOUTPUT_SONG));
  bool typed = song != nullptr && song->isActiveInView(-1) && song->live[0] != '\0';
  p.setAvailable(!typed);
}

// Channels of -1 are none; the rest are mono while all are the same one.
void valueHook_monoHint(PassContext& ctx, Parameter& p) {
  int32_t first = p.id == PARAM_NONSTANDARD_INPUT1CHANNELS ? PARAM_AsioInput1_1 : PARAM_AsioInput2_1;
  double seen = -1;
  bool mono = true;
  for (int32_t c = 0; c < 2; ++c) {
    double channel = ctx.reads.v(first + c);
    if (channel == -1) continue;
    mono = mono && (seen == -1 || channel == seen);
    seen = channel;
  }
  if (auto* t = dynamic_cast<TextParameter*>(&p)) t->setValue(const_cast<char*>(mono ? " (mono)" : ""));
}

// The second stage's curve is drawn against the first: redraw it when the
// first changed.
void valueHook_tiltRedraw(PassContext& ctx, Parameter& p) {
  Parameter* first = ctx.model.getParam(p.id == PARAM_inputtilt_rc2 ? PARAM_inputtilt_rc : PARAM_fmoutputtilt_rc);
  if (first != nullptr && first->takeViewChanged(kPassView)) p.markViewChanged(-1, 1);
}
