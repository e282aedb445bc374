# Entry points for newcomers and CI. Everything builds in build/ (Release in build-release/ for benchmarks).
# The build tool's own "Entering/Leaving directory" lines would interleave with the demo's output.
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo bench install package clean sanitize sanitize-thread fuzz fuzz-build fuzz-replay

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRESMIN_BENCH=OFF $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The demo needs the tool only, not the tests.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target resmin_cli
	@$(BUILD)/resmin --example nist-bounded -o display=iter

sanitize:
	@LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp $(MAKE) test BUILD=build-asan CMAKE_FLAGS=-DRESMIN_SANITIZE=ON

# The multi-threaded tests (CTest label "threads") under ThreadSanitizer, in build-tsan/.
sanitize-thread: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRESMIN_BENCH=OFF -DRESMIN_SANITIZE_THREAD=ON >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target threads_tests resmin_cli
	@cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest -L threads --output-on-failure -j $(JOBS)

# Every fuzz target under libFuzzer (clang, AddressSanitizer and UndefinedBehaviorSanitizer) for
# FUZZ_SECONDS each, all at once, in build-fuzz/; prints executions, coverage and findings.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = $(shell tools/run-fuzz --targets)
fuzz: fuzz-build
	@tools/run-fuzz build-fuzz $(FUZZ_SECONDS)

fuzz-build:
	@scripts/install-deps fuzz
	@cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DRESMIN_FUZZ=ON -DRESMIN_BENCH=OFF -DRESMIN_PYTHON=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

# The fuzz targets built with clang replay the checked-in corpus once each (CI does this, so
# that the clang build cannot break unnoticed).
fuzz-replay: fuzz-build
	@tools/run-fuzz build-fuzz replay

bench:
	@scripts/install-deps bench
	@cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DRESMIN_TESTS=OFF -DRESMIN_BENCH=ON >/dev/null
	@cmake --build build-release -j $(JOBS)
	@tools/run-bench build-release

# make install PREFIX=/opt/resmin (or CMAKE_INSTALL_PREFIX=/opt/resmin) installs there instead
# of the prefix the build was configured with (/usr/local by default).
INSTALL_PREFIX = $(or $(PREFIX),$(CMAKE_INSTALL_PREFIX))
install: build
	@cmake --install $(BUILD) $(if $(INSTALL_PREFIX),--prefix $(INSTALL_PREFIX))

# The Debian packages (build-package/*.deb) installing into /usr: resmin (the tool and the shared
# library), libresmin-dev (headers, CMake package, pkg-config) and python3-resmin (the module).
package:
	@scripts/install-deps package
	@cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON -DRESMIN_TESTS=OFF -DRESMIN_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-package -j $(JOBS)
	@cd build-package && cpack -G DEB

clean:
	@rm -rf build build-release build-asan build-tsan build-package build-fuzz
