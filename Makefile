# The suite's two everyday commands:
#   make test   install missing Debian packages, build, run every test
#   make demo   build and start the door in local mode on the sample board
BUILD     ?= build
JOBS      ?= $(shell nproc)
PREFIX    ?= /usr/local
CMAKE_ARGS ?=

.PHONY: all deps configure build test demo install clean

all: build

deps:
	@sh scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G "Unix Makefiles" $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The door takes its caller from a DOOR.SYS only; prepare writes one for a
# local caller (port COM0:), so no LOCAL keyword is needed.
demo: build
	sh board/prepare $(BUILD)/demo-board $(BUILD)/bin/keldcat
	cd $(BUILD)/demo-board && ../bin/keldoor DOOR.CFG

install: build
	install -d $(DESTDIR)$(PREFIX)/bin
	for p in $(BUILD)/bin/*; do install -m 755 "$$p" $(DESTDIR)$(PREFIX)/bin/; done

clean:
	rm -rf $(BUILD)
