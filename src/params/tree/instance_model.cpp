/*
 * Builds and takes down the parameter side of one instance. Creation makes the session and the
 * model, which point at each other, fills the model by running the settings tree through a sink,
 * and then installs the passes over the model and its settings record. The processing object gets
 * the record last, once the passes are in place. Destruction runs against those pointers, so its
 * order matters.
 */
#include "params/tree/instance_model.h"

#include "params/instance_session.h"
#include "params/model.h"
#include "params/passes/pass_driver.h"
#include "params/tree/interpreter.h"
#include "params/tree/model_sink.h"
#include "runtime/common_base.h"
#include "runtime/process_flags.h"
#include "settings/processing_settings.h"

namespace quillon {

namespace {

TreeFlags runFlags(const InstanceSession& session) {
  TreeFlags flags;
  flags.yrk = yrkMode != 0;
  flags.vrn = vrnEdition != 0;
  flags.lowLatency = lowLatencyEnabled != 0;
  flags.standard = standardEdition != 0;
  flags.mainInstance = session.singleInstance;
  return flags;
}

}  // namespace

InstanceModel createInstanceModel(CommonBase* processing, int number, DisplaySources* sources) {
  InstanceModel instance;
  instance.session = new InstanceSession();
  instance.session->instanceNumber = number;
  instance.session->singleInstance = number == 0;
  instance.session->processing = processing;
  instance.model = new Model(instance.session);
  instance.session->model = instance.model;

  const TreeFlags flags = runFlags(*instance.session);
  ModelTreeSink sink(*instance.model, flags, sources);
  TreeServices services;
  TreeContext ctx{sink, services};
  // The sink, the services and the context are locals that serve this registration only; the
  // passes installed below get their own PassServices.
  registerTree(ctx);
  instance.skipped = sink.skipped;

  instance.settings = new ProcessingSettings();
  instance.passServices = new PassServices();
  instance.passes =
      new PassContext(*instance.model, *instance.settings, *instance.passServices, flags);
  installPasses(*instance.passes);
  instance.model->passFlags = &instance.passes->flags;
  // The processing side reads the record before every block from now on.
  if (processing) processing->settings = instance.settings;
  instance.session->started = true;
  return instance;
}

void destroyInstanceModel(InstanceModel& instance) {
  // The model's pass drivers point into the pass context: the model goes
  // first.
  delete instance.model;
  // Detaches the record only if the processing object still points to this one; a record set by
  // someone else stays.
  if (instance.session && instance.session->processing &&
      instance.session->processing->settings == instance.settings) {
    instance.session->processing->settings = nullptr;
  }
  delete instance.passes;
  delete instance.passServices;
  delete instance.settings;
  delete instance.session;
  // Clears all pointers, so a second call deletes only nulls.
  instance = InstanceModel{};
}

}  // namespace quillon
