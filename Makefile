# make check: installs what is missing, builds and runs the test suite twice (optimised build,
# then AddressSanitizer + UndefinedBehaviorSanitizer). make demo: builds and shows the demo.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
SANITIZE_DIR := build/sanitize
TSAN_DIR := build/tsan

.PHONY: check demo deps build build-sanitize build-tsan clean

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

demo: build
	@scripts/demo $(RELEASE_DIR)

clean:
	rm -rf build
