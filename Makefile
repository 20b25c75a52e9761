# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-san
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
PACKAGE_BUILD ?= build-package
# Seconds each fuzz target runs: `make fuzz SECONDS=600`.
SECONDS ?= 60

.PHONY: all bootstrap configure build run demo-server test test-fast test-san test-tsan test-fuzz fuzz fuzz-build bench package clean

all: build

bootstrap:
	@tools/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The desktop application, identifying against a local service with a demo
# catalogue (server/demo.sh); the command-line front end's help without it.
run: build
	@app=$$(ls $(BUILD)/ui/melodex $(BUILD)/melodex 2>/dev/null | head -n 1); \
	if [ -n "$$app" ]; then server/demo.sh $(BUILD) "$$app"; else $(BUILD)/melodex-cli --help; fi

# The local identification service alone, on 127.0.0.1:8080, until Ctrl-C.
demo-server: build
	@server/demo.sh $(BUILD)

test-fast: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-san: bootstrap
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DMELODEX_SANITIZE=address,undefined -DMELODEX_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

test-tsan: bootstrap
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DMELODEX_SANITIZE=thread -DMELODEX_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

# The libFuzzer programs: clang, its own build folder, the core instrumented.
fuzz-build: bootstrap
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMELODEX_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

# Every fuzz target for SECONDS seconds; prints executions and findings per target.
fuzz: fuzz-build
	@fuzz/run $(FUZZ_BUILD) $(SECONDS)

# Each fuzz target briefly over its seeds and kept regressions, with a fixed
# random seed, so that they keep building and keep passing; finding new
# faults is the long run's work (`make fuzz`).
test-fuzz: fuzz-build
	@FUZZ_SEED=1 fuzz/run $(FUZZ_BUILD) 3

# Every test in a plain build, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the fuzz targets briefly.
test: test-fast test-san test-fuzz

bench: bootstrap
	@cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DMELODEX_BUILD_TESTS=OFF >/dev/null
	@cmake --build build-release -j $(JOBS)

# The Debian packages (melodex, and melodex-idserver when it is built) from an
# optimised build without tests, with Debian's hardening flags, left in
# $(PACKAGE_BUILD). tools/check_package installs them on a clean Debian 12.
HARDENING = -fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2
package: bootstrap
	@cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DMELODEX_BUILD_TESTS=OFF -DMELODEX_BUILD_BENCH=OFF \
	  -DCMAKE_C_FLAGS="$(HARDENING)" -DCMAKE_CXX_FLAGS="$(HARDENING)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	@cd $(PACKAGE_BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD) build-release
