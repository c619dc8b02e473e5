#!/usr/bin/env bash
# Makes the Paradox sample tables in samples/: CLIENTS.DB and GOODS.DB (+GOODS.MB) with our own
# writer, SALES.DB (keyed, with SALES.PX) with pxlib through the test helper px_helper.
#   tools/make_samples_paradox.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target make_samples_paradox px_helper >/dev/null
"$build"/tools/make_samples_paradox samples
items=("Бумага офисная А4" "Ручка шариковая" "Степлер" "Папка-регистратор" "Карандаш чернографитный"
       "Маркер текстовый" "Скрепки 28 мм" "Блокнот в клетку" "Калькулятор" "Клей-карандаш")
{
  printf 'NUM:I:4\tDAY:D:4\tCLIENT:I:4\tITEM:A:40\tQTY:S:2\tPRICE:$:8\tTOTAL:N:8\n'
  for i in $(seq 1 350); do
    item=${items[$((i % ${#items[@]}))]}
    qty=$(( (i * 7) % 40 + 1 ))
    price=$(( (i * 131) % 900 + 15 )).$(( (i * 17) % 100 ))
    month=$(( i % 12 + 1 )); day=$(( i % 28 + 1 ))
    total=$(awk -v q="$qty" -v p="$price" 'BEGIN { printf "%.2f", q * p }')
    printf '%d\t2023-%02d-%02d\t%d\t%s\t%d\t%s\t%s\n' "$i" "$month" "$day" $(( i % 60 + 1 )) "$item" "$qty" "$price" "$total"
  done
} | "$build"/tests/px_helper create samples/SALES.DB 1251 keys 1
ls -l samples/*.DB samples/*.MB samples/*.PX
