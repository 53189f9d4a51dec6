#pragma once

namespace quillon {

class CommonBase;
class DisplaySources;
class InstanceSession;
class Model;
class PassServices;
struct PassContext;
struct ProcessingSettings;

// The parameter side of a running instance: its session and its model with
// the whole settings tree registered for this run's edition, bound to the
// instance's processing object, and the four passes between the model and
// its settings record installed. `number` 0 is the instance that carries the
// process-wide pages.
struct InstanceModel {
  InstanceSession* session = nullptr;
  Model* model = nullptr;
  ProcessingSettings* settings = nullptr;
  PassServices* passServices = nullptr;
  PassContext* passes = nullptr;
  int skipped = 0;  // items whose class the model cannot construct yet
};

// `sources` answers the live displays (null: every display reads nothing).
InstanceModel createInstanceModel(CommonBase* processing, int number,
                                  DisplaySources* sources = nullptr);
void destroyInstanceModel(InstanceModel& instance);

}  // namespace quillon
