#!/usr/bin/env bash
# Installs the Debian packages on a fresh Debian 12 (a debootstrap minbase root, as root) and
# runs them there: first velloran-export alone (it must come without Qt Gui and Widgets, show
# an installed sample and export all the samples), then `apt-get install ./velloran*.deb` and
# the wizard started on the offscreen platform.
#   tools/chroot_install_test.sh [DEB...]
#   tools/chroot_install_test.sh --from-source
# Without DEBs, tools/package.sh builds them. --from-source first proves that a fresh machine
# needs nothing but this tree: in another fresh minbase root it runs ./test.sh (whose
# tools/deps.sh installs everything the build and the tests need), makes the packages there
# with cpack and installs those. JOBS (default: the processors) sets the build's parallelism.
# The roots are made by tools/fresh_root.sh (DEBIAN_MIRROR overrides its mirror); KEEP_ROOT=1
# keeps them in build-chroot*/ for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap, chroot)" >&2; exit 2; }
from_source=0
if [ "${1:-}" = "--from-source" ]; then
  from_source=1
  shift
fi
. tools/fresh_root.sh
trap cleanup EXIT

if [ $# -gt 0 ]; then
  debs=("$@")
elif [ "$from_source" = 1 ]; then
  build_root=$(realpath -m build-chroot-source)
  fresh_root "$build_root"
  echo "== ./test.sh in $build_root/src (the tree as committed, nothing else installed)"
  mkdir -p "$build_root/src"
  git archive --format=tar HEAD | tar -x -C "$build_root/src"
  chrooted "$build_root" apt-get update -qq
  chrooted "$build_root" sh -c "cd /src && JOBS=${JOBS:-$(nproc)} ./test.sh" \
    >"$build_root.test.log" 2>&1 || { tail -60 "$build_root.test.log"; echo "FAIL: ./test.sh" >&2; exit 1; }
  grep -E '^[0-9]+% tests passed|tests failed out of' "$build_root.test.log" || true
  chrooted "$build_root" sh -c 'cd /src/build && cpack -G DEB' >>"$build_root.test.log" 2>&1 ||
    { tail -30 "$build_root.test.log"; exit 1; }
  mapfile -t debs < <(ls "$build_root"/src/build/velloran*.deb)
else
  mapfile -t debs < <(tools/package.sh build-package)
fi

root=$(realpath -m build-chroot)
fresh_root "$root"
mkdir -p "$root/tmp/debs"
cp "${debs[@]}" "$root/tmp/debs/"

in_root() { chrooted "$root" "$@"; }

in_root apt-get update -qq
echo "== apt-get install ./velloran-export_*.deb"
in_root sh -c 'cd /tmp/debs && apt-get install -y -qq --no-install-recommends ./velloran-export_*.deb' |
  grep -E '^(Setting up|Selecting)' | grep -E 'velloran|qt6' || true
for gui in libqt6gui6 libqt6widgets6; do
  if in_root dpkg-query -W -f='${Status}' "$gui" 2>/dev/null | grep -q 'install ok installed'; then
    echo "FAIL: velloran-export brought $gui" >&2; exit 1
  fi
done
echo "(neither libqt6gui6 nor libqt6widgets6 installed)"
echo "== velloran-export --info SAMPLES:CLIENTS.DB"
in_root sh -c 'cd / && velloran-export --info SAMPLES:CLIENTS.DB'
echo "== velloran-export --tables SAMPLES"
in_root velloran-export --tables SAMPLES
echo "== velloran-export --all /usr/share/velloran/samples --to /tmp/csv --text --csv --codepage utf-8"
in_root velloran-export --all /usr/share/velloran/samples --to /tmp/csv --text --csv --codepage utf-8
in_root sh -c 'head -c 120 /tmp/csv/CLIENTS.CSV; echo'
in_root test -f /usr/share/man/man1/velloran-export.1.gz
in_root test -f /usr/share/man/ru/man1/velloran-export.1.gz
in_root test -f /usr/share/doc/velloran-export/copyright
in_root test -f /usr/share/bash-completion/completions/velloran-export

echo "== apt-get install ./velloran*.deb"
in_root sh -c 'cd /tmp/debs && apt-get install -y -qq ./velloran*.deb' |
  grep -E '^Setting up (velloran|libqt6)' || true
in_root dpkg-query -W -f='${Package} ${Version} ${Status}\n' velloran velloran-export
echo "== QT_QPA_PLATFORM=offscreen velloran (5 s)"
set +e
in_root sh -c 'mkdir -p -m 700 /run/user/0 && cd / &&
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/run/user/0 timeout 5 velloran' 2>&1
status=$?
set -e
# Still running when the time was up: the window was built and the event loop ran.
if [ "$status" -ne 124 ]; then echo "FAIL: the wizard ended with status $status" >&2; exit 1; fi
echo "the wizard was running after 5 s (ended by timeout)"
echo "PASS"
