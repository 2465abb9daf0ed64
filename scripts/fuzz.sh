#!/usr/bin/env bash
# Builds the fuzz targets (clang-14, libFuzzer, ASan + UBSan) into build-fuzz
# and runs each for a bounded time; fails on any finding.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [targets, default all]
# The instrument recordings in ../shared/real-scans (when present) are read as
# extra seeds; new inputs go to build-fuzz/corpus, never into the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
all_targets=(fuzz_scan_file fuzz_color_table fuzz_run fuzz_command_line fuzz_name_list fuzz_figure fuzz_update_record
  fuzz_format_gwyddion fuzz_format_nanonis fuzz_format_wsxm fuzz_format_igor fuzz_format_jpk fuzz_format_nt_mdt)
targets=("${@:2}")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
build="$root/build-fuzz"
real_scans="$root/../shared/real-scans"
other_formats="$root/../shared/other-formats"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DDOZARU_FUZZ=ON -DDOZARU_BUILD_APP=OFF -DDOZARU_BUILD_TESTS=OFF -DDOZARU_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0}
symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

# The targets make their scratch folders under TMPDIR. They remove them when
# libFuzzer ends normally; a folder per target here also catches the exits
# that skip that (a timeout, the memory limit), and is kept after a finding
# until the next run of this script.
scratch_root="$build/scratch"
rm -rf "$scratch_root"

summary="$build/fuzz-summary.txt"
: >"$summary"
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  seeds=("$root/fuzz/corpus/$target")
  extra=()
  case $target in
    fuzz_scan_file)
      [ -d "$real_scans" ] && seeds+=("$real_scans")
      # Real headers run to 40 KiB; longer inputs would only slow the search.
      extra=(-max_len=65536 -dict="$root/fuzz/scan_file.dict") ;;
    fuzz_color_table) extra=(-max_len=8192 -dict="$root/fuzz/color_table.dict") ;;
    fuzz_run) extra=(-max_len=12000 -dict="$root/fuzz/run.dict") ;;
    fuzz_command_line) extra=(-max_len=4096 -dict="$root/fuzz/run.dict") ;;
    fuzz_name_list) extra=(-max_len=20000) ;;
    fuzz_figure) extra=(-max_len=2048 -dict="$root/fuzz/figure.dict") ;;
    fuzz_update_record) extra=(-max_len=8192) ;;
    # Other instruments' files of the target's formats are extra seeds (links
    # in the build folder, never copies in the repository); the first 64 KiB
    # hold their headers and first samples.
    fuzz_format_*)
      links="$build/seeds/$target"
      rm -rf "$links"
      mkdir -p "$links"
      case $target in
        fuzz_format_gwyddion) patterns=("*.gwy" "*.gsf") ;;
        fuzz_format_nanonis) patterns=("*.sxm") ;;
        fuzz_format_wsxm) patterns=("*.stp" "*.top") ;;
        fuzz_format_igor) patterns=("*.ibw") ;;
        fuzz_format_jpk) patterns=("*.jpk" "*.jpk-force") ;;
        fuzz_format_nt_mdt) patterns=("*.mdt") ;;
      esac
      if [ -d "$other_formats" ]; then
        for pattern in "${patterns[@]}"; do
          for file in "$other_formats"/$pattern; do [ -e "$file" ] && ln -s "$file" "$links/"; done
        done
      fi
      seeds+=("$links")
      extra=(-max_len=65536) ;;
  esac
  log="$build/$target.log"
  scratch="$scratch_root/$target"
  mkdir -p "$scratch"
  echo "== $target: ${seconds}s"
  # The first folder gets the new inputs; the seed folders are only read.
  if TMPDIR="$scratch" "$build/fuzz/$target" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts" -print_final_stats=1 "${extra[@]}" >"$log" 2>&1; then
    result="no findings"
    rm -rf "$scratch"
  else
    result="FINDING (see $log and $artifacts)"
    status=1
    tail -n 60 "$log"
  fi
  runs=$(grep -o 'Done [0-9]* runs' "$log" | grep -o '[0-9]*' || echo "?")
  printf '%-18s %10s executions  %s\n' "$target" "$runs" "$result" | tee -a "$summary"
done
rmdir "$scratch_root" 2>/dev/null || true
exit $status
