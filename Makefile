# The suite's two everyday commands:
#   make test   install missing Debian packages, build, run every test,
#               then run each fuzz target for a few seconds
#   make demo   build and start the door in local mode on the sample board
# and for CI (.ci/run runs them all):
#   make test-dates      the tests again at hard moments (a year's last
#                        seconds, a leap day, past 2038) in time zones far
#                        from UTC (tests/dates)
#   make test-sanitize   the tests again, built by clang with
#                        AddressSanitizer and UndefinedBehaviorSanitizer
#   make fuzz-smoke      each fuzz target for FUZZ_SECONDS (fuzz/run)
#   make format-check    every C++ file as clang-format (.clang-format)
#                        writes it; `make format` rewrites them so
# and for a sysop:
#   make install         the programs alone, built in Release in
#                        RELEASE_BUILD, stripped, with their manual pages,
#                        under DESTDIR/PREFIX; it installs no packages
#   make deps            the Debian packages building and testing need
#                        (scripts/install-deps), and nothing else
BUILD     ?= build
JOBS      ?= $(shell nproc)
PREFIX    ?= /usr/local
MANDIR    ?= $(PREFIX)/share/man
CMAKE_ARGS ?=
ASAN_BUILD ?= build-asan
RELEASE_BUILD ?= build-release
FUZZ_SECONDS ?= 3

.PHONY: all deps configure build test test-dates test-sanitize fuzz-smoke format format-check demo install clean

all: build

deps:
	@sh scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G "Unix Makefiles" $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz-smoke

test-dates: build
	JOBS=$(JOBS) sh tests/dates $(BUILD)

# Undefined behaviour stops the test that meets it (it would only be
# printed otherwise); leaks are reported when a test program ends.  The
# many-node soak is left to the plain build: its callers' time limits are
# set for programs running at full speed.
test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -G "Unix Makefiles" \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DKELD_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && \
	  ASAN_OPTIONS=detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -E '^Soak\.'

fuzz-smoke: deps
	sh fuzz/run $(FUZZ_SECONDS)

# The C++ sources as git knows them, so build trees are never looked at.
FORMAT_FILES = $$(git ls-files '*.cpp' '*.h')

format: deps
	clang-format -i $(FORMAT_FILES)

format-check: deps
	clang-format --dry-run --Werror $(FORMAT_FILES)

# The door takes its caller from a DOOR.SYS only; prepare writes one for a
# local caller (port COM0:), so no LOCAL keyword is needed.
demo: build
	sh board/prepare $(BUILD)/demo-board $(BUILD)/bin/keldcat
	cd $(BUILD)/demo-board && ../bin/keldoor DOOR.CFG

# The programs alone (no tests, so no GoogleTest), in a build directory
# of their own, so the test build in $(BUILD) is left as it is.  The
# install rules are CMake's (CMakeLists.txt); --strip takes the symbols
# out of the installed copies.  Nothing here installs packages: a machine
# without the compilers gets them from `make deps`.
install:
	cmake -S . -B $(RELEASE_BUILD) -G "Unix Makefiles" \
	  -DCMAKE_BUILD_TYPE=Release -DKELD_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DCMAKE_INSTALL_MANDIR=$(MANDIR) \
	  $(CMAKE_ARGS)
	cmake --build $(RELEASE_BUILD) -j $(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --strip

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD)
