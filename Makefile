# Tarvix: top-level entry points. `make run` and `make test` set up a fresh
# Debian 12 machine (missing packages, npm modules), build and go.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_SEED ?= 1
ASAN_DIR ?= build-asan
WERROR ?= OFF

.PHONY: all deps configure build jackd2 run test bench clean fuzz test-asan format format-check

all: build

deps:
	tools/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DTARVIX_WERROR=$(WERROR)

configure: $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps build
	$(BUILD_DIR)/tarvix

# jackd2 unpacked into the build folder, for the JACK cases that every test
# run also runs on jackd2 (fetched once per build folder).
jackd2:
	tools/fetch-jackd2 $(BUILD_DIR)

test: deps build jackd2
	tools/run-tests $(BUILD_DIR)

bench: deps build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	tools/run-benchmarks $(BUILD_DIR)

# Parser fuzzing with libFuzzer: Debian's clang 14, ASan + UBSan, only the
# fuzz targets and the libraries they link are built.
FUZZ_SANITIZE = -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
$(FUZZ_DIR)/build.ninja:
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTARVIX_FUZZ=ON \
	  -DCMAKE_C_FLAGS="$(FUZZ_SANITIZE)" -DCMAKE_CXX_FLAGS="$(FUZZ_SANITIZE)" \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g"

fuzz: deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz-targets
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_SEED=$(FUZZ_SEED) tests/fuzz/run-fuzz $(FUZZ_DIR)

# The whole suite built by gcc with AddressSanitizer and UBSan.
ASAN_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
$(ASAN_DIR)/build.ninja:
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_FLAGS="$(ASAN_FLAGS)" -DCMAKE_CXX_FLAGS="$(ASAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(ASAN_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(ASAN_FLAGS)"

test-asan: deps $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)
	tools/fetch-jackd2 $(ASAN_DIR)
	ASAN_OPTIONS=$${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
	LSAN_OPTIONS=$${LSAN_OPTIONS:-suppressions=$(CURDIR)/tests/asan/lsan.supp:print_suppressions=0} \
	UBSAN_OPTIONS=$${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
	  tools/run-tests $(ASAN_DIR)

# C++ formatting (clang-format, .clang-format); the interface has its own
# (cd ui && npm run format).
format:
	tools/format/format

format-check:
	tools/format/format --check

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) $(ASAN_DIR)
