#include "gui/widgets/buffer_info.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gui/text/text_helpers.h"
#include "gui/toolkit/frame_record.h"
#include "params/displays/status.h"
#include "params/texts/utf.h"

namespace quillon {

namespace {

constexpr int32_t kBufferInfoTextSlot = 3;
// The view's text buffer the readout formats into.
constexpr size_t kTextBytes = 192;
// Between a caption and its value: without it a caption as long as its
// reserved room runs into the figure ("Soundcard block size256 samples").
constexpr FrameRecord kBufferInfoRowFrame{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1000, -1000, 8, 0};

PAsioBufferInfo* asBufferInfo(Parameter* p) {
  return p != nullptr && p->kind == TYPE_ASIOBUFFERINFO ? static_cast<PAsioBufferInfo*>(p)
                                                        : nullptr;
}

int32_t decimalDigits(int64_t n) {
  int32_t digits = 1;
  for (n = std::llabs(n); n >= 10; n /= 10) ++digits;
  return digits;
}

// The value's width follows its figure both ways (the text widget's own
// setter only grows it).
void setMinCharsIfChanged(TextWidget& text, int32_t count) {
  if (text.minChars == count) return;
  text.minChars = count;
  text.reserveText();
  text.requestRemeasure();
}

}  // namespace

BufferInfoWidget::BufferInfoWidget(WidgetContext* context, Parameter* parameter, Parameter* owner)
    : BoxLayout(context, 1),
      blockRow(context, 0),
      blockCaption(context, kBufferInfoTextSlot),
      blockValue(context, kBufferInfoTextSlot),
      latencyRow(context, 0),
      latencyCaption(context, kBufferInfoTextSlot),
      latencyValue(context, kBufferInfoTextSlot),
      item_(asBufferInfo(parameter)),
      owner_(owner),
      binding(*this, *this, parameter) {
  setUtf8(blockCaption, kBlockCaption);
  // Chosen once, by the first figures read (refreshValues): a card that
  // reports no processing latency then shows the block's duration.
  setUtf8(latencyCaption, kLatencyCaption);

  blockCaption.setMinChars(20);
  latencyCaption.setMinChars(14);
  for (TextWidget* caption : {&blockCaption, &latencyCaption}) caption->setSizePolicy({0, 3});
  for (TextWidget* value : {&blockValue, &latencyValue}) {
    value->setSizePolicy({4, 3});
    value->setMode(kTextCutOff);
  }
  for (BoxLayout* row : {&blockRow, &latencyRow}) row->setFrame(&kBufferInfoRowFrame);
  blockRow.addChild(&blockCaption);
  blockRow.addChild(&blockValue);
  addChild(&blockRow);
  latencyRow.addChild(&latencyCaption);
  latencyRow.addChild(&latencyValue);
  addChild(&latencyRow);
  for (Widget* w : {static_cast<Widget*>(&blockCaption), static_cast<Widget*>(&blockValue),
                    static_cast<Widget*>(&latencyCaption), static_cast<Widget*>(&latencyValue),
                    static_cast<Widget*>(&blockRow), static_cast<Widget*>(&latencyRow)})
    w->updateVisibility();
  binding.attach();
}

BufferInfoWidget::~BufferInfoWidget() { binding.detach(); }

Parameter* BufferInfoWidget::parameter() { return item_; }

void BufferInfoWidget::refreshValues() {
  if (item_ == nullptr) return;
  char text[kTextBytes];
  // One set: the overseer writes the figures of a device it opens, under
  // the pass lock. The window only tries it: busy (a load writing the
  // values), the readout stays as it is and is read again at a later frame.
  const std::optional<PAsioBufferInfo::Figures> read = item_->figuresIfFree();
  if (!read) {
    item_->valueChanged.put(kLocalView, 1);
    item_->queueChange();
    return;
  }
  const PAsioBufferInfo::Figures& f = *read;
  if (!captionChosen) {
    captionChosen = 1;
    if (f.processingSamples < 0) setUtf8(latencyCaption, kDurationCaption);
  }
  const int32_t n = f.blockSize;
  setMinCharsIfChanged(blockValue, n == 0 ? 2 : decimalDigits(n) + 1);
  std::snprintf(text, sizeof text, "%d samples", n);
  setUtf8(blockValue, text);

  // Single precision, as the audio side stores the figures.
  const float ms = f.secondsPerSample * 1000.0f;
  const int32_t p = f.processingSamples;
  const float b = f.bufferingSamples;
  const float total = (static_cast<float>(p) + b) * ms;
  const auto whole = static_cast<int64_t>(std::fabs(total));
  setMinCharsIfChanged(latencyValue, whole == 0 ? 7 : decimalDigits(whole) + 6);
  if (p < 0) {
    std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(static_cast<float>(n) * ms));
  } else {
    std::snprintf(text, sizeof text, "%.1f ms (%.1f processing + %.1f buffering)",
                  static_cast<double>(total), static_cast<double>(static_cast<float>(p) * ms),
                  static_cast<double>(b * 1000.0f * f.secondsPerSample));
  }
  setUtf8(latencyValue, text);
}

void BufferInfoWidget::refreshEnabledLook() {
  if (item_ == nullptr) return;
  const bool grey = !item_->shownEnabled();
  if (((stateMask & kStateGreyed) != 0) != grey) BoxLayout::setStateFlags(kStateGreyed, grey);
  for (TextWidget* t : {&blockCaption, &blockValue, &latencyCaption, &latencyValue})
    if (((t->stateMask & kStateGreyed) != 0) != grey) t->setStateFlags(kStateGreyed, grey);
}

void BufferInfoWidget::setStateFlags(uint64_t mask, bool on) {
  BoxLayout::setStateFlags(mask, on);
  for (TextWidget* t : {&blockCaption, &blockValue, &latencyCaption, &latencyValue}) {
    const bool changes = (t->stateMask & mask) != (on ? mask : 0);
    t->setStateFlags(mask, on);
    // The focus look alone: a text that shows search marks paints again.
    if (changes && mask == kStateFocus && !t->highlights.empty()) t->invalidateRect(t->outerRect);
  }
}

}  // namespace quillon
