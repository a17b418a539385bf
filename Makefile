# make (or make help) lists the targets. make check: installs what is missing, builds and runs
# the test suite three times (optimised build, AddressSanitizer + UndefinedBehaviorSanitizer,
# then check-ppc), with check-python, check-web, check-bare and deb between them. make
# check-ppc: cross-builds for 32-bit big-endian PowerPC and runs the suite under qemu. make
# demo: builds and shows the demo. make web: the web player in build/web (web/web.mk); make
# check-web: its test in a headless Chromium. make deb: the Debian packages, checked installed.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
SANITIZE_DIR := build/sanitize
TSAN_DIR := build/tsan
PPC_DIR := build/ppc
PPC_DEPS_DIR := build/ppc-deps
PYTHON_DIR := build/python
BARE_DIR := build/bare
DEB_DIR := build/deb

.DEFAULT_GOAL := help

help:
	@echo "make check       build and test everything (the targets below, and the sanitizers)"
	@echo "make build       the optimised build in $(RELEASE_DIR)"
	@echo "make demo        build, then show and render the demo song"
	@echo "make check-ppc   cross-build for 32-bit big-endian PowerPC and test under qemu"
	@echo "make check-bare  the library alone: no optional dependency, no GoogleTest"
	@echo "make check-python  the Python package in a fresh virtual environment, and its tests"
	@echo "make web         the web player in build/web; make check-web tests it in Chromium"
	@echo "make deb         build the Debian packages in $(DEB_DIR), install, check and purge them"
	@echo "make deps        install what building and testing needs (apt-get, as root or with sudo)"
	@echo "make clean       remove build/"
	@echo "JOBS=N sets the parallel jobs (now $(JOBS))."

.PHONY: help check check-ppc check-bare check-python deb demo deps deps-ppc deps-deb build build-sanitize build-tsan build-ppc clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DKORVATUNE_WERROR=ON >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)

build-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATUNE_SANITIZE=ON -DKORVATUNE_BENCH=OFF >/dev/null
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

# ThreadSanitizer: the library and its tests only (two threads playing at once).
build-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATUNE_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
	cmake --build $(TSAN_DIR) -j $(JOBS) --target library_thread_tests

check: build build-sanitize build-tsan
	cd $(RELEASE_DIR) && ctest --output-on-failure -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_DIR)/tests/library_thread_tests
	$(MAKE) --no-print-directory check-python
	$(MAKE) --no-print-directory check-web
	$(MAKE) --no-print-directory check-bare
	$(MAKE) --no-print-directory deb
	$(MAKE) --no-print-directory check-ppc

# The Python package, installed from python/ into a fresh virtual environment over the release
# build's library, and its pytest suite.
check-python: build
	scripts/check-python $(RELEASE_DIR) $(PYTHON_DIR)

# The library alone, as a plain configure sees it on a machine without the optional
# dependencies: no command, GStreamer, SDL2, GoogleTest or benchmarks; the scripted tests run.
check-bare:
	cmake -S . -B $(BARE_DIR) -DCMAKE_BUILD_TYPE=Release -DKORVATUNE_WERROR=ON -DKORVATUNE_COMMAND=OFF \
	  -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
	  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
	cmake --build $(BARE_DIR) -j $(JOBS)
	cd $(BARE_DIR) && ctest --output-on-failure -j $(JOBS)

deps-deb:
	@scripts/install-deps --deb

# dpkg-buildpackage on a copy of the tree, lintian, then the packages installed, used and purged.
deb: deps deps-deb
	scripts/check-deb $(DEB_DIR) $(JOBS)

deps-ppc:
	@scripts/install-deps --ppc

# GoogleTest and libsndfile cross-built once into $(PPC_DEPS_DIR); the record layout check of
# plugin/orvanta.h is built first so that its result stands out.
build-ppc: deps deps-ppc
	scripts/build-ppc-deps $(PPC_DEPS_DIR) $(JOBS)
	cmake -S . -B $(PPC_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/powerpc-linux-gnu.cmake \
	  -DCMAKE_FIND_ROOT_PATH=$(CURDIR)/$(PPC_DEPS_DIR) -DCMAKE_BUILD_TYPE=Release \
	  -DKORVATUNE_WERROR=ON -DKORVATUNE_BENCH=OFF -DKORVATUNE_SNDFILE_CODECS=OFF >/dev/null
	cmake --build $(PPC_DIR) --target orvanta_layout_check -j $(JOBS)
	cmake --build $(PPC_DIR) -j $(JOBS)

check-ppc: build-ppc
	cd $(PPC_DIR) && ctest --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo $(RELEASE_DIR)

clean:
	rm -rf build

include web/web.mk
