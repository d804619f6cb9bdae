# Entry points of the project. Both targets install what is missing first.
JOBS ?= $(shell nproc)
export SDL_VIDEODRIVER ?= dummy
export SDL_AUDIODRIVER ?= dummy

.PHONY: deps test tsan release run bench fuzz clean format

deps:
	@bash tools/install-deps.sh

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer (warnings are errors), then every test.
# It is compiled with clang, which builds it in about half the processor time GCC takes; the
# optimised build and the ThreadSanitizer build (also warnings as errors) keep GCC.
test: deps
	@# A test folder configured with another compiler is made anew: CMake would keep it with none
	@# of the options below.
	@if [ -f build/test/CMakeCache.txt ] && \
		! grep -q '^CMAKE_CXX_COMPILER:.*clang++$$' build/test/CMakeCache.txt; then \
		echo "build/test was configured with another compiler: removing it"; rm -rf build/test; fi
	cmake -S . -B build/test -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_BUILD_TYPE=Debug -DZOLK_SANITIZE=ON -DZOLK_WERROR=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ZOLK_TEST_BATCHES=1 ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer build of the library's multithreaded tests (loader threads, queued "File"
# handles, handle kinds, locks and worker threads, allocator, log, MIDI sequencer) as one program; CI runs it
# after the tests, with the check that a library built without AddressSanitizer does not
# reference it.
tsan: deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOLK_TSAN=ON -DZOLK_WERROR=ON
	cmake --build build/tsan -j $(JOBS) --target zolk_stress_tests
	cd build/tsan && ctest --output-on-failure -R 'StressUnderThreadSanitizer|LibraryHasNoPoisoning'

# Optimised build of the library, tools, benchmarks and tests.
release: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

# Release build of the player and the sample game, then the sample game in the player (as a
# test play, so that the library writes its "Log.txt"). Without a display it runs headless and
# ends by itself after 300 frames.
RUN_BUILD ?= build/release
run: deps
	cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RUN_BUILD) -j $(JOBS) --target zolk sample_game
	@cd $(RUN_BUILD)/sample && if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		echo "No display: running headless for 300 frames"; \
		SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ZOLK_EXIT_AFTER_FRAMES=300 ZOLK_UNPACED=1 ./zolk Test_Of_Main; \
	else \
		env -u SDL_VIDEODRIVER -u SDL_AUDIODRIVER ./zolk Test_Of_Main; \
	fi
	@echo "Player log:    $(CURDIR)/$(RUN_BUILD)/sample/Log.txt"
	@echo "Settings file: $(CURDIR)/$(RUN_BUILD)/sample/Game.ini"
	@if [ -f $(RUN_BUILD)/sample/Game_ErrorLog.txt ]; then \
		echo "Error log:     $(CURDIR)/$(RUN_BUILD)/sample/Game_ErrorLog.txt"; fi

bench: release
	@for b in build/release/bench/*_bench; do echo "== $$b"; $$b; done

# libFuzzer targets (clang), never built by the tests. Run each from the seeds the build makes, e.g.
# build/fuzz/fuzz/archive_reader_fuzz -max_total_time=300 CORPUS_DIR build/fuzz/fuzz/seeds/formats/archive_reader_fuzz,
# or for the sound targets: build/fuzz/fuzz/sound_converter_fuzz CORPUS_DIR build/fuzz/fuzz/seeds/sound
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOLK_FUZZ=ON \
		-DZOLK_SANITIZE=ON -DZOLK_BUILD_TESTS=OFF
	cmake --build build/fuzz -j $(JOBS)

format:
	find Source platform engine app tools tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build
