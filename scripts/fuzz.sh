#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang and libFuzzer (ASan and UBSan on) in their own
# build folder and runs each for a bounded time (SONVEXA_FUZZ_SECONDS, default 30). Seeds come from
# the normal build's replay test when it exists (build/bin/fuzz_Replay_test). An input that breaks
# a property is left in build-fuzz/artifacts/; copy it to tests/fuzz/regressions/<Target>/ so the
# normal test run replays it from then on. Prints the executions each target reached.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz.sh: no clang++; fuzzing skipped"
    exit 0
fi
seconds="${SONVEXA_FUZZ_SECONDS:-30}"
build="${SONVEXA_FUZZ_BUILD:-build-fuzz}"
# One absolute form for every use below: the seed folder is handed to a program as a path, and
# "$PWD/$build" of an absolute folder names a folder that is not there.
case "$build" in
/*) ;;
*) build="$PWD/$build" ;;
esac
jobs="$(nproc)"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DSONVEXA_FUZZ=ON -DSONVEXA_BUILD_TESTS=OFF -DSONVEXA_BUILD_GUI=OFF -DSONVEXA_BUILD_BENCH=OFF >/dev/null
targets=(WavHeader Hrtf ProbeReport LineSplitter)
if pkg-config --exists libavutil; then
    targets+=(SofaEscape)
fi
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}"

seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$build/artifacts"
if [ -x build/bin/fuzz_Replay_test ]; then
    SONVEXA_FUZZ_SEEDS="$seeds" build/bin/fuzz_Replay_test >/dev/null
fi

status=0
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus" "$seeds/$target"
    echo "fuzz $target: starts from $(find "$seeds/$target" -type f | wc -l) seeds and $(find "$corpus" -type f | wc -l) kept inputs"
    log="$build/fuzz_$target.log"
    # The program's own leak reports are not what is fuzzed here; every other sanitizer finding is.
    if ASAN_OPTIONS=detect_leaks=0 "$build/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$target-" \
        "$corpus" "$seeds/$target" >"$log" 2>&1; then
        result=ok
    else
        result=FAILED
        status=1
    fi
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
    echo "fuzz $target: $result, $runs executions in ${seconds}s"
    if [ "$result" = FAILED ]; then
        tail -n 30 "$log"
        echo "fuzz $target: input kept in $build/artifacts/ (copy it to tests/fuzz/regressions/$target/)"
    fi
done
exit "$status"
