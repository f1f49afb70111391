# Build, test and package. Each target first installs what the machine lacks.
.PHONY: setup build test run dist clean

HOST_BUILD := build/host
WIN_BUILD := build/win
PAYLOAD := build/payload
JOBS ?= $(shell nproc)

setup:
	@tools/setup.sh

# The launcher is built before the tree is assembled (the tree carries it); the installer
# after, since the host's packer links the assembled tree into it.
build: setup
	cmake -S . -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(HOST_BUILD) -j $(JOBS)
	cmake -S . -B $(WIN_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DPAYLOAD_PACKER=$(abspath $(HOST_BUILD))/tools/payload-packer/payload-packer \
	  -DPAYLOAD_DIR=$(abspath $(PAYLOAD))
	cmake --build $(WIN_BUILD) -j $(JOBS) --target VellDoushu
	tools/assemble-payload.sh
	cmake --build $(WIN_BUILD) -j $(JOBS)

test: build
	tests/run-all.sh

run: build
	tools/open-page.sh

dist: build
	mkdir -p build/dist
	cp $(WIN_BUILD)/installer/VellDoushuSetup.exe build/dist/VellDoushu-Setup-x64.exe
	@echo "installer: build/dist/VellDoushu-Setup-x64.exe"

clean:
	rm -rf build
