// The toolkit's widgets in a window, one page per family: F1 to F8 or the
// page's name as the argument pick the page; F12 or closing the window ends.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cstdio>
#include <cstring>

#include "gallery.h"
#include "gui/window/main_window.h"

using namespace quillon;

namespace {

gallery::Page pageFromName(const char* name) {
  for (int i = 0; i < static_cast<int>(gallery::Page::Count); ++i) {
    const auto page = static_cast<gallery::Page>(i);
    if (gallery::pageName(page) == name) return page;
  }
  return gallery::Page::Count;
}

}  // namespace

int main(int argc, char** argv) {
  gallery::Page first = gallery::Page::Buttons;
  if (argc > 1) {
    first = pageFromName(argv[1]);
    if (first == gallery::Page::Count) {
      std::fprintf(stderr,
                   "usage: gui_gallery [buttons|text|layouts|slider|lists|meter|keypad|panels]\n");
      return 2;
    }
  }
  // The gallery reads the window's events itself: one thread touches the
  // widgets.
  xConnection().runMessageLoop = false;
  MainWindow window;
  if (!window.create()) {
    std::fprintf(stderr, "gui_gallery: no window (is DISPLAY set?)\n");
    return 1;
  }
  gallery::Gallery shown({window.size[0], window.size[1]});
  window.view = &shown.view;
  shown.show(first);
  Display* display = xConnection().display;
  XMapWindow(display, window.window());
  bool running = true;
  while (running) {
    while (running && XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == DestroyNotify && event.xdestroywindow.window == window.window()) {
        running = false;
        break;
      }
      if (event.type == KeyPress) {
        const KeySym key = XLookupKeysym(&event.xkey, 0);
        if (key == XK_F12) running = false;
        if (key >= XK_F1 && key < XK_F1 + static_cast<int>(gallery::Page::Count)) {
          shown.show(static_cast<gallery::Page>(key - XK_F1));
          continue;
        }
      }
      window.handleEvent(event);
    }
    shown.frame(window.backBuffer());
    window.copyDirty();
    XFlush(display);
    pollfd wait{ConnectionNumber(display), POLLIN, 0};
    poll(&wait, 1, 20);
  }
  window.view = nullptr;
  return 0;
}
