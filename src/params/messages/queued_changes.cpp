/*
 * Swaps the queued parameters into `applying`, which must arrive empty because its contents become
 * the session's new list; true can also mean that the rounds ran out with changes still queued.
 */
#include "params/messages/queued_changes.h"

#include "params/model/instance_session.h"
#include "params/objects/parameter.h"

namespace quillon {

bool applyQueuedChanges(InstanceSession& session, std::vector<Parameter*>& applying, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    if (!lockListMutex(session.changeListMutex)) return false;
    applying.swap(session.changeList);
    session.changeListMutex.unlock();
    if (applying.empty()) break;
    for (Parameter* p : applying) p->applyQueuedChange(nullptr);
    applying.clear();
  }
  return true;
}

}  // namespace quillon
