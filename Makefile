# The two set-up commands: `make run` and `make test`. Both install what they
# need first (scripts/install-deps.sh changes nothing when all is present).
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
# The leak checker of the sanitizer builds leaves out what a system library
# keeps that is not ours (tests/lsan.supp says which and why); every test
# step and the programs the tests start inherit it.
export LSAN_OPTIONS ?= suppressions=$(CURDIR)/tests/lsan.supp

.PHONY: run soak test test-build test-run test-host test-realtime test-sound test-arm arm-build arm-run arm-run-short arm-run-later arm-run-alone equality equality-o3 equality-arm equality-run tsan tsan-program-build tsan-program fuzz fuzz-build fuzz-run bench bench-chain bench-chain-arm sound-report deps format clean

deps:
	scripts/install-deps.sh

run: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target quillon
	scripts/check-fused-addsub.sh build/release
	./build/release/src/quillon $(if $(DISPLAY),,--no-gui) $(ARGS)

# Tests that run audio or frames against the clock (devices, peers, the
# program end to end, an encoder paced in real time, the window's frame rate,
# the window's meters and scopes over an instance fed in real time) run
# apart from the others, a few at a time (below); on two cores or more beside
# the others, which then run at the lowest priority (test-run).
# The pattern lives in tests/realtime_tests.txt: the host's batches of
# short tests (cmake/GTestBatches.cmake) keep these apart under their names.
# It also holds the tests of the threads' priorities and nice levels, short
# ones, which need what the others run without beside this group: the right
# to raise a thread's priority (test-run).
REALTIME_TESTS := $(shell cat tests/realtime_tests.txt)
# Of these, the ones that judge time itself against the clock (JACK
# periods, packets and encoders paced by the clock, pages polling at a
# rate) run alone, one after another: tests/realtime_alone.txt. (The
# window's frame rate is judged from the X server's stamps of its frames,
# and its first picture against the same start's time to the map: it runs
# with the others.) (The AES67 tests share fixed multicast groups,
# so they are among them too.) The others wait, each wait bounded, for what
# they watch (a redraw, a file, a meter moving with its tone), or judge a
# ratio, a client's waits against its own with no attack on, or the CPU
# time the program spent, which a loaded machine does not change. They run
# first, in two lanes side by side: the window tests that keep a core or
# more busy all along (the script reading the screen over many pages, the
# program's window under the sanitizers: tests/realtime_busy.txt) one at a
# time below four cores (two of them on two cores slowed one fivefold), two
# from four, the light ones REALTIME_JOBS at a time beside them (one more
# than the cores from two, six at most: the busy lane's one test keeps a
# core, and the light ones mostly wait, so on two cores two of them at a
# time left their lane the longer by half, 1,868 test-seconds against the
# busy lane's 628; three end about with it: cold on two pinned cores 742 s
# against 719 s, after which the tests that run alone waited 7.5 minutes
# for the host tests, 1,009 tests at -j 2 in 19:52 for 747 CPU-s). (One ctest call
# with the busy ones taking two places each left them all to the end, two
# at a time: ctest fills each freed place with a light one.) The group took
# 30:49 on fifteen cores, the light ones two at a time, then the busy ones,
# then the rest one by one; so on four pinned cores beside eight busy loops
# on the same cores (a machine loaded 10-57 besides) 31:42 and 26:39, the
# two lanes 23 and 19 minutes, the rest 8. The tests mostly wait (for a
# redraw, a program's start, a minute of silence): on four pinned cores
# beside a busy loop on each, the group's processes took 1.3-2.0 of the
# four cores and the loops the rest, the busy lane one at a time 908-925 s,
# the light one four at a time 715 s, the rest 451 s (1,359-1,377 s in
# all); two busy and five light at a time 491 s and 603 s, the rest the
# same.
REALTIME_ALONE := $(shell cat tests/realtime_alone.txt)
REALTIME_BUSY := $(shell cat tests/realtime_busy.txt)
REALTIME_JOBS ?= $(shell n=$$(nproc); echo $$(( n < 2 ? 2 : n > 5 ? 6 : n + 1 )))
REALTIME_BUSY_JOBS ?= $(shell [ "$$(nproc)" -ge 4 ] && echo 2 || echo 1)
# The presets measured through the whole program (label `sound`): each runs
# the program over about two minutes of programme, so they run last, two at a
# time, after the other host tests (on two cores or more beside the
# real-time group at the lowest priority, where the cores that group leaves
# would be idle; .ci/run, which runs the emulated ARM tests beside them, may
# ask for more).
SOUND_JOBS ?= 2

test: deps
	$(MAKE) --no-print-directory test-build
	$(MAKE) --no-print-directory test-run

# With CI_LOG_DIR set (an absolute folder; .ci/run sets it), each step below
# runs under /usr/bin/time -v into CI_LOG_DIR/<step>.time, so
# scripts/ci-time.sh can split a run's CPU time by step.
timed = $(if $(CI_LOG_DIR),$(if $(wildcard /usr/bin/time),/usr/bin/time -v -o $(CI_LOG_DIR)/$(1).time))
# And each step .ci/run's other lane waits for leaves CI_LOG_DIR/<name>.done.
mark_done = $(if $(CI_LOG_DIR),touch $(CI_LOG_DIR)/$(1).done,true)

# The two halves of `make test`, which .ci/run times apart.
# The test preset builds everything under the address and undefined
# sanitizers except the leaf kernels a library names with
# ql_unchecked_kernels (the FFT forms the x86-64 program runs, the
# clipper engine's per-frame kernels), whose own test programs link a
# checked copy (cmake/Quillon.cmake): the whole-program tests spent most of
# their time in those kernels' checked loads and stores (a sound case 178 ->
# 96 CPU-s with the FFT forms, 67 with the clipper's kernels too; a
# composite one 305 -> 156 -> 120), for eight extra units of 1-7 s each.
test-build:
	$(call timed,host-configure) cmake --preset test >/dev/null
	$(call timed,host-build) cmake --build build/test -j $(JOBS)
	@$(call mark_done,host-built)

# On SOUND_BESIDE_CORES cores or more the other host tests and then the
# sound group run beside the real-time group's shared parts, at the lowest
# priority and without the right to real-time scheduling
# (scripts/without-realtime.sh); the tests that run alone wait until the
# other host tests are over (the sound group may go on beside them). The
# real-time group keeps about one core busy for its 26 minutes (its tests
# one or two at a time) and left the others idle: cold CI runs one group
# after another took 42:31 on four cores (the build 7:08, the host tests
# 6:50, the real-time group 25:53) and about 62 minutes on two (13:19,
# 13:01, 26:06, then the sound group and the emulated tests the ARM lane
# had left). Beside it at the lowest priority the other groups take only
# the cycles it leaves: the sound group's cases so passed inside its time on
# three cores (the busy window tests 625 s against 507 s alone, those that
# run alone 754 s against 765 s), and the emulated short tests beside it on
# two. On one core everything runs one group after another, the sound cases
# still without the right (the emulated tests that wait on the clock run
# beside them, and a real-time thread would hold those back past their
# limits).
SOUND_BESIDE_CORES ?= 2
test-run:
	@if [ "$$(nproc)" -ge "$(SOUND_BESIDE_CORES)" ]; then \
	  over=$$(mktemp -u "$${TMPDIR:-/tmp}/quillon-host-tests.XXXXXX"); \
	  ( s=0; scripts/without-realtime.sh nice -n 19 $(MAKE) --no-print-directory test-host || s=1; \
	    touch "$$over"; \
	    scripts/without-realtime.sh nice -n 19 $(MAKE) --no-print-directory test-sound || s=1; \
	    exit $$s ) & beside=$$!; \
	  status=0; $(MAKE) --no-print-directory test-realtime REALTIME_ALONE_AFTER="$$over" || status=1; \
	  wait $$beside || status=1; rm -f "$$over"; exit $$status; \
	else \
	  $(MAKE) --no-print-directory test-host && \
	  $(MAKE) --no-print-directory test-realtime && \
	    scripts/without-realtime.sh $(MAKE) --no-print-directory test-sound; \
	fi

# The three test groups of `make test-run`, which .ci/run schedules beside
# the ARM build and its tests. Every ctest call fails when its selection
# finds no test (a renamed pattern or an unreadable test list would
# otherwise pass with nothing run).
# ctest starts the longest tests first once it knows their times; a fresh
# build folder takes them from tests/costs (the times of a CI run), so the
# minute-long tests do not start last and leave the other cores idle at the
# end.
seed_costs = d=$(1)/Testing/Temporary; [ -f $$d/CTestCostData.txt ] || { mkdir -p $$d && cat $(2) >$$d/CTestCostData.txt && echo --- >>$$d/CTestCostData.txt; }

test-host:
	$(call seed_costs,build/test,tests/costs/host.txt)
	cd build/test && $(call timed,host-tests) ctest --no-tests=error --output-on-failure -j $(JOBS) -E '$(REALTIME_TESTS)' -LE '^sound$$' $(CTEST_ARGS)
	@$(call mark_done,host-tested)
# Each part runs even when one before failed; the step fails when any did.
# The real-time group in its lanes, from a build folder: the busy window
# tests $(1) at a time beside the light ones $(2) at a time, then, once the
# file $(3) exists (when given), the ones that run alone, one after another.
realtime_lanes = bash -c 'status=0; \
	  ctest --no-tests=error --output-on-failure -j $$4 -R "$$2" $(CTEST_ARGS) & busy=$$!; \
	  ctest --no-tests=error --output-on-failure -j $$5 -R "$$0" -E "$$1|$$2" $(CTEST_ARGS) || status=1; \
	  wait $$busy || status=1; \
	  if [ -n "$$3" ]; then until [ -e "$$3" ]; do sleep 2; done; fi; \
	  ctest --no-tests=error --output-on-failure -R "$$1" $(CTEST_ARGS) || status=1; \
	  exit $$status' '$(REALTIME_TESTS)' '$(REALTIME_ALONE)' '$(REALTIME_BUSY)' '$(3)' '$(1)' '$(2)'
# With REALTIME_ALONE_AFTER (a file's path) the tests that run alone wait
# until that file exists (test-run: until the other host tests are over).
test-realtime:
	$(call seed_costs,build/test,tests/costs/host.txt)
	cd build/test && $(call timed,host-realtime) $(call realtime_lanes,$(REALTIME_BUSY_JOBS),$(REALTIME_JOBS),$(REALTIME_ALONE_AFTER))
	@$(call mark_done,host-realtime)
test-sound:
	cd build/test && $(call timed,host-sound) ctest --no-tests=error --output-on-failure -j $(SOUND_JOBS) -L '^sound$$' $(CTEST_ARGS)

test-arm:
	$(MAKE) --no-print-directory arm-build
	$(MAKE) --no-print-directory arm-run
	$(MAKE) --no-print-directory equality

# The ARM build makes only what runs under the emulator (target arm_tests):
# the test programs of the ARM labels, which tests/CMakeLists.txt lists with
# the reason for each, and the equality program.
arm-build:
	scripts/install-deps.sh arm
	$(call timed,arm-configure) cmake --preset arm >/dev/null
	$(call timed,arm-build) cmake --build build/arm -j $(JOBS) --target arm_tests
	scripts/check-arm-shifts.sh build/arm

arm-run:
	$(call seed_costs,build/arm,tests/costs/arm.txt)
	cd build/arm && $(call timed,arm-tests) ctest --no-tests=error --output-on-failure -j $(JOBS) -L "$$(cat arm_labels.txt)" $(CTEST_ARGS)
# .ci/run runs the emulated tests in three parts, by the label each test
# carries beside its folder's (tests/CMakeLists.txt lists them with their
# reasons). The short ones, a process per suite, that do not wait on the
# clock run at the lowest priority beside the host's real-time group, whose
# other cores would be idle: even starved by the programs beside them they
# end well inside their timeout. The others (arm_later: the long ones,
# longest first, and those on the clock) run at normal priority once the
# real-time group is over; those whose result hangs on how their threads
# take turns (arm_alone) one at a time once every other emulated test is
# over.
arm-run-short:
	$(call seed_costs,build/arm,tests/costs/arm.txt)
	cd build/arm && $(call timed,arm-tests-short) ctest --no-tests=error --output-on-failure -j $(JOBS) -L "$$(cat arm_labels.txt)" -LE '^arm_(later|alone)$$' $(CTEST_ARGS)
arm-run-later:
	$(call seed_costs,build/arm,tests/costs/arm.txt)
	cd build/arm && $(call timed,arm-tests-later) ctest --no-tests=error --output-on-failure -j $(JOBS) -L "$$(cat arm_labels.txt)" -L '^arm_later$$' $(CTEST_ARGS)
arm-run-alone:
	cd build/arm && $(call timed,arm-tests-alone) ctest --no-tests=error --output-on-failure -j 1 -L "$$(cat arm_labels.txt)" -L '^arm_alone$$' $(CTEST_ARGS)

# The equality program on both machines, compared line by line: on x86-64
# from the test build and from equality-o3's.
equality:
	cmake --preset test >/dev/null
	cmake --build build/test -j $(JOBS) --target signature
	$(MAKE) --no-print-directory equality-o3
	$(MAKE) --no-print-directory equality-arm
	$(MAKE) --no-print-directory equality-run
# The equality program over libraries compiled as the programs users run
# are (the bench preset: -O3, as `make run`'s -O3 -g; -g changes no
# instruction and costs a sixth more compile time), since the test build's
# -O1 is not what goes on air: GCC's vectorisers run only from -O2, and
# what they fuse shows only here (with the build's -fno-tree-slp-vectorize
# taken out, nine lines of this program differ from ARM's at -O3 and none
# in the test build). Cold it compiles nearly every library: about 570
# CPU-s, 5:15 alone on two cores, about 5 minutes more of CI's two-core
# run (of its 90). .ci/run builds it in the ARM lane.
equality-o3:
	$(call timed,o3-configure) cmake --preset bench -B build/equality-o3 -DQL_BUILD_TESTS=ON -DQL_BUILD_BENCH=OFF >/dev/null
	$(call timed,o3-build) cmake --build build/equality-o3 -j $(JOBS) --target signature
	scripts/check-fused-addsub.sh build/equality-o3
# The ARM program is built again here too: a signature left from an older
# tree compares the old bits and shows differences that are not there.
equality-arm:
	$(call timed,arm-configure) cmake --preset arm >/dev/null
	$(call timed,arm-build) cmake --build build/arm -j $(JOBS) --target signature
# The comparison alone, once the three builds hold the program.
equality-run:
	$(call timed,equality) scripts/compare-arch.sh

# JACK's own races (its shared port buffers) are suppressed by
# tests/tsan.supp, each line with its reason; product code never is.
# The run is scheduled as `make test-run` is, for the same reason: the
# real-time group after the others, in the same lanes (the ones that judge
# time against the clock alone), then the sound label (TSAN_SOUND_JOBS), so
# the load of the other tests cannot make them miss their deadlines. An
# instrumented process takes about 2 GB: the parallel part runs as many at
# once as the memory free at the start holds at 2.5 GB each (at most one a
# core), and the real-time group's light lane one fewer than that beside
# its busy one (one run with every real-time test one after another took
# 2.7 hours). The longest tests start first (tests/costs/host.txt seeds a
# fresh build folder). Each group runs even when an earlier one failed; the
# target fails when any did.
tsan_env = TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp $$TSAN_OPTIONS"
TSAN_JOBS ?= $(shell m=$$(awk '/^MemAvailable:/ {print int($$2 / 2500000)}' /proc/meminfo); \
  n=$$(nproc); [ "$${m:-1}" -lt "$$n" ] && n=$${m:-1}; echo $$(( n < 1 ? 1 : n )))
TSAN_REALTIME_JOBS ?= $(shell n=$$(( $(TSAN_JOBS) - 1 )); echo $$(( n < 1 ? 1 : n > $(REALTIME_JOBS) ? $(REALTIME_JOBS) : n )))
# A sound case holds far more under the sanitizer: FM - Loud's composite
# case 6.9 GB at its peak (471 s alone on a loaded machine). Three at once
# beside other work left the machine swapping, and two cases' program
# starts missed their minute. The sound label runs as many at once as the
# free memory holds at 7 GB each, SOUND_JOBS at most, one at least.
TSAN_SOUND_JOBS ?= $(shell m=$$(awk '/^MemAvailable:/ {print int($$2 / 7000000)}' /proc/meminfo); \
  n=$(SOUND_JOBS); [ "$${m:-1}" -lt "$$n" ] && n=$${m:-1}; echo $$(( n < 1 ? 1 : n )))
tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build build/tsan -j $(JOBS)
	@$(call seed_costs,build/tsan,tests/costs/host.txt)
	@cd build/tsan && status=0; \
	  $(tsan_env) $(call timed,tsan-host) ctest --no-tests=error --output-on-failure -j $(TSAN_JOBS) -E '$(REALTIME_TESTS)' -LE '^sound$$' $(CTEST_ARGS) || status=1; \
	  $(tsan_env) $(call timed,tsan-realtime) $(call realtime_lanes,1,$(TSAN_REALTIME_JOBS),) || status=1; \
	  $(tsan_env) $(call timed,tsan-sound) ctest --no-tests=error --output-on-failure -j $(TSAN_SOUND_JOBS) -L '^sound$$' $(CTEST_ARGS) || status=1; \
	  exit $$status

# What of `make tsan` .ci/run runs (its ARM lane), so that a new race fails
# a submission: the tests that start the whole program, under the thread
# sanitizer, from the program and the one test program they need (the
# others are left unbuilt: ctest lists them as <program>_NOT_BUILT, which
# the selection leaves out). The settings-files program's tests (label
# `settings`: the program started and stopped with its files, its buttons
# and choices through the web server) and the scripts that drive the program
# (tests/tsan_program_tests.txt: among them three short window tests that
# read meters and load a preset through "/json" while the window draws, where
# the web views' and the window's threads meet); the window tests that judge
# frame rates and the attacks that keep cores busy against the clock stay in
# `make tsan`.
TSAN_PROGRAM_TESTS := $(shell cat tests/tsan_program_tests.txt)
TSAN_PROGRAM_JOBS ?= 3
tsan-program-build:
	$(call timed,tsan-configure) cmake --preset tsan >/dev/null
	$(call timed,tsan-build) cmake --build build/tsan -j $(JOBS) --target quillon test_settings_files
tsan-program:
	@cd build/tsan && status=0; \
	  $(tsan_env) $(call timed,tsan-tests) ctest --no-tests=error --output-on-failure -j $(TSAN_PROGRAM_JOBS) -L '^settings$$' $(CTEST_ARGS) || status=1; \
	  $(tsan_env) $(call timed,tsan-scripts) ctest --no-tests=error --output-on-failure -j $(TSAN_PROGRAM_JOBS) -R '$(TSAN_PROGRAM_TESTS)' $(CTEST_ARGS) || status=1; \
	  exit $$status

# Every libFuzzer program of tests/fuzz (clang, linking the fuzz preset's
# libraries), each run FUZZ_SECONDS from its seeds
# (.ci/run builds them in its ARM lane and runs each 5 s). The ctest
# `Fuzzers` of `make test` builds and runs the parsers' programs on its own.
# With FUZZ_MODEL_ONLY=1 (.ci/run, whose host lane runs `Fuzzers`) only the
# programs over the model, which `Fuzzers` cannot build, are built and run:
# the others would repeat its 5 s runs of the same parsers' entries under
# the same sanitizers.
FUZZ_SECONDS ?= 60
FUZZ_MODEL_ONLY ?=
fuzz: deps
	$(MAKE) --no-print-directory fuzz-build
	$(MAKE) --no-print-directory fuzz-run
fuzz-build:
	$(call timed,fuzz-configure) cmake --preset fuzz >/dev/null
	$(call timed,fuzz-build) cmake --build build/fuzz -j $(JOBS) --target $(if $(FUZZ_MODEL_ONLY),fuzzers_model,fuzzers)
fuzz-run:
	$(call timed,fuzz-run) tests/fuzz/run_fuzzers.sh $(FUZZ_SECONDS) $(if $(FUZZ_MODEL_ONLY),--only build/fuzz/tests/fuzz/model_fuzzers.txt) build/fuzz/tests/fuzz

bench: deps
	cmake --preset bench >/dev/null
	cmake --build build/bench -j $(JOBS)
	scripts/check-fused-addsub.sh build/bench
	for b in build/bench/bench/bench_*; do [ -x "$$b" ] && "$$b" $(BENCH_ARGS) || exit 1; done

# The whole processor on one programme: real-time factor, instructions per
# second of audio, memory (bench/params_whole_chain.cpp).
# The long run (not part of `make test`): the whole program fed the sound
# tests' real programme as fast as it takes it for SOAK_HOURS hours of audio
# (default 24), the web server polled each second, the next built-in preset
# loaded every 10 minutes of audio; a table per hour of audio
# (bench/soak/params_soak.cpp). The memory bound needs 2 hours of audio, the
# CPU bound 3: `make soak SOAK_HOURS=3` is the shortest run that judges all
# (about 7 minutes of wall time on a loaded 15-core machine, 1 hour 2.5).
SOAK_HOURS ?= 24
soak: deps
	cmake --preset bench >/dev/null
	cmake --build build/bench -j $(JOBS) --target soak_params
	SOAK_HOURS=$(SOAK_HOURS) build/bench/bench/soak_params

bench-chain: deps
	cmake --preset bench >/dev/null
	cmake --build build/bench -j $(JOBS) --target bench_params_whole_chain
	scripts/check-fused-addsub.sh build/bench
	scripts/bench-chain.sh build/bench

# The same programmes built for 32-bit ARM and run under qemu-arm with our
# guest-instruction counter (tools/insn_count): instructions per second of
# audio and the ten functions that cost most. The arm preset with the
# benchmarks on, in a folder of its own (the ARM test build leaves them out).
bench-chain-arm:
	scripts/install-deps.sh arm
	cmake --preset arm -B build/arm-bench -DQL_BUILD_BENCH=ON >/dev/null
	cmake --build build/arm-bench -j $(JOBS) --target bench_params_whole_chain
	scripts/bench-chain-arm.sh build/arm-bench

# Each built-in preset through the whole program on the whole real programme
# (150 s of recordings from Debian packages, tests/sound/make_programme.sh),
# optimised build, each in a process of its own: the table of its targets,
# measured (tests/sound; `ctest -L sound` runs the same on 60 s under the
# sanitizers).
sound-report: deps
	cmake -S . -B build/sound -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_BUILD_TESTS=ON -DQL_BUILD_BENCH=OFF >/dev/null
	cmake --build build/sound -j $(JOBS) --target test_sound
	cd build/sound/tests/sound && for t in $$(./test_sound --gtest_list_tests | awk '/^  /{print $$1}'); do \
	  QL_SOUND_SECONDS=$${QL_SOUND_SECONDS:-150} ./test_sound --gtest_filter="*.$$t" 2>/dev/null | \
	    grep -E '^(  [a-zA-Z0-9]|    [a-zA-Z]|[A-Z][A-Za-z -]+$$)' | grep -vE '^  (Actual|Expected|Which)'; done

# One style for the whole tree (.clang-format).
format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
