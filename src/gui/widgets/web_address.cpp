/*
 * Checks an address and hands it to a replaceable opener function. openWebAddress() tests first,
 * so even a replaced opener gets only addresses that passed.
 */
#include "gui/widgets/web_address.h"

#include <strings.h>
#include <cstdio>

#include "params/tree/open_url.h"

namespace quillon {

namespace {

WebOpener& opener() {
  static WebOpener current = &openUrlWithDesktop;
  return current;
}

}  // namespace

bool isWebAddress(const char* url) {
  if (url == nullptr) return false;
  const char* rest = nullptr;
  if (strncasecmp(url, "https://", 8) == 0) {
    rest = url + 8;
  } else if (strncasecmp(url, "http://", 7) == 0) {
    rest = url + 7;
  } else {
    return false;
  }
  if (*rest == '\0' || *rest == '/') return false;
  for (const char* c = url; *c != '\0'; ++c) {
    // Unsigned, so UTF-8 bytes from 0x80 up pass instead of comparing as negative where char is
    // signed.
    const auto u = static_cast<unsigned char>(*c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool openWebAddress(const char* url) {
  if (!isWebAddress(url)) {
    std::fprintf(stderr, "Not a web address, not opened: \"%.200s\"\n", url ? url : "");
    return false;
  }
  return opener()(url);
}

WebOpener setWebOpener(WebOpener next) {
  WebOpener previous = opener();
  // Null restores the desktop opener.
  opener() = next != nullptr ? next : &openUrlWithDesktop;
  return previous;
}

}  // namespace quillon
