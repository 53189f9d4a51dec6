/*
 * Hands out one shared DisplaySources object, default-built on the first call.
 */
#include "params/displays/display_sources.h"

DisplaySources& noDisplaySources() {
  static DisplaySources none;
  return none;
}
