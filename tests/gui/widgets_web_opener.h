#pragma once

#include <string>
#include <vector>

#include "gui/widgets/web_address.h"

namespace quillon::widgets_test {

// While it lives, the addresses handed to the desktop opener are recorded
// here instead of starting a browser.
struct RecordedOpens {
  RecordedOpens() : previous(setWebOpener(&record)) { urls().clear(); }
  ~RecordedOpens() { setWebOpener(previous); }
  static std::vector<std::string>& urls() {
    static std::vector<std::string> opened;
    return opened;
  }
  static bool record(const char* url) {
    urls().push_back(url);
    return true;
  }
  WebOpener previous;
};

// The addresses recorded so far, oldest first.
inline std::vector<std::string>& opened() { return RecordedOpens::urls(); }

}  // namespace quillon::widgets_test
