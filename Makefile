# make         install what is missing, configure and build
# make test    build and run every test (C++ and Python)
# make run     compile the example query with the command-line program
# make asan    build and test with AddressSanitizer and UndefinedBehaviorSanitizer
# make tsan    build and run the C++ tests with ThreadSanitizer
# make pgo     build with profile-guided optimisation in $(PGO_BUILD): a counting build runs
#              the benchmark requests, and the final build is optimised for what they ran
# make format  reformat our C++ sources in place with clang-format (generated code is
#              not ours: it lives in the build tree)
# make lint    check the layers' includes, reserved identifiers and the formatting of every
#              C++ source of ours (make format fixes the last)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
PGO_BUILD ?= build-pgo
PGO_GEN_BUILD ?= build-pgo-gen
PGO_PROFILE = $(CURDIR)/$(PGO_GEN_BUILD)/profile
JOBS ?= $(shell nproc)
EXAMPLE ?= examples/hello.omrel
CXX_DIRS = src python/bindings python/extension tests bench
CXX_FILES = git ls-files -- $(CXX_DIRS) | grep -E '\.(cpp|hpp|h)$$'

.PHONY: all deps configure build test run asan tsan pgo bench clean format lint

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: build
	$(BUILD)/bin/lumora -f $(EXAMPLE)

asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMORA_SANITIZE=ON -DLUMORA_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The C++ tests only: the Python interpreter is not built with ThreadSanitizer.
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_TSAN=ON -DLUMORA_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp" ctest --test-dir $(TSAN_BUILD) -L cxx --output-on-failure -j $(JOBS)

# The training is the compile benchmark (every query of bench/queries on both emitters and
# in every dialect, and the generated selection), run briefly.
pgo: deps
	cmake -S . -B $(PGO_GEN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_PGO=generate \
	  -DLUMORA_PGO_DIR=$(PGO_PROFILE)
	cmake --build $(PGO_GEN_BUILD) -j $(JOBS) --target bench_compile
	rm -rf $(PGO_PROFILE)
	$(PGO_GEN_BUILD)/bin/bench_compile --benchmark_min_time=0.05 >/dev/null 2>&1
	cmake -S . -B $(PGO_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_PGO=use \
	  -DLUMORA_PGO_DIR=$(PGO_PROFILE)
	cmake --build $(PGO_BUILD) -j $(JOBS)

bench: build
	@for b in $(BUILD)/bin/bench_*; do $$b; done
	PYTHONPATH=$(BUILD)/python python3 bench/parse_road_python.py
	@if command -v valgrind >/dev/null; then \
	  python3 scripts/python_entry_instructions.py --build $(BUILD); \
	else echo "bench: valgrind is not installed, no Python / C++ instruction ratio"; fi

format:
	@$(CXX_FILES) | xargs clang-format -i

lint: configure
	python3 scripts/check_layers.py --layers $(BUILD)/layers.json
	python3 scripts/check_names.py $(CXX_DIRS)
	@$(CXX_FILES) | xargs -P $(JOBS) -n 50 clang-format --dry-run --Werror || \
	  { echo "lint: sources out of the project's format (make format fixes them)"; exit 1; }

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(PGO_BUILD) $(PGO_GEN_BUILD)
