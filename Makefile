# Two commands for a new user (see README):
#   make run    install what is missing, build, start Quillmere
#   make test   install what is missing, build, run every test
# `make test` runs the suite in a plain build, then the stage against the
# real llama-server (built from the source archive in ../shared/llama.cpp,
# or where QUILLMERE_LLAMA_ARCHIVE says; skipped, saying why, without it),
# the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded tests under ThreadSanitizer, and each fuzz target for a short
# bounded time.

JOBS        ?= $(shell (nproc || sysctl -n hw.ncpu) 2>/dev/null || echo 2)
BUILD       ?= build
ASAN_BUILD  ?= build-asan
TSAN_BUILD  ?= build-tsan
FUZZ_BUILD  ?= build-fuzz
BENCH_BUILD ?= build-bench
FUZZ_SECONDS ?= 20
GENERATOR   := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CTEST_FLAGS := --output-on-failure -j $(JOBS) --timeout 300
# LeakSanitizer is not available with Apple's toolchain.
ifeq ($(shell uname -s),Darwin)
ASAN_OPTS   := abort_on_error=1
else
ASAN_OPTS   := detect_leaks=1:abort_on_error=1
endif

.PHONY: deps build run test test-plain test-real-server test-asan test-tsan fuzz bench clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

# The demo by default; ARGS runs the real program instead (ARGS="--config f").
RUN_ARGS = $(if $(strip $(ARGS)),$(ARGS),--demo)
run: build
	$(BUILD)/bin/quillmere $(RUN_ARGS)

test-plain: build
	cd $(BUILD) && ctest $(CTEST_FLAGS) -LE real_server

# quillmere against the real llama-server: its setup screen builds the
# server (kept in ~/.cache/quillmere-tests, or under $XDG_CACHE_HOME),
# downloads the model from a local server, and the chat runs against it.
# Without the source archive it prints why it was skipped.
test-real-server: build
	@cd $(BUILD) && { ctest --output-on-failure --timeout 1800 -L real_server; s=$$?; \
	  grep -h -m1 '^real-server stage skipped' Testing/Temporary/LastTest.log; exit $$s; }

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_TESTS=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=$(ASAN_OPTS) UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest $(CTEST_FLAGS) -LE real_server

# Only the tests where worker threads meet the UI thread (named *Threads*).
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DQM_TSAN=ON -DQM_TESTS=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target thread_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 ctest $(CTEST_FLAGS) -R Threads --no-tests=error

# libFuzzer comes with clang on Debian; on macOS Apple's clang lacks it, so
# Homebrew's LLVM builds the fuzzers.
ifeq ($(shell uname -s),Darwin)
FUZZ_CC  ?= $(shell brew --prefix llvm 2>/dev/null)/bin/clang
FUZZ_CXX ?= $(shell brew --prefix llvm 2>/dev/null)/bin/clang++
else
FUZZ_CC  ?= clang
FUZZ_CXX ?= clang++
endif

fuzz: deps
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_FUZZ=ON -DQM_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@set -e; for f in $(FUZZ_BUILD)/bin/fuzz_*; do \
	  n=$$(basename $$f); n=$${n#fuzz_}; mkdir -p $(FUZZ_BUILD)/corpus/$$n; \
	  echo "== fuzzing $$n for $(FUZZ_SECONDS)s"; \
	  dict=; [ -f fuzz/$$n.dict ] && dict=-dict=fuzz/$$n.dict; \
	  if ! $$f $$dict -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/ \
	      $(FUZZ_BUILD)/corpus/$$n fuzz/corpus/$$n > $(FUZZ_BUILD)/$$n.log 2>&1; then \
	    cat $(FUZZ_BUILD)/$$n.log; echo "fuzz_$$n failed; the crashing input is in $(FUZZ_BUILD)/"; exit 1; \
	  fi; \
	  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' $(FUZZ_BUILD)/$$n.log; \
	done

test: test-plain test-real-server test-asan test-tsan fuzz
	@echo "All test suites passed."

bench: deps
	cmake -S . -B $(BENCH_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DQM_TESTS=OFF -DQM_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@set -e; for b in $(BENCH_BUILD)/bin/bench_*; do \
	  $$b --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; done
	@set -e; for c in bench/compare_*.sh; do [ -e "$$c" ] && bash "$$c" $(BENCH_BUILD); done; true

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
