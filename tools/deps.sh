#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only those missing (sudo when not root).
set -euo pipefail
# What the build needs.
build=(
  cmake g++ pkg-config make
  qt6-base-dev libsqlite3-dev libxlsxwriter-dev libgsf-1-dev libicu-dev zlib1g-dev libpq-dev
)
packages=(
  "${build[@]}"
  libgtest-dev
  # the PostgreSQL destination's tests start a throw-away cluster of their own and read it
  # back with psql and psycopg2
  postgresql python3-psycopg2
  # test oracles, never linked into the program
  pxlib-dev python3 python3-dbf python3-dbfread python3-xlrd python3-openpyxl python3-olefile libc-bin
  csvkit bsdutils
  # what reads velloran-export's CSV back in the tests: sqlite3's .import, LibreOffice headless
  sqlite3 libreoffice-calc-nogui
  gdal-bin
  # fuzzing, and the formatting check
  clang libclang-rt-14-dev clang-format
  # the wizard's font (Liberation Sans, sized like the layout's), the fallback font, and Qt's
  # own Russian texts (file dialogs)
  fonts-liberation2 fonts-dejavu-core qt6-translations-l10n
  # installing and packaging: the packages' library dependencies (dpkg-shlibdeps; CPack finds
  # the programs' libraries with `file`), checks of the desktop entry and the manual pages, and
  # Debian's package check
  dpkg-dev file desktop-file-utils groff-base gzip lintian
)
# --bench: what bench/run.sh needs, and only that: the build, the peers (shapelib, pxlib,
# ogr2ogr, sqlite3, a PostgreSQL server, Node.js with npm for DuckDB's package), GNU time for
# the peak memory, unzip for the workbooks' sheets, and the wizard's fonts for the result viewer.
if [ "${1:-}" = "--bench" ]; then
  packages=(
    "${build[@]}"
    libshp-dev pxlib-dev gdal-bin sqlite3 postgresql python3 time unzip libc-bin util-linux
    fonts-liberation2 fonts-dejavu-core nodejs
  )
  # DuckDB, a peer of the benchmark, comes from npm: Debian's npm beside Debian's nodejs
  # (Node.js builds of other origins carry their own npm)
  command -v npm >/dev/null || packages+=(npm)
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
