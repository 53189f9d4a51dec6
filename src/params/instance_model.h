#pragma once

namespace quillon {

struct ButtonActions;
class CommonBase;
class DeviceLayer;
class DeviceServices;
class Dehummers;
class DisplaySources;
class InstanceSession;
class Model;
class PassServices;
class TreeServices;
struct PassContext;
struct ProcessingSettings;
class UserAccess;

// The parameter side of a running instance: its session and its model with
// the whole settings tree registered for this run's edition, bound to the
// instance's processing object, and the four passes between the model and
// its settings record installed. `number` 0 is the instance that carries the
// process-wide pages.
struct InstanceModel {
  InstanceSession* session = nullptr;
  Model* model = nullptr;
  ProcessingSettings* settings = nullptr;
  // The device side of the instance: it answers the registration, the
  // passes' instance state and the value passes (passServices points at it).
  DeviceServices* devices = nullptr;
  DeviceLayer* ownedLayer = nullptr;  // made here for a processing object
  PassServices* passServices = nullptr;
  PassContext* passes = nullptr;
  // The processing side's dehummers, made here for a processing object.
  Dehummers* dehummers = nullptr;
  UserAccess* access = nullptr;  // the views' log-ins
  // What the buttons and question answers act on (bound by their names).
  ButtonActions* actions = nullptr;
  int skipped = 0;  // items whose class the model cannot construct yet
};

// `sources` answers the live displays (null: every display reads nothing);
// `devices` is the instance's device layer (null: the device side of
// `processing`, or none without one).
InstanceModel createInstanceModel(CommonBase* processing, int number,
                                  DisplaySources* sources = nullptr,
                                  DeviceLayer* devices = nullptr);
void destroyInstanceModel(InstanceModel& instance);

// The GPS page's status from the MPX-over-IP encoder's GPS status (the
// model's status fields and the five status items); each model update of
// an instance with that encoder runs it.
void refreshGpsStatus(Model& model, TreeServices& services);

}  // namespace quillon
