# Tonwick: set-up, build, test and run.
#   make run      install what is missing, build, start the program
#   make test     install what is missing, build, run every test (plain and sanitized)
#   make bench    build and run the benchmarks and the accuracy harness
#   make package  build the Debian package build/tonwick_<version>_<arch>.deb

BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_GEN   = cmake -G Ninja -Wno-dev

# ccache (when installed, see CMakeLists.txt) keeps its objects in the
# user's cache folder, so that every build and every clone of the tree
# shares them. Paths below the tree are hashed relative to it and the
# working directory is left out of the hash, so that a clone elsewhere
# hits the same objects.
export CCACHE_DIR     ?= $(if $(XDG_CACHE_HOME),$(XDG_CACHE_HOME),$(HOME)/.cache)/ccache
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps configure build run test test-plain test-asan test-tsan bench package clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	@$(CMAKE_GEN) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

configure: deps $(BUILD)/build.ninja

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the program is built here, so the first start does not wait for the
# tests and benchmarks.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target tonwick
	@$(BUILD)/tonwick

test: test-plain test-asan test-tsan

test-plain: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The sanitized builds run the labels whose tests exercise memory or
# threads, and build only those tests (TONWICK_TEST_LABELS in CMakeLists.txt).
# Address and undefined behaviour: the code that indexes samples, spectra and
# files: the transform ("fft"), the formatting ("format"), the reading
# ("meter"), the wave-input layer with its sound-file and resampling device
# and the recorder's ring of buffers ("capture"), the window's logic, the
# streams and the command line ("app"), the whole program on sound files
# ("console") and the plots that paint the spectra and histories ("plots").
# Left to the plain build: the widgets of the window ("window"), the live
# sound server ("live") and the include rules ("layers").
ASAN_LABELS = fft|format|meter|capture|app|console|plots
# The hand-over between the audio thread and the owner's thread: the
# wave-input layer and the recorder ("capture"), the window's logic on the
# simulated device ("app") and the console program on sound files
# ("console").
TSAN_LABELS = capture|app|console
# libpulse is not instrumented, and now and then the sanitizer reports a
# copy inside it, with no symbol to name in a suppression, as a race (see
# tests/tsan.supp). A test that fails is run once more, so that one such
# report does not fail the suite; a rare race of our own could pass the
# same way, so the first attempt's report stays in the log.
TSAN_REPEAT = until-pass:2

test-asan: deps
	@$(CMAKE_GEN) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTONWICK_SANITIZE=ON \
	  -DTONWICK_TEST_LABELS='$(ASAN_LABELS)' >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -L '$(ASAN_LABELS)'

test-tsan: deps
	@$(CMAKE_GEN) -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTONWICK_TSAN=ON \
	  -DTONWICK_TEST_LABELS='$(TSAN_LABELS)' >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --output-on-failure -j $(JOBS) -L '$(TSAN_LABELS)' --repeat $(TSAN_REPEAT)

# The benchmarks, the accuracy harness of the precise reading (buffers and
# sliding readings), then the instrument corpus per buffer and per sliding
# reading, the file throughput, the strums and the latency of a step of a
# live tone through the console's pipe (tables against their targets; each
# exits 1 when one is missed, and every table is printed either way).
bench: configure
	@scripts/install-deps --bench
	@cmake --build $(BUILD) -j $(JOBS) --target tonwick tonwick_bench tonwick_accuracy tonwick_instruments tonwick_throughput tonwick_strums tonwick_measure
	@$(BUILD)/bench/tonwick_bench
	@status=0; $(BUILD)/bench/accuracy/tonwick_accuracy || status=1; \
	  $(BUILD)/bench/instruments/tonwick_instruments --jobs $(JOBS) || status=1; \
	  $(BUILD)/bench/instruments/tonwick_instruments --sliding --jobs $(JOBS) || status=1; \
	  $(BUILD)/bench/throughput/tonwick_throughput || status=1; \
	  $(BUILD)/bench/polyphony/tonwick_strums --jobs $(JOBS) || status=1; \
	  $(BUILD)/tests/live/measure/tonwick_measure pipe-step || status=1; exit $$status

# CPack's "package" target builds what the project builds, then packs
# whatever `cmake --install` installs.
package: configure
	@cmake --build $(BUILD) -j $(JOBS) --target package

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
