# Shorthands over the CMake presets; each target installs what the machine lacks first.
.PHONY: run serve site test asan clang windows arm64 bench fuzz format format-check deps install \
        clean deb windows-release site-zip release

deps:
	scripts/install-deps.sh

# Builds the command line alone and runs a real program of the language through it.
run: deps
	cmake --preset default
	cmake --build --preset default --target vmlab
	build/vmlab run --each-line examples/print_countdown.vml
	@echo "The command line is $(CURDIR)/build/vmlab: try build/vmlab --help (README.md has more)."

# Builds the command line and its server, and serves the playground until interrupted.
serve: deps
	cmake --preset default
	cmake --build --preset default --target vmlab vmlab-serve
	build/vmlab serve

# The playground as a static site in build-site/ (index.html at its top): the page, with the
# server's answers compiled to WebAssembly by emscripten and run in a Web Worker. Any static file
# host serves it (python3 -m http.server -d build-site); the native tier needs `make serve`.
# NODE_PATH: emscripten's JavaScript tools take their libraries from Debian's node modules.
site:
	scripts/install-deps.sh --site
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B build-site-obj -G Ninja \
	    -DCMAKE_BUILD_TYPE=Release -DVMLAB_JIT=OFF -DVMLAB_WERROR=ON -DVMLAB_BUILD_TESTS=OFF \
	    -DVMLAB_BUILD_BENCH=OFF -DVMLAB_SITE_DIR=$(CURDIR)/build-site
	NODE_PATH=/usr/share/nodejs cmake --build build-site-obj
	@echo "The static site is in $(CURDIR)/build-site: serve it with python3 -m http.server -d build-site"

test: deps
	cmake --preset default
	cmake --build --preset default
	ctest --preset default

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (any report fails),
# built with clang++, the second compiler the code must build clean with. It is built at -O1,
# as the sanitizers advise: at -O0 the large-input tests run six times longer.
asan:
	scripts/install-deps.sh --fuzz
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# The same suite built with clang++ without the sanitizers.
clang: deps
	cmake --preset clang
	cmake --build --preset clang
	ctest --preset clang

# Cross-builds driver.exe, vmlab.exe and the tests for x86-64 Windows with mingw-w64 into
# build-windows/, and runs the whole suite under Wine. The dependencies' Windows builds are made
# once, in build-windows-deps/.
windows:
	scripts/install-deps.sh --windows
	cmake --preset windows
	cmake --build --preset windows
	ctest --preset windows

# Cross-builds vmlab, the driver and the tests for 64-bit Arm Linux with g++-aarch64-linux-gnu into
# build-arm64/, and runs the whole suite under qemu-aarch64. The dependencies' Arm builds are made
# once, in build-arm64-deps/.
arm64:
	scripts/install-deps.sh --arm64
	cmake --preset arm64
	cmake --build --preset arm64
	scripts/arm64-run.sh ctest --preset arm64

# Installs vmlab and vmlab-serve into PREFIX/bin (default /usr/local), with the manual page, the
# bash completion and the library (lib/libvmlab_core.a, include/vmlab/, the CMake package and
# vmlab.pc); put PREFIX/bin on the PATH to use it.
PREFIX ?= /usr/local
install: deps
	cmake --preset release
	cmake --build --preset release --target vmlab vmlab-serve vmlab_core_archive vmlab_manual_page
	cmake --install build-release --prefix "$(PREFIX)"

# What a release hands out, into dist/: the .deb, the Windows zip, the playground's site.
VERSION := $(shell grep -m1 -o 'vmlab VERSION [0-9.]*' CMakeLists.txt | cut -d' ' -f3)

# dist/vmlab_VERSION_ARCH.deb: vmlab, vmlab-serve, the manual page and the bash completion, from
# the release build; its dependencies are what the programs link.
deb: deps
	cmake --preset release
	cmake --build --preset release --target vmlab vmlab-serve vmlab_manual_page
	cd build-release && cpack -G DEB
	mkdir -p dist
	cp build-release/vmlab_$(VERSION)_*.deb dist/

# dist/vmlab-VERSION-windows-x86_64.zip: vmlab.exe (self-contained, the server in it), README and
# LICENSE, cross-built in Release with mingw-w64.
windows-release:
	scripts/install-deps.sh --windows
	cmake --preset windows-release
	cmake --build --preset windows-release --target vmlab
	rm -rf build-windows-release/zip && mkdir -p build-windows-release/zip/vmlab-$(VERSION)
	x86_64-w64-mingw32-strip -o build-windows-release/zip/vmlab-$(VERSION)/vmlab.exe \
	    build-windows-release/vmlab.exe
	cp README.md LICENSE build-windows-release/zip/vmlab-$(VERSION)/
	mkdir -p dist
	rm -f dist/vmlab-$(VERSION)-windows-x86_64.zip
	cd build-windows-release/zip && cmake -E tar cf $(CURDIR)/dist/vmlab-$(VERSION)-windows-x86_64.zip \
	    --format=zip vmlab-$(VERSION)
	@echo "dist/vmlab-$(VERSION)-windows-x86_64.zip"

# dist/vmlab-VERSION-site.zip: the static site of build-site/ (`make site` builds it), where
# it has been built; without it there is nothing to pack, which is not an error.
site-zip:
	@if [ -d build-site ]; then \
	    mkdir -p dist && rm -f dist/vmlab-$(VERSION)-site.zip && \
	    cd build-site && cmake -E tar cf $(CURDIR)/dist/vmlab-$(VERSION)-site.zip --format=zip . && \
	    echo "dist/vmlab-$(VERSION)-site.zip"; \
	else \
	    echo "site-zip: no build-site/ (make site builds it); no site zip made"; \
	fi

release: deb windows-release site-zip

bench:
	bench/compare.sh

fuzz:
	fuzz/run.sh 60

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-site build-site-obj build-release build-asan build-clang build-fuzz build-nojit \
	       build-windows build-windows-release build-arm64 dist
