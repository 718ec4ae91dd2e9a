# `make run` builds and starts the app; `make test` builds and runs every test.
# Both install the Debian packages they need first.

BUILD := build
ASAN_BUILD := build-asan
MAKEFILES_BUILD := build-makefiles
RPM_BUILD := build-rpm
GENERATOR := -G Ninja
# Builds and CPU-bound tests run one per core.
JOBS := $(shell nproc)
# The main build's tests run two per core: the end-to-end tests, nearly all of
# them, spend most of their time waiting on the app rather than computing,
# and each waits on the events it needs, however busy the machine.
TEST_JOBS := $(shell echo $$(( $(JOBS) * 2 )))

# The compiling stages that run beside the end-to-end tests yield the cores
# to them (see test).
NICE :=

.PHONY: run build test test-stages test-main unit-asan makefiles-build clean package rpm update-demo

# Starts the app against the demo site on this machine, with scratch
# configuration, data and cache folders: nothing of yours is touched.
run: build
	scripts/demo $(BUILD)

build:
	scripts/deps build
	cmake -S . -B $(BUILD) $(GENERATOR) -DZOLT_UNIT_ONLY=OFF
	cmake --build $(BUILD)

# The .deb of the development build, in $(BUILD).
package: build
	cmake --build $(BUILD) --target package

# The .rpm, from a build of its own (an app built to update itself through
# rpm) that leaves the tests out, in $(RPM_BUILD).
rpm:
	scripts/deps build rpm
	cmake -S . -B $(RPM_BUILD) $(GENERATOR) -DZOLT_UNIT_ONLY=OFF -DZOLT_TESTS=OFF -DPACKAGE_KIND=rpm
	cmake --build $(RPM_BUILD) --target package

# A local update server offers a newer signed release to an app built to ask it.
update-demo:
	scripts/deps build
	scripts/update-demo

# The sanitizer build holds the libraries, their unit tests and the fuzz
# replays; clang brings libFuzzer.
unit-asan:
	scripts/deps build test
	CC=clang CXX=clang++ cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DZOLT_UNIT_ONLY=ON -DZOLT_FUZZ=ON \
	  -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
	  -DCMAKE_C_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
	$(NICE) cmake --build $(ASAN_BUILD)
	$(NICE) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

# CMake's default generator, which makes no output folder by itself: the
# build must not lean on Ninja's habits. Those habits matter only where the
# build makes files of its own (the settings' embedded files, the package's
# documents), so only those targets are built; compiling is the same either way.
makefiles-build:
	scripts/deps build
	$(NICE) cmake -S . -B $(MAKEFILES_BUILD) -G "Unix Makefiles" -DZOLT_UNIT_ONLY=OFF
	$(NICE) cmake --build $(MAKEFILES_BUILD) -j$(JOBS) --target zolt_settings zolt-package-docs

# The main build comes first: every test of it waits on it. Then three stages
# run at once, each printing its output when it ends: the main build's tests,
# the sanitizer build with its tests, and the Makefiles build. The end-to-end
# tests spend most of their time waiting on the app, which leaves cores idle;
# the two builds (and the sanitizer build's tests) run in them at a low
# priority, so that the app under test gets a core whenever it asks for one.
# Not the lowest: beside another job's work on a shared machine that would
# starve them.
test:
	scripts/deps build test
	cmake -S . -B $(BUILD) $(GENERATOR) -DZOLT_UNIT_ONLY=OFF
	cmake --build $(BUILD)
	$(MAKE) --no-print-directory -j3 --output-sync=target test-stages NICE="nice -n 10"

test-stages: test-main unit-asan makefiles-build

test-main:
	ctest --test-dir $(BUILD) --output-on-failure -j$(TEST_JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(MAKEFILES_BUILD) $(RPM_BUILD)
