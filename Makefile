# Quorvane: `make run` to start the program, `make test` to run every test.
# Both install the Debian packages they need first (scripts/install-deps).

BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_FLAGS ?=
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure build run test test-sanitize fuzz format format-check check-layers tidy clean install package

all: build

deps:
	@scripts/install-deps

# Ninja for a new build folder: it rebuilds in less time than make and prints one line a step.
# A folder configured before keeps its generator; make's own folder chatter is off either way.
GENERATOR = $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-G Ninja)
MAKEFLAGS += --no-print-directory

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		-DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Installs under $(PREFIX) (default /usr/local), inside $(DESTDIR) when given:
#   make install DESTDIR=/tmp/x PREFIX=/usr
install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The Debian package, $(BUILD_DIR)/quorvane_<version>_<arch>.deb, always for /usr.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB

# Builds only the window program (not quorvane-join, the tests or the benchmarks) and starts it;
# without a display it runs on a virtual one (Xvfb), named on the terminal.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target quorvane
	@scripts/run-window $(BUILD_DIR)/quorvane

test: build
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The tests built with AddressSanitizer (leak detection on) and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@cd $(SANITIZE_DIR) && QT_QPA_PLATFORM=offscreen \
		ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
		UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# The parsers of outside bytes under libFuzzer (clang, with AddressSanitizer and UBSan): each
# fuzz/ target for FUZZ_SECONDS on its own copy of fuzz/corpus/<target> in $(FUZZ_DIR)/corpus/,
# which keeps what the runs add. An input that brings a target down is kept as
# $(FUZZ_DIR)/findings/<target>-crash-* (or -leak-*, -timeout-*); replay it with
# $(FUZZ_DIR)/fuzz/fuzz_<target> FILE; the other targets still run, and the make fails at the
# end. FUZZ_FLAGS passes more libFuzzer options, e.g.
# FUZZ_FLAGS="-fork=1 -ignore_crashes=1" to go on past a crash.
fuzz:
	@scripts/install-deps --fuzz
	@cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DQUORVANE_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_scan fuzz_headers fuzz_comments fuzz_splice
	@mkdir -p $(FUZZ_DIR)/findings
	@failed=; for t in scan headers comments splice; do \
		mkdir -p $(FUZZ_DIR)/corpus/$$t && cp fuzz/corpus/$$t/* $(FUZZ_DIR)/corpus/$$t/ || exit 1; \
		echo "fuzz_$$t: $(FUZZ_SECONDS) s"; \
		UBSAN_OPTIONS=print_stacktrace=1 $(FUZZ_DIR)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) \
			-dict=fuzz/ogg.dict -artifact_prefix=$(FUZZ_DIR)/findings/$$t- -print_final_stats=1 \
			$(FUZZ_FLAGS) $(FUZZ_DIR)/corpus/$$t || failed="$$failed fuzz_$$t"; \
	done; \
	if [ -n "$$failed" ]; then echo "Found faults:$$failed (inputs in $(FUZZ_DIR)/findings/)"; exit 1; fi

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

# Fails when a source file does not follow .clang-format.
format-check: deps
	@clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

# Fails when a layer includes a header of a layer above it.
check-layers:
	@scripts/check-layers

# clang-tidy with the checks of .clang-tidy over every source file; any finding fails.
tidy: build
	@run-clang-tidy -quiet -p $(BUILD_DIR) '$(CURDIR)/(app|cli|common|decode|join|joinlist|ogg|platform|settings|tests|bench|fuzz)/' \
		> $(BUILD_DIR)/tidy.log 2>&1 || { grep -E '(warning|error):' $(BUILD_DIR)/tidy.log; exit 1; }
	@echo "clang-tidy: no findings"

clean:
	@rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
