#!/usr/bin/env bash
# Builds the fuzz targets (clang++, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for SECONDS seconds, all at once, on a working copy of its seed corpus.
#   fuzz/run.sh SECONDS [TARGET...]
# A crashing input lands in fuzz/artifacts/<target>/; any crash, leak, sanitizer report or
# broken invariant makes the script exit non-zero. Logs: build-fuzz/logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
build=build-fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVMLAB_BUILD_FUZZ=ON -DVMLAB_BUILD_TESTS=OFF -DVMLAB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in fuzz/*_fuzz.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi

# Longest input worth trying per target: source and listings need room for loops and nesting,
# an image a few dozen cells.
max_len() {
    case "$1" in
        source_fuzz | frontend_paths_fuzz | listing_fuzz | registermachine_fuzz | cli_fuzz | server_fuzz)
            echo 4096 ;;
        *) echo 1024 ;;
    esac
}

# Inputs that once crashed a target must keep passing before any new fuzzing counts.
for target in "${targets[@]}"; do
    name=${target%_fuzz}
    if compgen -G "fuzz/regressions/$name/*" >/dev/null; then
        "$build/fuzz/$target" fuzz/regressions/"$name"/* >/dev/null 2>&1 ||
            { echo "$target: a regression input fails again"; exit 1; }
    fi
done

# The targets run all at once, so on a machine with fewer cores than targets each input takes
# longer by their ratio: the hang time-out (10 s on a core of its own) grows with it.
cores=$(nproc 2>/dev/null || echo 1)
share=$(((${#targets[@]} + cores - 1) / cores))
timeout=$((10 * share))

mkdir -p "$build/logs"
pids=()
for target in "${targets[@]}"; do
    name=${target%_fuzz}
    work="$build/corpus/$name"
    artifacts="fuzz/artifacts/$name"
    mkdir -p "$work" "$artifacts"
    [ -d "fuzz/corpus/$name" ] && cp -n fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
    # A bad program's own loop is cut by the targets' step limit, so passing the time-out is a
    # hang of the tool chain itself.
    dict=()
    [ -f "fuzz/dict/$name.dict" ] && dict=(-dict="fuzz/dict/$name.dict")
    "$build/fuzz/$target" "$work" "${dict[@]}" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
        -max_len="$(max_len "$target")" -print_final_stats=1 -artifact_prefix="$artifacts/" \
        >"$build/logs/$target.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        result=ok
    else
        result=FAILED
        status=1
    fi
    stats=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$build/logs/$target.log" | tail -1 || true)
    execs=$(grep -E 'stat::number_of_executed_units' "$build/logs/$target.log" | awk '{print $2}')
    speed=$(grep -E 'stat::average_exec_per_sec' "$build/logs/$target.log" | awk '{print $2}')
    echo "$target: $result; ${execs:-?} runs, ${speed:-?}/s; $stats"
    if [ "$result" = FAILED ]; then
        grep -E 'ERROR|invariant violated|runtime error|SUMMARY|Test unit written' \
            "$build/logs/$target.log" | head -20 || true
    fi
done
exit $status
