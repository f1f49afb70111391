# Build, test and package. Each target first installs what the machine lacks.
.PHONY: setup build test run dist clean

HOST_BUILD := build/host
JOBS ?= $(shell nproc)

setup:
	@tools/setup.sh

build: setup
	cmake -S . -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(HOST_BUILD) -j $(JOBS)
	tools/assemble-payload.sh

test: build
	tests/run-all.sh

run: build
	tools/open-page.sh

clean:
	rm -rf build
