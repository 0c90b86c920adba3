# Quorvane: `make run` to start the program, `make test` to run every test.
# Both install the Debian packages they need first (scripts/install-deps).

BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps build run test test-sanitize format format-check tidy clean install package

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Installs under $(PREFIX) (default /usr/local), inside $(DESTDIR) when given:
#   make install DESTDIR=/tmp/x PREFIX=/usr
install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The Debian package, $(BUILD_DIR)/quorvane_<version>_<arch>.deb, always for /usr.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB

# Starts the program; without a display it runs on a virtual one (Xvfb).
run: build
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
		$(BUILD_DIR)/quorvane; \
	else \
		echo "No display: starting on a virtual X display (xvfb-run)."; \
		xvfb-run -a -s "-screen 0 1280x1024x24" $(BUILD_DIR)/quorvane; \
	fi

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

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

# Fails when a source file does not follow .clang-format.
format-check: deps
	@clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

# clang-tidy with the checks of .clang-tidy over every source file; any finding fails.
tidy: build
	@run-clang-tidy -quiet -p $(BUILD_DIR) '$(CURDIR)/(app|common|engine|joinlist|platform|settings|tests|bench)/' \
		> $(BUILD_DIR)/tidy.log 2>&1 || { grep -E '(warning|error):' $(BUILD_DIR)/tidy.log; exit 1; }
	@echo "clang-tidy: no findings"

clean:
	@rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
