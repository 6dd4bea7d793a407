# Two commands do all the set-up on a fresh Debian machine:
#   make demo   installs what is missing, builds, packs the sample app and runs it
#   make test   the same set-up, then the whole test suite
BUILD := build
JOBS  ?= $(shell nproc)

.PHONY: all deps build demo test bench soak soak-x86 fuzz install dist clean

all: build

deps:
	@bash scripts/install-deps.sh

# The native build (onefile) comes first: the cross builds pack executables
# with it. x64 comes last because its tests use the x86 tree's outputs too.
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

# Packing and start-up figures (not part of the suite), then the large run.
bench: build
	@bash scripts/wine-session.sh bash scripts/benchmark.sh
	@bash scripts/wine-session.sh bash scripts/soak.sh

# One application above 2.5 GiB packed, run, listed and extracted, with the
# peak memory of each step (not part of the suite; a few minutes).
soak: build
	@bash scripts/wine-session.sh bash scripts/soak.sh

# The same for x86: the runs in the VM, everything else here (about half an hour).
soak-x86: build
	@SOAK_ARCH=x86 bash scripts/soak.sh

# onefile and the launcher images, laid out so that onefile finds the images
# from wherever it runs (PREFIX/bin/onefile,
# PREFIX/lib/onefile/ARCH/launcher_image/launcher.exe), the CMake package
# (PREFIX/lib/cmake/onefile) and onefile/app.h (PREFIX/include).
PREFIX ?= /usr/local
install: build
	DESTDIR=$(DESTDIR) bash scripts/install.sh $(PREFIX) $(CURDIR)/$(BUILD)

# One archive per platform in build/dist: a .tar.gz for Linux (the install
# layout) and a .zip for Windows (onefile.exe with x86\launcher_image and
# x64\launcher_image beside it), each with the README's sections for the one
# who packs (PACKING.md), the README itself, SECURITY.md and docs/, and zstd's
# licence texts.
DIST := $(BUILD)/dist
dist: build
	rm -rf $(DIST) && mkdir -p $(DIST)/onefile-linux-x64 $(DIST)/onefile-windows-x64
	$(MAKE) --no-print-directory install PREFIX=$(CURDIR)/$(DIST)/onefile-linux-x64 >/dev/null
	install -D -m 644 $(BUILD)/x64/tools/onefile.exe $(DIST)/onefile-windows-x64/onefile.exe
	for arch in x86 x64; do \
	  install -D -m 644 $(BUILD)/$$arch/launcher_image/launcher.exe $(DIST)/onefile-windows-x64/$$arch/launcher_image/launcher.exe; \
	done
	for f in cmake/package/onefileConfig.cmake cmake/package/onefilePack.cmake $(BUILD)/native/package/onefileConfigVersion.cmake; do \
	  install -D -m 644 $$f $(DIST)/onefile-windows-x64/lib/cmake/onefile/$$(basename $$f); \
	done
	install -D -m 644 include/onefile/app.h $(DIST)/onefile-windows-x64/include/onefile/app.h
	for d in $(DIST)/onefile-linux-x64 $(DIST)/onefile-windows-x64; do \
	  awk '/^## (Packing|Using onefile from CMake|The cached mode|What the application sees|When a start fails|Limits)/ { on = 1; print; next } /^## / { on = 0 } on' README.md > $$d/PACKING.md; \
	  install -m 644 README.md SECURITY.md $$d/; \
	  install -D -m 644 -t $$d/docs docs/*.md docs/progress_window.png; \
	  install -D -m 644 $(BUILD)/deps/zstd/LICENSE $$d/licenses/zstd/LICENSE; \
	  install -D -m 644 $(BUILD)/deps/zstd/COPYING $$d/licenses/zstd/COPYING; \
	done
	cd $(DIST) && tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - onefile-linux-x64 \
	  | gzip -n > onefile-linux-x64.tar.gz
	cd $(DIST) && find onefile-windows-x64 -exec touch -d @0 {} + && rm -f onefile-windows-x64.zip && \
	  find onefile-windows-x64 | sort | zip -X -q onefile-windows-x64.zip -@
	@ls -l $(DIST)/*.tar.gz $(DIST)/*.zip

# libFuzzer runs of the payload readers, FUZZ_SECONDS (default 60) each; a
# crash input lands in tests/fuzz/regressions, which `make test` replays.
fuzz: deps
	@bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD)/native $(BUILD)/x86 $(BUILD)/x64 $(BUILD)/fuzz $(BUILD)/wineprefix $(BUILD)/vm
