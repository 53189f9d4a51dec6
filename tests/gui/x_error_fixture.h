#pragma once

// GoogleTest before Xlib: Xlib's None and Status macros would rename
// GoogleTest's own types of those names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace quillon {

// An X error handler that fails the running test with the error and the
// request that caused it.
inline int failOnXError(Display*, XErrorEvent* e) {
  ADD_FAILURE() << "X error " << int{e->error_code} << " of request " << int{e->request_code};
  return 0;
}

}  // namespace quillon
