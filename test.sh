#!/usr/bin/env bash
# Installs what is missing, builds (Release, in build/) and runs every test. JOBS (default: the
# processors) sets the build's and the tests' parallelism.
#   ./test.sh [--fresh-root]
# --fresh-root also runs tools/chroot_install_test.sh --from-source (as root): this whole script
# once more in a fresh minimal Debian 12 root, and the packages made there installed in another.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD
fresh_root=0
[ "${1:-}" = "--fresh-root" ] && fresh_root=1
tools/deps.sh
jobs=${JOBS:-$(nproc)}
# Under CI, every source must be as clang-format leaves it (tools/check-format.sh --fix mends).
if [ "${CI:-}" = "true" ]; then
  tools/check-format.sh
fi
# Every layer of src/ includes only the layers below it.
tools/check-layers.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELLORAN_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
# Fuzz targets (clang + libFuzzer + AddressSanitizer): replay the seed corpora; under CI also a
# short bounded run of each.
if ls fuzz/*_fuzzer.cpp >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELLORAN_FUZZ=ON -DVELLORAN_TESTS=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs" --target fuzzers
  for f in build-fuzz/fuzz/*_fuzzer; do
    name=$(basename "$f")
    corpus="fuzz/corpus/${name%_fuzzer}"
    mkdir -p "$corpus"
    echo "replaying $corpus through $name"
    "$f" -runs=0 "$corpus" >/dev/null 2>build-fuzz/"$name".log || { cat build-fuzz/"$name".log; exit 1; }
    if [ "${CI:-}" = "true" ]; then
      work=$(mktemp -d)
      "$f" -max_total_time=20 -rss_limit_mb=2048 -timeout=10 "$work" "$corpus" >/dev/null 2>build-fuzz/"$name".log \
        || { tail -50 build-fuzz/"$name".log; exit 1; }
      rm -rf "$work"
    fi
  done
fi
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" --timeout 900
cd ..
# Under CI, the whole suite once more under AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer; only the pxlib test helper's own leaks are suppressed (tools/lsan.supp).
if [ "${CI:-}" = "true" ]; then
  # -O1 keeps the build short; the packages are made from the release build above, so their
  # test (cpack over the sanitized programs) is not run again here.
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
    -DCMAKE_C_FLAGS_RELEASE=-O1 -DVELLORAN_WERROR=ON -DVELLORAN_SANITIZE=ON >/dev/null
  cmake --build build-asan -j"$jobs"
  cd build-asan
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions="$PWD/../tools/lsan.supp" \
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" --timeout 900 -E '^cli\.Packages\.'
  cd "$top"
fi
# Under CI, the tests of the code that runs threads of its own once more under ThreadSanitizer
# (clang's, as for the fuzz targets): the sorted walk and its runs, the read-ahead of the table
# modules, the stored result and its decoders, the index, the cancel, the streamed statement,
# the SQLite sink's writer thread and the workbook's row thread. Only their programs are built.
if [ "${CI:-}" = "true" ]; then
  cd "$top"
  CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1 -DVELLORAN_TSAN=ON >/dev/null
  cmake --build build-tsan -j"$jobs" --target test_sql test_query test_export test_excel px_helper
  cd build-tsan
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 QT_QPA_PLATFORM=offscreen \
    ctest --output-on-failure -j"$jobs" --timeout 900 \
    -R '^(sql\.(QueryIndex|QueryResult|RowTests)|query\.(TableScan|SortRuns|QueryCancel|StreamedQuery|QueryScale)|export\.(ComposedExport|SqliteSink|WorkbookSinkTest)|excel\.(ExcelWorkbook[A-Za-z]*|ExcelXlsxPackage))\.'
  cd "$top"
fi
# Under CI, on a machine of 8 processors or more (where it takes about a quarter of an hour), the
# fresh-root run too; on a smaller one it is left to --fresh-root.
if [ "${CI:-}" = "true" ] && [ "$(nproc)" -ge 8 ]; then
  fresh_root=1
fi
if [ "$fresh_root" = 1 ]; then
  JOBS=$jobs "$top/tools/chroot_install_test.sh" --from-source
fi
