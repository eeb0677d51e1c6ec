# make run   installs what is missing, builds the programs and starts Lanternfold
# make test  installs what is missing, builds and runs every test
BUILD ?= build
TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build programs run test sanitize bench clean

all: build

deps:
	./scripts/install-deps.sh

# Configures once; afterwards the build itself notices changed CMake files.
configure: deps
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(TYPE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The programs and their libraries only (the CMake target `programs`);
# tests and benchmarks are built by `make test` and `make bench`.
programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target programs

run: programs
	./$(BUILD)/bin/lanternfold

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize:
	$(MAKE) test BUILD=build-sanitize TYPE=sanitize

bench: configure
	cmake --build $(BUILD) -j $(JOBS) --target $(notdir $(basename $(wildcard bench/*_bench.cpp)))
	for b in $(BUILD)/bench/*_bench; do $$b; done

clean:
	rm -rf $(BUILD) build-sanitize
