#pragma once

#include "gui/scopes/display_image.h"
#include "gui/scopes/display_widget.h"
#include "gui/widgets/param_binding.h"

namespace quillon {

// A display bound to one display parameter of its class: the listener and
// binding it keeps (detached before the display goes), its active test
// and the usual staleness rule.
template <class P>
class BoundDisplay : public DisplayWidget {
 public:
  BoundDisplay(WidgetContext* context, P* parameter)
      : DisplayWidget(context),
        param(parameter),
        listener_(*this, parameter),
        binding_(*this, listener_, parameter) {}
  ~BoundDisplay() override { binding_.detach(); }

  bool isActive() const override { return activeFor(param); }

  P* param;

 protected:
  // Binds the display once it is complete (its images registered).
  void bind() { binding_.attach(); }
  // A new value makes the picture stale; an active display asks for a
  // repaint.
  void markImageStale(DisplayImage& image) {
    image.computed = 0;
    if (active != 0) invalidate();
  }

 private:
  DisplayListener listener_;
  ParamBinding binding_;
};

}  // namespace quillon
