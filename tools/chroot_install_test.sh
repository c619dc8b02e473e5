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
# The mirror is the one this machine's apt uses (DEBIAN_MIRROR overrides it). KEEP_ROOT=1
# keeps the roots in build-chroot*/ for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap, chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap

from_source=0
if [ "${1:-}" = "--from-source" ]; then
  from_source=1
  shift
fi
mirror=${DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$({ cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null || true; } |
    { grep -E '^(URIs:|deb )' || true; } | { grep -v security || true; } |
    sed -E 's/^URIs: *//; s/^deb +(\[[^]]*\] +)?//; s/ .*//' | head -1)
fi
[ -n "$mirror" ] || { echo "no Debian mirror found; set DEBIAN_MIRROR" >&2; exit 2; }

roots=()
unmount() {
  for m in dev/pts dev/shm dev sys proc; do mountpoint -q "$1/$m" && umount -l "$1/$m"; done
  if mountpoint -q "$1"; then umount -l "$1"; fi
  return 0
}
cleanup() {
  for r in "${roots[@]}"; do
    unmount "$r"
    [ "${KEEP_ROOT:-}" = 1 ] || rm -rf "$r"
  done
}
trap cleanup EXIT
# A fresh minbase root in $1, with the kernel's file systems mounted and the host's resolver.
fresh_root() {
  local r=$1
  roots+=("$r")
  unmount "$r"
  rm -rf "$r"
  mkdir -p "$r"
  echo "== debootstrap --variant=minbase bookworm $r (mirror $mirror)"
  debootstrap --variant=minbase bookworm "$r" "$mirror" >"$r.log" 2>&1 ||
    { tail -20 "$r.log"; exit 1; }
  # The root a mount point of its own, as on a machine: what asks the mount table for the free
  # space of a folder (QStorageInfo) finds "/" there.
  mount --bind "$r" "$r"
  mount -t proc proc "$r/proc"
  mount -t sysfs sys "$r/sys"
  mount --bind /dev "$r/dev"
  mount --bind /dev/pts "$r/dev/pts"
  mount -t tmpfs tmpfs "$r/dev/shm"
  cp /etc/resolv.conf "$r/etc/resolv.conf"
}
chrooted() {
  local r=$1
  shift
  chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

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
