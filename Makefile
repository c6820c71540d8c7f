# make run    build (Release) and start lumak
# make test   build with AddressSanitizer/UBSan and run every test
# make bench  build (Release) and run the benchmarks

JOBS      ?= $(shell nproc)
GENERATOR := $(if $(shell command -v ninja),-G Ninja,)
TEST_DIR  := build/test
REL_DIR   := build/release
BENCH_DIR := build/bench

export ASAN_OPTIONS  := detect_leaks=0:abort_on_error=0:allocator_may_return_null=1
export UBSAN_OPTIONS := print_stacktrace=1:halt_on_error=1

.PHONY: all deps run test bench clean format

all: test

deps:
	@bash scripts/install-deps.sh

run: deps
	@cmake -S . -B $(REL_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLUMAK_TESTS=OFF >/dev/null
	cmake --build $(REL_DIR) -j $(JOBS) --target lumak
	./$(REL_DIR)/app/lumak $(ARGS)

test: deps
	@start=$$(date +%s); \
	cmake -S . -B $(TEST_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAK_SANITIZE=ON -DLUMAK_TESTS=ON >/dev/null && \
	cmake --build $(TEST_DIR) -j $(JOBS) || exit 1; \
	built=$$(date +%s); \
	cd $(TEST_DIR) && \
	ctest --output-on-failure -j $(JOBS) -LE display --no-tests=ignore; rc1=$$?; \
	rc2=0; if ctest -N -L display | grep -q 'Total Tests: [1-9]'; then \
	  xvfb-run -a ctest --output-on-failure -j $(JOBS) -L display; rc2=$$?; \
	fi; \
	done_=$$(date +%s); \
	echo "build time: $$((built - start)) s, test time: $$((done_ - built)) s"; \
	[ $$rc1 -eq 0 ] && [ $$rc2 -eq 0 ]

bench: 
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B $(BENCH_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLUMAK_TESTS=OFF -DLUMAK_BENCH=ON >/dev/null
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $$(find $(BENCH_DIR) -type f -executable -name 'bench_*' | sort); do \
	  echo "== $$b"; $$b || exit 1; \
	done

format:
	@git ls-files '*.h' '*.cpp' | xargs -r clang-format -i

clean:
	rm -rf build
