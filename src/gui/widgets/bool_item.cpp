/*
 * Gives null-tolerant access to an on/off item: every function goes through item() first, so for
 * null or another kind the reads give null, false or 0 and set does nothing.
 */
#include "gui/widgets/bool_item.h"

#include "params/objects/switches.h"

namespace quillon::bool_item {

namespace {

PBool* item(Parameter* p) {
  return p != nullptr && p->kind == TYPE_BOOL ? itemAs<PBool>(p) : nullptr;
}

}  // namespace

Parameter* asBool(Parameter* p) { return item(p); }

bool stored(Parameter* p) {
  PBool* b = item(p);
  return b != nullptr && b->liveNow() != 0;
}

bool shown(Parameter* p) {
  PBool* b = item(p);
  // With an inverted display, a stored 1 gives false and a stored 0 gives true.
  return b != nullptr && ((b->liveNow() != 0) != (b->show_inverted != 0));
}

int32_t style(Parameter* p) {
  PBool* b = item(p);
  return b != nullptr ? b->style : 0;
}

void set(Parameter* p, bool on) {
  if (PBool* b = item(p)) b->setWithWarning(0, on ? 1 : 0);
}

}  // namespace quillon::bool_item
