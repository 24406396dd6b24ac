# Two commands stay true on a fresh machine: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo clean sanitize fuzz fuzz-smoke ci

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

demo: build
	BUILD=$(BUILD) scripts/demo.sh

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DVELK_SANITIZE=ON
	cmake --build $(BUILD)-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD)-asan --output-on-failure --no-tests=error -j $(JOBS)

# The libFuzzer target (clang). FUZZ_SECONDS bounds a run; the corpus grows in
# $(BUILD)-fuzz/corpus, seeded from fuzz/corpus.
FUZZ_SECONDS ?= 60
fuzz:
	CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_FUZZ=ON -DVELK_TESTS=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_volume
	mkdir -p $(BUILD)-fuzz/corpus $(BUILD)-fuzz/artifacts
	cp -n fuzz/corpus/* $(BUILD)-fuzz/corpus/
	$(BUILD)-fuzz/fuzz_volume -max_total_time=$(FUZZ_SECONDS) -timeout=20 -rss_limit_mb=2048 \
	  -max_len=70000 -artifact_prefix=$(BUILD)-fuzz/artifacts/ $(BUILD)-fuzz/corpus fuzz/corpus

fuzz-smoke: FUZZ_SECONDS=60
fuzz-smoke: fuzz

# What CI runs: the tests, the sanitizer build, a short fuzz run.
ci: test sanitize fuzz-smoke

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz
