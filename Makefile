# Shorthands over the CMake presets; each target installs what the machine lacks first.
.PHONY: run serve test asan clang windows arm64 bench fuzz format format-check deps install clean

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

# Installs vmlab and vmlab-serve into PREFIX/bin (default /usr/local); put PREFIX/bin on the PATH to use it.
PREFIX ?= /usr/local
install: deps
	cmake --preset release
	cmake --build --preset release --target vmlab vmlab-serve
	cmake --install build-release --prefix "$(PREFIX)"

bench:
	bench/compare.sh

fuzz:
	fuzz/run.sh 60

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-release build-asan build-clang build-fuzz build-nojit build-windows build-arm64
