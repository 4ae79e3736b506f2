# The two entry points: `make run` builds and starts Molvek, `make test` builds and runs every test.
# Both install what is missing first (Debian packages need root or sudo).
#
# `make run` installs and builds only what the window needs: the program's Debian packages, the
# page's npm folder, the page and the program's own target. `make test` adds the rest. Both
# compile with the same flags into the same tree, so each reuses what the other compiled and
# shares its compiler cache (CI passes DEBUG_INFO=OFF to both; see .ci/run).

BUILD ?= build
JOBS ?= $(shell nproc)
WERROR ?= $(if $(CI),ON,OFF)
DEBUG_INFO ?= ON
CMAKE_FLAGS = -G Ninja -DMOLVEK_WERROR=$(WERROR) -DMOLVEK_DEBUG_INFO=$(DEBUG_INFO)

.PHONY: run program test deps configure build ui bench fuzz sanitize clean

run: program
	@scripts/run.sh $(BUILD)

# A fresh tree is configured without the tests and benchmarks (they need packages the window
# does not); a tree that has them keeps them, and only the program's target is built either way.
program:
	@scripts/deps.sh program
	@MOLVEK_NPM_ONLY=ui scripts/npm-deps.sh
	@scripts/ui-build.sh
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DMOLVEK_BUILD_TESTS=OFF) \
	  > $(BUILD).configure.log 2>&1 || (cat $(BUILD).configure.log; exit 1)
	@cmake --build $(BUILD) -j $(JOBS) --target molvek

test: build
	@scripts/test.sh $(BUILD)

deps:
	@scripts/deps.sh
	@scripts/npm-deps.sh

ui: deps
	@if [ -f ui/package.json ]; then (cd ui && npm run --silent build); fi

configure: ui
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DMOLVEK_BUILD_TESTS=ON > $(BUILD).configure.log 2>&1 || (cat $(BUILD).configure.log; exit 1)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

bench: build
	@scripts/bench.sh $(BUILD)

fuzz: deps
	@scripts/fuzz.sh

# The test binaries most at risk for memory and lifetimes, built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-sanitize and run (scripts/sanitize.sh; CI passes
# SANITIZE_TESTS=ci). The application's binaries embed the page: a page already built is taken.
sanitize: deps
	@[ -f ui/dist/index.html ] || (cd ui && npm run --silent build)
	@scripts/sanitize.sh

clean:
	rm -rf $(BUILD) $(BUILD).configure.log
