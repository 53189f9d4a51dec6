#pragma once

#include <cstdint>

#include "runtime/command_line.h"

namespace quillon {

struct InstanceRuntime;
class QL_Thread;

// Static start-up: the carrier table, the "WebThread" object and the
// statics of later layers. Once per process.
void init_main_statics();
extern QL_Thread* webThread;

enum class StartResult { Running, BuildVerified, Failed };

// Takes instance `runtime` to running audio in the system's order: block
// workers, window, session, settings, services, pages, then (unless the
// build is only verified) settings derivation, pre-roll and low-latency
// priming.
StartResult startInstance(InstanceRuntime& runtime, bool withGui, bool verifyBuild);

// Ends the instance: the pending settings save, device side, workers and
// services, session.
void endInstance(InstanceRuntime& runtime);

// Pre-roll calls of 4096 frames: f x advance x count / 4096, at least 1,
// where f is 1 up to 48 kHz, 2 up to 96 kHz and 4 above.
int32_t prerollCount(int32_t rate, int32_t blockAdvance, int32_t blockCount);

// The allocator's policy for the process: blocks of 128 KB and more on
// pages of their own, which the system hands out zeroed, so a zeroed buffer
// is resident only as far as it is written (the C library would otherwise
// raise that threshold after the first large frees of the start and serve
// later large blocks from its heap, clearing each whole). Set by the
// supervisor before anything large is made; a no-op where the C library
// has no such setting.
void setAllocatorPolicy();

// The supervisor: installs the crash handlers, starts the process services
// and instance 0, then every 250 ms shows pending messages until a stop
// signal (SIGINT, SIGTERM, blocked in every thread) or the instance's end,
// and shuts everything down. Returns the program's exit code: 1 when the
// instance did not start or a settings change of the run could not be
// saved, else 0.
int runSupervisor(const CommandLine& commandLine);

// One supervisor round: shows a pending message. Returns whether one was
// shown.
bool superviseOnce();

}  // namespace quillon
