# The two commands a newcomer needs: `make demo` and `make test`.
# Both install what is missing (as root, with apt-get) and build with CMake.
# `make install` (PREFIX, DESTDIR) and `make package` (a .deb) for users.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
RELEASE_BUILD ?= build-release
INSTALL_BUILD ?= build-install
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
# make test's builds treat warnings as errors; a user's build does not.
WERROR     = -DDWL_WERROR=ON
PREFIX     ?= /usr/local
DESTDIR    ?=
PACKAGE_BUILD ?= build-package
VM_BUILD   ?= build-vm
# The package's programs are built hardened, as Debian builds its own
# (dpkg-buildflags with hardening=+all).
HARDENING_CXXFLAGS ?= -D_FORTIFY_SOURCE=2 -fstack-protector-strong
HARDENING_LDFLAGS  ?= -Wl,-z,relro -Wl,-z,now

# No "Entering/Leaving directory" lines, from this make nor from the make
# that cmake --build runs (it takes these flags from the environment).
MAKEFLAGS += --no-print-directory

.PHONY: all build demo test test-normal test-release test-asan test-tsan tsan test-fuzz fuzz deps \
        install package package-deb test-install clean

all: build

deps:
	@./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

# The demo shows the run; the build's output goes to a log.
demo: deps
	@mkdir -p $(BUILD)
	@echo "Building dwl-sim (output in $(BUILD)/demo-build.log) ..."
	@{ cmake -S . -B $(BUILD) $(CMAKE_ARGS) && cmake --build $(BUILD) -j $(JOBS) --target dwl-sim; } \
	  > $(BUILD)/demo-build.log 2>&1 || { tail -n 30 $(BUILD)/demo-build.log; \
	  echo "demo: the build failed; the whole output is in $(BUILD)/demo-build.log" >&2; exit 1; }
	./scripts/demo.sh $(BUILD)

# The programs and their pages only: a folder of its own without the tests,
# so that whatever CMake installs is built and nothing else.
install: deps
	cmake -S . -B $(INSTALL_BUILD) -DDWL_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(INSTALL_BUILD) --prefix "$(PREFIX)"

# A release build of its own, without the tests, so that no test or
# sanitizer setting reaches the package. Warnings are errors only when
# make test builds it (test-install), and set each time: the folder is
# shared.
PACKAGE_WERROR ?= -DDWL_WERROR=OFF

package: deps
	@$(MAKE) package-deb

package-deb:
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DDWL_TESTS=OFF $(PACKAGE_WERROR) -DCMAKE_CXX_FLAGS="$(HARDENING_CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(HARDENING_LDFLAGS)" $(CMAKE_ARGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(PACKAGE_BUILD)/dwl_*.deb

# Each step's output goes to a log in its build folder; the end says which
# step passed or failed and where its log is (scripts/test-steps.sh).
test: deps
	@MAKE="$(MAKE)" ./scripts/test-steps.sh normal=$(BUILD) release=$(RELEASE_BUILD) \
	  asan=$(ASAN_BUILD) tsan=$(TSAN_BUILD) fuzz=$(FUZZ_BUILD) install=$(PACKAGE_BUILD)

test-normal:
	cmake -S . -B $(BUILD) $(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The Release build a packager makes (-O3 warns of what -O2 does not),
# tests included, and its tests run.
test-release:
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release $(WERROR) $(CMAKE_ARGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	ctest --test-dir $(RELEASE_BUILD) --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DDWL_SANITIZE=ON $(WERROR) $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The tests that run threads, under ThreadSanitizer; only their own
# executables (and the programs they run) are built.
test-tsan:
	cmake -S . -B $(TSAN_BUILD) -DDWL_TSAN=ON $(WERROR) $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target threaded_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -L threads

tsan: deps
	$(MAKE) test-tsan

# The fuzz targets under clang's libFuzzer (when installed): a short run of
# the same inputs every time. The normal builds run them on their seeds.
test-fuzz:
	FUZZ_BUILD=$(FUZZ_BUILD) JOBS=$(JOBS) ./scripts/fuzz.sh smoke

# Each fuzz target for FUZZ_SECONDS seconds; findings in $(FUZZ_BUILD)/artifacts/.
fuzz: deps
	FUZZ_BUILD=$(FUZZ_BUILD) JOBS=$(JOBS) FUZZ_SECONDS=$(FUZZ_SECONDS) ./scripts/fuzz.sh run

# The package as "make package" builds it: what a distribution asks of it
# (lintian, when installed, reports no error), and its build installed under
# another prefix than the one it was configured for.
test-install: PACKAGE_WERROR = $(WERROR)
test-install: package-deb
	sh tests/install/check_package.sh $(PACKAGE_BUILD)
	sh tests/install/check_install.sh $(PACKAGE_BUILD)

# dwl on the real Linux serial drivers, in a virtual machine (docs/testing.md):
# installs QEMU and busybox-static, fetches a Debian kernel package, builds
# dwl for the guest in a folder of its own. Skipped, with the reason, where
# they cannot be had.
vm-test: deps
	JOBS=$(JOBS) ./tests/vm/run.sh $(VM_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD) $(VM_BUILD) $(RELEASE_BUILD) \
	  $(INSTALL_BUILD)
