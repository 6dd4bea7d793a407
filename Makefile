# Two commands do all the set-up on a fresh Debian machine:
#   make demo   installs what is missing, builds, packs the sample app and runs it
#   make test   the same set-up, then the whole test suite
BUILD := build
JOBS  ?= $(shell nproc)

.PHONY: all deps build demo test bench clean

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

# The x86 build (the one that ships) runs in a VM: this machine's kernel
# refuses 32-bit code. One VM boot runs all that is asked of it.
VM_WINE := bash scripts/vm-run.sh bash scripts/wine-session.sh --arch x86

demo: build
	@bash scripts/wine-session.sh bash scripts/demo.sh x64
	@echo
	@echo "== Booting a VM for the 32-bit build (this takes a while under emulation)"
	@$(VM_WINE) bash scripts/demo.sh x86

# Three suites: onefile's own and the static checks (native), the launcher
# under wine64 (x64), and the same launcher suite built for x86 in the VM.
test: build
	@bash scripts/wine-session.sh ctest --test-dir $(BUILD)/native --output-on-failure -j $(JOBS)
	@bash scripts/wine-session.sh ctest --test-dir $(BUILD)/x64 --output-on-failure -j $(JOBS)
	@$(VM_WINE) ctest --test-dir $(BUILD)/x86 --output-on-failure -j $(JOBS)

# Packing and start-up figures (not part of the suite).
bench: build
	@bash scripts/wine-session.sh bash scripts/benchmark.sh

clean:
	rm -rf $(BUILD)/native $(BUILD)/x86 $(BUILD)/x64 $(BUILD)/wineprefix $(BUILD)/vm
