# The two everyday commands: `make demo` and `make test`. Both install what they need.
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --timeout 600
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
          LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all deps demo build test test-normal test-sanitize bench clean

all: build

deps:
	@scripts/install-deps

build-release/CMakeCache.txt: | deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKAZ_BUILD_TESTS=OFF -DKAZ_BUILD_BENCH=OFF

# Builds the player and the bundled demo (generated into build-release/demo/) and plays it.
demo: deps build-release/CMakeCache.txt
	cmake --build build-release -j $(JOBS) --target kazdemo kaz_shaders kaz_demo_assets
	./build-release/bin/kazdemo build-release/demo

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

test: test-normal test-sanitize

test-normal: build
	cd build && ctest $(CTEST_FLAGS)

test-sanitize: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKAZ_SANITIZE=ON -DKAZ_BUILD_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && $(SAN_ENV) ctest $(CTEST_FLAGS)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKAZ_BUILD_TESTS=ON -DKAZ_BUILD_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bin/bench_*; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf build build-asan build-release build-bench
