/*
 * Keeps a display's cached images in step with its visibility and content size, and its active
 * flag in step with its parameter. Images registered through addImage are resized, taken and given
 * back together, and drawCached repaints one only when its computed flag has been cleared.
 */
#include "gui/scopes/display_widget.h"

#include "gui/draw/gui_theme.h"
#include "gui/fonts/font_set.h"
#include "gui/scopes/display_image.h"
#include "params/objects/parameter.h"

namespace quillon {

DisplayWidget::DisplayWidget(WidgetContext* context) : Widget(context) {
  // Counting only real insertions, and in the destructor only real removals, keeps displayCount
  // equal to this class's entries in the set.
  if (context->theme != nullptr && context->theme->displayWidgets.insert(this).second)
    ++context->theme->displayCount;
}

DisplayWidget::~DisplayWidget() {
  if (context->theme != nullptr && context->theme->displayWidgets.erase(this) != 0)
    --context->theme->displayCount;
}

void DisplayWidget::addImage(DisplayImage& image) {
  if (imageCount_ < kMaxImages) images_[static_cast<size_t>(imageCount_++)] = &image;
}

void DisplayWidget::updateInheritedState() {
  // The toolkit moves the parameter's shown count with the widget.
  const uint8_t before = offscreen;
  Widget::updateInheritedState();
  if (offscreen == before) return;
  for (int32_t i = 0; i < imageCount_; ++i) {
    DisplayImage& image = *images_[static_cast<size_t>(i)];
    // An image shown for the first time takes the size it has by now.
    if (!offscreen) image.resize(contentSize.x, contentSize.y);
    image.setWanted(!offscreen);
  }
}

void DisplayWidget::resize() {
  for (int32_t i = 0; i < imageCount_; ++i)
    images_[static_cast<size_t>(i)]->resize(contentSize.x, contentSize.y);
}

void DisplayWidget::refreshActiveState() {
  const bool a = isActive();
  active = a;
  // The toggled bit means inactive, so it is compared with !a and the flags are touched only on a
  // mismatch.
  if (((stateMask & kStateToggled) != 0) != !a) setStateFlags(kStateToggled, !a);
  invalidate();
}

bool DisplayWidget::activeFor(const Parameter* parameter) {
  return parameter != nullptr && parameter->shownEnabled();
}

float DisplayWidget::guiScale() const {
  return context->fonts != nullptr ? context->fonts->unit : 1.0f;
}

void DisplayWidget::drawCached(Canvas& canvas, DisplayImage& image) {
  if (!active) return;
  if (!image.computed) {
    // Set before rebuild, so a rebuild that clears the flag again gets another pass on the next
    // draw.
    image.computed = 1;
    rebuild(image);
    image.fullRedraw = 0;
  }
  image.blit(canvas, childrenOrigin.x, childrenOrigin.y);
}

}  // namespace quillon
