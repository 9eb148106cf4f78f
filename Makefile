# Thin front over CMake. `make demo` and `make test` do all set-up on a fresh
# Debian 12 machine (packages are installed when missing; root or sudo needed).
JOBS ?= $(shell nproc)
BUILD ?= build

PACKAGES = build-essential cmake pkg-config ccache \
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libopenjp2-7-dev \
  libcairo2-dev libfreetype-dev libfontconfig-dev liblcms2-dev libcurl4-openssl-dev \
  libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core fonts-liberation2
TEST_PACKAGES = imagemagick python3-pil libtiff-tools libtiff-dev libimage-exiftool-perl libjpeg-turbo-progs poppler-utils ghostscript

.PHONY: setup setup-test release asan demo test bench clean
# The JPEG 2000 tests compare with the codec's own command-line tools.
TEST_PACKAGES += libopenjp2-tools
# The metafile tests compare whole drawings with another player's.
TEST_PACKAGES += libwmf-bin

setup:
	@scripts/install-packages.sh $(PACKAGES)

setup-test:
	@scripts/install-packages.sh $(PACKAGES) $(TEST_PACKAGES)

release: setup
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DBRANTOKE_TESTS=OFF
	cmake --build $(BUILD)/release -j $(JOBS) --target BrantokeCmd

asan: setup-test
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANTOKE_SANITIZE=ON
	cmake --build $(BUILD)/asan -j $(JOBS)

demo: release
	@scripts/demo.sh $(BUILD)/release

test: asan
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

bench: setup-test
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DBRANTOKE_TESTS=OFF -DBRANTOKE_BENCH=ON
	cmake --build $(BUILD)/bench -j $(JOBS)

clean:
	rm -rf $(BUILD)
