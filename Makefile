# Two commands do all the set-up on a fresh Debian machine:
#   make demo   installs what is missing, builds, packs the sample app and runs it
#   make test   the same set-up, then the whole test suite
BUILD := build
JOBS  ?= $(shell nproc)

.PHONY: all deps build demo test bench fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

# The native build (onefile) comes first: the cross builds pack executables
# with it. x64 comes last because its tests use the x86 kit's outputs too.
build: deps
	cmake -S . -B $(BUILD)/native -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD)/native -j $(JOBS)
	cmake -S . -B $(BUILD)/x86 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DONEFILE_EXECUTABLE=$(CURDIR)/$(BUILD)/native/tools/onefile >/dev/null
	cmake --build $(BUILD)/x86 -j $(JOBS)
	cmake -S . -B $(BUILD)/x64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DONEFILE_EXECUTABLE=$(CURDIR)/$(BUILD)/native/tools/onefile >/dev/null
	cmake --build $(BUILD)/x64 -j $(JOBS)

demo: build
	@bash scripts/wine-session.sh bash scripts/demo.sh

test: build
	@bash scripts/wine-session.sh bash -c '\
	  ctest --test-dir $(BUILD)/native --output-on-failure -j $(JOBS) && \
	  ctest --test-dir $(BUILD)/x64 --output-on-failure -j $(JOBS)'

# Packing and start-up figures (not part of the suite).
bench: build
	@bash scripts/wine-session.sh bash scripts/benchmark.sh

# libFuzzer runs of the payload readers, FUZZ_SECONDS (default 60) each; a
# crash input lands in tests/fuzz/regressions, which `make test` replays.
fuzz: deps
	@bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD)/native $(BUILD)/x86 $(BUILD)/x64 $(BUILD)/fuzz $(BUILD)/wineprefix
