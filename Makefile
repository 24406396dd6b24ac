# Two commands stay true on a fresh machine: `make demo` and `make test`.
# Each first installs what it needs and the machine lacks (scripts/deps.sh).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=
# More cmake -D settings for the configure step, e.g. -DVELK_TESTS=OFF.
CMAKE_FLAGS ?=

BINDIR = $(DESTDIR)$(PREFIX)/bin
MAN1DIR = $(DESTDIR)$(PREFIX)/share/man/man1
DATADIR = $(DESTDIR)$(PREFIX)/share/velk

.PHONY: all build configure tool test demo lint-man install uninstall clean sanitize fuzz-build fuzz fuzz-smoke ci

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The command and the fixture builder only: no test suite, no GoogleTest.
tool: configure
	cmake --build $(BUILD) -j $(JOBS) --target velk mkfixture

test:
	scripts/deps.sh test
	$(MAKE) build lint-man
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

demo:
	scripts/deps.sh demo
	$(MAKE) tool
	BUILD=$(BUILD) scripts/demo.sh

# The manual page must render without a warning.
lint-man:
	mandoc -T lint -W warning doc/velk.1

# The command (stripped: the build keeps its debug information, the
# installed copy does not), its manual page and the boot-disk data file;
# PREFIX and DESTDIR as usual (make install DESTDIR=/tmp/stage PREFIX=/usr).
install: configure
	cmake --build $(BUILD) -j $(JOBS) --target velk
	install -d $(BINDIR) $(MAN1DIR) $(DATADIR)
	install -s -m 755 $(BUILD)/velk $(BINDIR)/velk
	install -m 644 doc/velk.1 $(MAN1DIR)/velk.1
	install -m 644 examples/BOOT.DAT $(DATADIR)/BOOT.DAT

uninstall:
	rm -f $(BINDIR)/velk $(MAN1DIR)/velk.1 $(DATADIR)/BOOT.DAT
	rmdir $(DATADIR) 2>/dev/null || true

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DVELK_SANITIZE=ON
	cmake --build $(BUILD)-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD)-asan --output-on-failure --no-tests=error -j $(JOBS)

# The libFuzzer targets (clang), one per reader of outside bytes, each run
# for FUZZ_SECONDS by fuzz/run.sh; the corpora grow in $(BUILD)-fuzz/corpus,
# seeded from fuzz/corpus (fuzz/make_seeds.sh makes the seeds again).
FUZZ_TARGETS = volume journal journal_commit journal_held journal_index data_file locator report fat32 device_identity fat32_dirs
FUZZ_SECONDS ?= 60
fuzz-build:
	CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_FUZZ=ON -DVELK_TESTS=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

fuzz: fuzz-build
	for t in $(FUZZ_TARGETS); do fuzz/run.sh $(BUILD)-fuzz $$t $(FUZZ_SECONDS) || exit 1; done

# In CI: every target briefly.
fuzz-smoke: FUZZ_SECONDS=40
fuzz-smoke: fuzz

# What CI runs: the tests, the sanitizer build, a short fuzz run.
ci: test sanitize fuzz-smoke

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz
