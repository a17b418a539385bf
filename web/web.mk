# The web player, included by the top Makefile. make web: libkorvatune compiled to
# WebAssembly with emscripten, the npm package korvatune around it (build/web-package/) and
# the page built on that package, into build/web/ (a static folder any web server can serve;
# scripts/serve-web serves it on 127.0.0.1). make web-package: the package's tarball, made by
# npm pack. make check-web: the headless Chromium tests.
WEB_DIR := build/web
WEB_GEN_DIR := build/web-gen
WEB_TEST_DIR := build/web-test
WEB_PACKAGE_DIR := build/web-package
# The project's one version, from CMake's project().
WEB_VERSION := $(shell sed -n 's/^project.korvatune VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
WEB_TARBALL := build/korvatune-$(WEB_VERSION).tgz
EMCC ?= emcc
# Debian's emcc finds acorn through NODE_PATH.
WEB_NODE_PATH := $(if $(NODE_PATH),$(NODE_PATH):/usr/share/nodejs,/usr/share/nodejs)

WEB_SOURCES := $(wildcard library/*.cpp engine/*.cpp engine/dsp/*.cpp) web/korvatune_web.c
WEB_HEADERS := $(wildcard include/korvatune/*.h include/korvatune/*.in library/*.h engine/*.h engine/dsp/*.h)
WEB_PAGE := index.html style.css served.js app.js checks.js wav.js save-worker.js \
  playlist.js channels.js
# The package: its scripts, declarations and README as they are, the wasm, and package.json
# with the project's version.
WEB_PACKAGE_FILES := index.js index.d.ts wasm.js module.js player.js offline.js worklet.js README.md
# Two modules: korvatune-simd128.wasm with the SIMD128 forms of the hot loops, and
# korvatune.wasm without SIMD for browsers that lack it; the package's loader takes the first
# the browser validates. No threads. Memory grows when a module or a player is made, never
# while playing; 256 MiB holds any module the page is likely to meet.
WEB_CFLAGS := -O2 -Wall -Wextra -Wpedantic -Werror -I. -Iinclude -I$(WEB_GEN_DIR)/include
WEB_SIMD128_CFLAGS := -msimd128
WEB_LDFLAGS := --no-entry -sSTANDALONE_WASM -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=16MB \
  -sMAXIMUM_MEMORY=256MB -sABORTING_MALLOC=0 -sTOTAL_STACK=1MB '-sEXPORTED_FUNCTIONS=["_malloc","_free"]'

.PHONY: web web-package deps-web check-web

deps-web:
	@scripts/install-deps --web

WEB_PACKAGE := $(addprefix $(WEB_PACKAGE_DIR)/,$(WEB_PACKAGE_FILES) korvatune.wasm \
  korvatune-simd128.wasm package.json LICENSE)

web: deps-web $(WEB_PACKAGE) $(addprefix $(WEB_DIR)/,$(WEB_PAGE)) $(WEB_DIR)/demo.kvt \
  $(addprefix $(WEB_DIR)/korvatune/,$(notdir $(WEB_PACKAGE)))

web-package: $(WEB_TARBALL)

$(WEB_TARBALL): $(WEB_PACKAGE)
	@scripts/install-deps --web-test
	cd $(WEB_PACKAGE_DIR) && npm pack --pack-destination $(CURDIR)/build --loglevel=error >/dev/null
	@echo "web: $@, $$(stat -c %s $@) bytes"

$(WEB_GEN_DIR)/include/korvatune/version.h: include/korvatune/version.h.in CMakeLists.txt
	@mkdir -p $(@D)
	@version=$$(sed -n 's/^project[(]korvatune VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt); [ -n "$$version" ] || { echo "web: no project version in CMakeLists.txt" >&2; exit 1; }; \
	  major=$${version%%.*}; rest=$${version#*.}; minor=$${rest%%.*}; patch=$${rest#*.}; \
	  sed -e "s/@PROJECT_VERSION_MAJOR@/$$major/" -e "s/@PROJECT_VERSION_MINOR@/$$minor/" \
	      -e "s/@PROJECT_VERSION_PATCH@/$$patch/" -e "s/@PROJECT_VERSION@/$$version/" $< > $@

$(WEB_GEN_DIR)/korvatune_web.o: web/korvatune_web.c $(WEB_HEADERS) $(WEB_GEN_DIR)/include/korvatune/version.h web/web.mk
	@mkdir -p $(@D)
	NODE_PATH=$(WEB_NODE_PATH) $(EMCC) $(WEB_CFLAGS) -std=c11 -c $< -o $@

# One emcc call compiles the library and links it with the glue: a few seconds.
$(WEB_PACKAGE_DIR)/korvatune.wasm: $(filter %.cpp,$(WEB_SOURCES)) $(WEB_HEADERS) $(WEB_GEN_DIR)/korvatune_web.o web/web.mk
	@mkdir -p $(@D)
	NODE_PATH=$(WEB_NODE_PATH) $(EMCC) $(WEB_CFLAGS) -std=c++20 $(filter %.cpp,$(WEB_SOURCES)) \
	  $(WEB_GEN_DIR)/korvatune_web.o $(WEB_LDFLAGS) -o $@

$(WEB_PACKAGE_DIR)/korvatune-simd128.wasm: $(filter %.cpp,$(WEB_SOURCES)) $(WEB_HEADERS) $(WEB_GEN_DIR)/korvatune_web.o web/web.mk
	@mkdir -p $(@D)
	NODE_PATH=$(WEB_NODE_PATH) $(EMCC) $(WEB_CFLAGS) $(WEB_SIMD128_CFLAGS) -std=c++20 \
	  $(filter %.cpp,$(WEB_SOURCES)) $(WEB_GEN_DIR)/korvatune_web.o $(WEB_LDFLAGS) -o $@

$(WEB_PACKAGE_DIR)/package.json: web/package/package.json.in CMakeLists.txt
	@mkdir -p $(@D)
	@[ -n "$(WEB_VERSION)" ] || { echo "web: no project version in CMakeLists.txt" >&2; exit 1; }
	sed 's/@VERSION@/$(WEB_VERSION)/' $< > $@

$(WEB_PACKAGE_DIR)/LICENSE: LICENSE
	@mkdir -p $(@D)
	cp $< $@

$(WEB_PACKAGE_DIR)/%: web/package/%
	@mkdir -p $(@D)
	cp $< $@

# The page holds a copy of the package, which its scripts import.
$(WEB_DIR)/korvatune/%: $(WEB_PACKAGE_DIR)/%
	@mkdir -p $(@D)
	cp $< $@

$(WEB_DIR)/%: web/%
	@mkdir -p $(@D)
	cp $< $@

$(WEB_DIR)/demo.kvt: examples/demo.kvt
	@mkdir -p $(@D)
	cp $< $@

# The tests of the hot loops' forms and of whole renders in every form, compiled with SIMD128
# and run in Node.js: the SIMD128 forms against the plain ones inside the same module.
GTEST_SRC ?= /usr/src/googletest/googletest
WEB_ENGINE_TESTS := tests/engine/dsp/kernels_test.cpp tests/engine/mix_paths_test.cpp
WEB_ENGINE_TEST_SOURCES := $(WEB_ENGINE_TESTS) tests/support/module_fixtures.cpp \
  $(wildcard module_factory/*.cpp engine/*.cpp engine/dsp/*.cpp)
WEB_TEST_CFLAGS := -O2 $(WEB_SIMD128_CFLAGS) -std=c++20 -I$(GTEST_SRC)/include

$(WEB_GEN_DIR)/gtest-simd128.o: web/web.mk
	@scripts/install-deps --web-test
	@mkdir -p $(@D)
	NODE_PATH=$(WEB_NODE_PATH) $(EMCC) $(WEB_TEST_CFLAGS) -I$(GTEST_SRC) \
	  -c $(GTEST_SRC)/src/gtest-all.cc -o $@

# One file with the wasm inside: this emscripten's loader cannot fetch a file in Node.js.
$(WEB_TEST_DIR)/engine-tests-simd128.js: $(WEB_ENGINE_TEST_SOURCES) $(WEB_HEADERS) \
  $(wildcard tests/support/*.h module_factory/*.h) $(WEB_GEN_DIR)/gtest-simd128.o
	@mkdir -p $(@D)
	NODE_PATH=$(WEB_NODE_PATH) $(EMCC) $(WEB_TEST_CFLAGS) -Wall -Wextra -Werror -I. -Iinclude \
	  $(WEB_ENGINE_TEST_SOURCES) $(WEB_GEN_DIR)/gtest-simd128.o $(GTEST_SRC)/src/gtest_main.cc \
	  -I$(GTEST_SRC) -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=node -sEXIT_RUNTIME=1 -sSINGLE_FILE=1 \
	  -o $@

# The browser test needs the native build (the reference render and the test modules).
check-web: web web-package build $(WEB_TEST_DIR)/engine-tests-simd128.js
	@scripts/install-deps --web-test
	node $(WEB_TEST_DIR)/engine-tests-simd128.js --gtest_brief=1
	cd tests/web && npm ci --no-audit --no-fund --loglevel=error
	KORVATUNE_WEB_DIR=$(CURDIR)/$(WEB_DIR) KORVATUNE_BUILD_DIR=$(CURDIR)/$(RELEASE_DIR) \
	  KORVATUNE_WEB_ARTIFACTS=$(CURDIR)/$(WEB_TEST_DIR) KORVATUNE_PACKAGE=$(CURDIR)/$(WEB_TARBALL) \
	  node --test --test-concurrency=1 tests/web/player.test.mjs tests/web/ui.test.mjs \
	  tests/web/package.test.mjs
