# The two set-up commands: `make run` and `make test`. Both install what they
# need first (scripts/install-deps.sh changes nothing when all is present).
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
ARM_LABELS ?= dsp|dynamics|multiband|blocks|clipper|fm|runtime|params|processing|settings|mpx_ip|gui

.PHONY: run test test-arm tsan bench bench-chain deps format clean

deps:
	scripts/install-deps.sh

run: deps
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target quillon
	./build/release/src/quillon $(if $(DISPLAY),,--no-gui) $(ARGS)

# Tests that run audio against the clock (devices, peers, the program end to
# end, an encoder paced in real time) run one at a time after the others, so
# the machine's load cannot make them miss their deadlines.
REALTIME_TESTS = EndToEnd[./]|SoundCardOnJack|Aes67[.]|TesselOutputSettings[.]RunningEncoder

test: deps
	cmake --preset test >/dev/null
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS) -E '$(REALTIME_TESTS)' $(CTEST_ARGS)
	cd build/test && ctest --output-on-failure -R '$(REALTIME_TESTS)' $(CTEST_ARGS)

test-arm:
	scripts/install-deps.sh arm
	cmake --preset arm >/dev/null
	cmake --build build/arm -j $(JOBS)
	cd build/arm && ctest --output-on-failure -j $(JOBS) -L '$(ARM_LABELS)' $(CTEST_ARGS)
	cmake --preset test >/dev/null
	cmake --build build/test -j $(JOBS) --target signature
	scripts/compare-arch.sh

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

bench: deps
	cmake --preset bench >/dev/null
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/bench/bench_*; do [ -x "$$b" ] && "$$b" $(BENCH_ARGS) || exit 1; done

# The whole processor on one programme: real-time factor, instructions per
# second of audio, memory (bench/params_whole_chain.cpp).
bench-chain: deps
	cmake --preset bench >/dev/null
	cmake --build build/bench -j $(JOBS) --target bench_params_whole_chain
	scripts/bench-chain.sh build/bench

# One style for the whole tree (.clang-format).
format:
	git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	rm -rf build
