# The two entry points: `make run` builds and starts Molvek, `make test` builds and runs every test.
# Both install what is missing first (Debian packages need root or sudo).

BUILD ?= build
JOBS ?= $(shell nproc)
WERROR ?= $(if $(CI),ON,OFF)
DEBUG_INFO ?= $(if $(CI),OFF,ON)

.PHONY: run test deps configure build ui bench fuzz clean

run: build
	@scripts/run.sh $(BUILD)

test: build
	@scripts/test.sh $(BUILD)

deps:
	@scripts/deps.sh
	@scripts/npm-deps.sh

ui: deps
	@if [ -f ui/package.json ]; then (cd ui && npm run --silent build); fi

configure: ui
	@cmake -S . -B $(BUILD) -G Ninja -DMOLVEK_WERROR=$(WERROR) -DMOLVEK_DEBUG_INFO=$(DEBUG_INFO) > $(BUILD).configure.log 2>&1 || (cat $(BUILD).configure.log; exit 1)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

bench: build
	@scripts/bench.sh $(BUILD)

fuzz: deps
	@scripts/fuzz.sh

clean:
	rm -rf $(BUILD) $(BUILD).configure.log
