# The two everyday commands: `make demo` and `make test`. Both install what they need.
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --timeout 600
# intercept_tls_get_addr=0: GCC 12's (and clang 14's) sanitizer runtime takes a thread's
# dynamic TLS block for a pre-2.25 glibc one whenever its address happens to sit 16 bytes into
# a page, reads a bogus range from the two words before it, and the leak check at exit then dies
# with "Tracer caught signal 11" -- now and then, on whichever test drew that address. Without
# the interceptor, threads' static TLS and stacks are still scanned.
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0 \
          LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all deps demo docs-sheet build test test-normal test-sanitize bench fuzz soak clean

all: build

deps:
	@scripts/install-deps

build-release/CMakeCache.txt: | deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKAZ_BUILD_TESTS=OFF -DKAZ_BUILD_BENCH=OFF

# Builds the player and the bundled demo (generated into build-release/demo/) and plays it;
# without a display it renders build-release/demo.mp4 and build-release/demo-sheet.png instead.
demo: deps build-release/CMakeCache.txt
	cmake --build build-release -j $(JOBS) --target kazdemo kaz_shaders kaz_demo_assets
	scripts/play-demo ./build-release/bin/kazdemo build-release/demo build-release

# The contact sheet of the bundled demo that the README shows (renders the demo headless once).
docs-sheet: deps build-release/CMakeCache.txt
	cmake --build build-release -j $(JOBS) --target kazdemo kaz_shaders kaz_demo_assets
	KAZ_HEADLESS=1 scripts/play-demo ./build-release/bin/kazdemo build-release/demo build-release
	cp build-release/demo-sheet.png docs/demo-sheet.png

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

# Runs every libFuzzer target for FUZZ_SECONDS seconds from the seed corpora (clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer). Corpora and findings stay in build-fuzz/fuzz/.
FUZZ_SECONDS ?= 60
FUZZ_FLAGS = -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
             -fno-omit-frame-pointer -Wno-unknown-warning-option
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DKAZ_FUZZ=ON -DKAZ_BUILD_TESTS=OFF -DKAZ_BUILD_BENCH=OFF \
	    -DCMAKE_C_FLAGS="$(FUZZ_FLAGS)" -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)"
	cmake --build build-fuzz -j $(JOBS) --target kaz_fuzz
	scripts/run-fuzz build-fuzz $(FUZZ_SECONDS)

# Plays the bundled demo headless again and again for SOAK_MINUTES minutes (a debug build, so
# OpenGL errors are reported) and fails when resident memory grows from run to run or an
# OpenGL error is reported.
SOAK_MINUTES ?= 10
soak: deps
	cmake -S . -B build-soak -DCMAKE_BUILD_TYPE=Debug -DKAZ_BUILD_TESTS=OFF -DKAZ_BUILD_BENCH=OFF
	cmake --build build-soak -j $(JOBS) --target kazdemo kaz_shaders kaz_demo_assets
	scripts/soak build-soak $(SOAK_MINUTES)

clean:
	rm -rf build build-asan build-release build-bench build-fuzz build-soak
