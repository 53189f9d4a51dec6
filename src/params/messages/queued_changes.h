#pragma once

#include <vector>

namespace quillon {

class InstanceSession;
class Parameter;

// Applies a session's queued changes to the widgets of view 0: the list is
// taken out under its lock and applied without it (a widget's refresh may
// queue another parameter, which takes the lock), again while refreshes
// queue more, at most `rounds` times. `applying` is the caller's scratch
// (kept to reuse its storage); false when the lock was not had in time.
bool applyQueuedChanges(InstanceSession& session, std::vector<Parameter*>& applying, int rounds);

}  // namespace quillon
