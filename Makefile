# make run    build (Release) and start lumak
# make run-monitor  build (Release) monitor and the lumak its server runs in, and start monitor
# make run-lens  build (Release) and start the lens calibration program
# make run-viewer  build (Release) and start the viewer; ARGS=tour.3dv opens a playlist
# make test   build with AddressSanitizer/UBSan and run every test (the real-photo tests in Release)
# make bench  build (Release) and run the benchmarks
# make fuzz   build the fuzz targets with clang and run each for FUZZ_SECONDS on its seeds

JOBS      ?= $(shell nproc)
GENERATOR := $(if $(shell command -v ninja),-G Ninja,)
TEST_DIR  := build/test
REL_DIR   := build/release
# The real-photo tests build in make run's folder: the libraries' objects are the same.
REAL_PHOTO_DIR := $(REL_DIR)
BENCH_DIR := build/bench
FUZZ_DIR  := build/fuzz
FUZZ_SECONDS ?= 60
REAL_PHOTO_JOBS ?= 2

# Leak checking is on; scripts/leak_suppressions.txt names the leaks of outside libraries only.
# The sanitizer's own record of modules' thread-local blocks is off (intercept_tls_get_addr=0): it
# takes a block allocated 16 bytes past a page for an old glibc's and reads a range from the 16
# bytes before it, so the exit check crashed now and then in programs that load such modules (the
# display tests, through Mesa's LLVM). The blocks stay reachable from each thread's own TLS.
export ASAN_OPTIONS  := detect_leaks=1:abort_on_error=0:allocator_may_return_null=1:intercept_tls_get_addr=0
export LSAN_OPTIONS  := suppressions=$(CURDIR)/scripts/leak_suppressions.txt:print_suppressions=0
export UBSAN_OPTIONS := print_stacktrace=1:halt_on_error=1

.PHONY: all deps run run-lens run-monitor run-viewer test bench fuzz clean format

all: test

deps:
	@bash scripts/install-deps.sh

run: deps
	@cmake -S . -B $(REL_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLUMAK_TESTS=ON >/dev/null
	cmake --build $(REL_DIR) -j $(JOBS) --target lumak
	./$(REL_DIR)/app/lumak $(ARGS)

run-monitor: deps
	@cmake -S . -B $(REL_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLUMAK_TESTS=ON >/dev/null
	cmake --build $(REL_DIR) -j $(JOBS) --target monitor lumak
	./$(REL_DIR)/monitor/monitor $(ARGS)

# The lens program takes --help and --version only; other ARGS go to Qt (-platform offscreen).
run-lens: deps
	@cmake -S . -B $(REL_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLUMAK_TESTS=ON >/dev/null
	cmake --build $(REL_DIR) -j $(JOBS) --target lens
	./$(REL_DIR)/lens/lens $(ARGS)

# The viewer takes one playlist file (ARGS=tour.3dv); Qt's own options follow it.
run-viewer: deps
	@cmake -S . -B $(REL_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLUMAK_TESTS=ON >/dev/null
	cmake --build $(REL_DIR) -j $(JOBS) --target viewer
	./$(REL_DIR)/viewer/app/viewer $(ARGS)

# Tests run side by side with idle OpenMP threads sleeping: spinning ones starve the other tests'
# (an alignment test took 58 s beside seven others instead of 1 s alone). The real-photo tests
# (label real_photo: the suites named RealPhoto..., in test programs of their own) take minutes
# each under the sanitizers, so they run in the Release build, which builds only their test
# programs (their own sources at -O1: half the compile time of -O3, and the work they check is the
# libraries'), and the sanitized build leaves them out. They run REAL_PHOTO_JOBS at a time under
# one X server: each test's serial stretches (archives, files, windows) leave a core to the other.
# Beside them run the few sources a library names RELEASE_TESTS (label release, a program of their
# own): tests whose outcome once hung on the build, which must hold without the sanitizers too.
# They read the photos in the folder of the CMake cache variable LUMAK_SHARED_DATA and skip without
# them; the last line then names them and the folder. They share the monstree chain and the chunks
# of project/real_photo_chunk_cache_test_util.h, built once per run in a cache folder of the build
# that a fixture empties before and after them; a test that wants a chunk another is building waits
# for it.
# The display tests draw through Mesa's software renderer on its calling thread (LP_NUM_THREADS=0):
# no renderer workers then end while LeakSanitizer's exit check stops the threads.
# Their X server never resets (-noreset): an X server resets when its last client leaves, and drops
# the connections being set up then, so that a test program starting as another ended could not
# open the display and Qt aborted it (most often on a loaded machine, where that setup is slow).
# Both builds compile each library and test program in a few unity groups (LUMAK_UNITY_BUILD).
# The sanitized build keeps line tables only (-g1: stack traces keep their file and line), compressed
# (-gz: a sixth less disk for the build, which CI's machine may be short of), compiles
# the libraries at -O1 (two thirds of the compile time of -O2, for 3 % more test time) and the test
# programs' own sources at -O0: the optimiser spent three quarters of their compile time on the
# sanitized gtest macros at -O2, and the tests' run time does not change.
SANITIZED_FLAGS := -O1 -g1 -gz -DNDEBUG
XVFB_RUN := xvfb-run -a -s '-screen 0 1280x1024x24 -noreset'
test: deps
	@start=$$(date +%s); \
	cmake -S . -B $(TEST_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAK_SANITIZE=ON -DLUMAK_TESTS=ON \
	  -DLUMAK_REAL_PHOTO_TESTS=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(SANITIZED_FLAGS)" \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(SANITIZED_FLAGS)" -DLUMAK_TEST_CODE_FLAGS=-O0 >/dev/null && \
	cmake --build $(TEST_DIR) -j $(JOBS) || exit 1; \
	cmake -S . -B $(REAL_PHOTO_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLUMAK_TESTS=ON \
	  -DLUMAK_TEST_CODE_FLAGS=-O1 >/dev/null && \
	cmake --build $(REAL_PHOTO_DIR) -j $(JOBS) --target lumak_real_photo_tests lumak_release_tests || exit 1; \
	built=$$(date +%s); \
	cd $(TEST_DIR) && \
	OMP_WAIT_POLICY=passive ctest --output-on-failure -j $(JOBS) -LE 'display|real_photo' --no-tests=ignore; rc1=$$?; \
	cd $(CURDIR)/$(REAL_PHOTO_DIR) && rm -f real_photo_tests.failed; \
	{ OMP_WAIT_POLICY=passive $(XVFB_RUN) ctest --output-on-failure -j $(REAL_PHOTO_JOBS) -L 'real_photo|release' \
	    --no-tests=ignore || touch real_photo_tests.failed; } \
	  | tee real_photo_tests.log; \
	[ ! -f real_photo_tests.failed ] || rc1=1; \
	cd $(CURDIR)/$(TEST_DIR) && \
	rc2=0; if ctest -N -L display -LE real_photo | grep -q 'Total Tests: [1-9]'; then \
	  LP_NUM_THREADS=0 $(XVFB_RUN) ctest --output-on-failure -j $(JOBS) -L display -LE real_photo; rc2=$$?; \
	fi; \
	done_=$$(date +%s); \
	echo "build time: $$((built - start)) s, test time: $$((done_ - built)) s"; \
	cd $(CURDIR)/$(REAL_PHOTO_DIR) && \
	skipped=$$(sed -n 's/^[[:space:]]*[0-9]* - \(RealPhoto[^ ]*\) (Skipped)$$/\1/p' real_photo_tests.log | paste -sd ' '); \
	photos=$$(realpath -m "$$(sed -n 's/^LUMAK_SHARED_DATA:PATH=//p' CMakeCache.txt)"); \
	[ -z "$$skipped" ] || echo "real-photo tests skipped, no photos in $$photos (LUMAK_SHARED_DATA): $$skipped"; \
	[ $$rc1 -eq 0 ] && [ $$rc2 -eq 0 ]

bench: 
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B $(BENCH_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLUMAK_TESTS=OFF -DLUMAK_BENCH=ON >/dev/null
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $$(find $(BENCH_DIR) -type f -executable -name 'bench_*' | sort); do \
	  echo "== $$b"; $$b || exit 1; \
	done

# The fuzz build compiles every source on its own: the unity groups are checked with g++ only.
# New inputs go to $(FUZZ_DIR)/corpus/<target>, crashes to $(FUZZ_DIR)/artifacts/<target>/; the
# seeds under each library's testdata/fuzz/ are only read. Fails when any target found a crash.
# Leaks of outside libraries listed in scripts/leak_suppressions.txt are not findings.
fuzz:
	@bash scripts/install-deps.sh --fuzz
	@cmake -S . -B $(FUZZ_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DLUMAK_FUZZ=ON -DLUMAK_TESTS=OFF -DLUMAK_UNITY_BUILD=OFF >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target lumak_fuzz_targets
	@failed=""; \
	while IFS='=' read -r exe seeds options; do \
	  [ -n "$$exe" ] || continue; \
	  name=$$(basename $$exe); \
	  mkdir -p $(FUZZ_DIR)/corpus/$$name $(FUZZ_DIR)/artifacts/$$name; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/leak_suppressions.txt $$exe $$options -max_total_time=$(FUZZ_SECONDS) \
	    -timeout=30 -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_DIR)/artifacts/$$name/ $(FUZZ_DIR)/corpus/$$name $$seeds \
	    2>$(FUZZ_DIR)/$$name.log; \
	  rc=$$?; grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' $(FUZZ_DIR)/$$name.log; \
	  if [ $$rc -ne 0 ]; then failed="$$failed $$name"; tail -40 $(FUZZ_DIR)/$$name.log; fi; \
	done < $(FUZZ_DIR)/fuzz_targets.txt; \
	if [ -n "$$failed" ]; then echo "findings in:$$failed"; exit 1; fi

format:
	@git ls-files '*.h' '*.cpp' | xargs -r clang-format -i

clean:
	rm -rf build
