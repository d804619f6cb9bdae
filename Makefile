# Entry points of the project. Both targets install what is missing first.
JOBS ?= $(shell nproc)
export SDL_VIDEODRIVER ?= dummy
export SDL_AUDIODRIVER ?= dummy

.PHONY: deps test release bench fuzz clean format

deps:
	@bash tools/install-deps.sh

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer, then every test.
test: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOLK_SANITIZE=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

# Optimised build of the library, tools and benchmarks.
release: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

bench: release
	@for b in build/release/bench/*_bench; do echo "== $$b"; $$b; done

# libFuzzer targets (clang), never built by the tests. Run e.g.
# build/fuzz/fuzz/archive_reader_fuzz -max_total_time=300
fuzz:
	@bash tools/install-deps.sh --fuzz
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOLK_FUZZ=ON \
		-DZOLK_SANITIZE=ON -DZOLK_BUILD_TESTS=OFF
	cmake --build build/fuzz -j $(JOBS)

format:
	find Source platform engine app tools tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
