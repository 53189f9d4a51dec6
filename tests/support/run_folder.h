#pragma once

#include <cstdlib>
#include <string>

namespace quillon {

// The folder of this test run (the test main makes one per run and points
// TMPDIR at it): a home or data path for an instance under test, never a
// fixed name that another run on the machine could share.
inline std::string runFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

}  // namespace quillon
