#!/usr/bin/env bash
# Installs the Debian packages on a fresh Debian 12 (a debootstrap minbase root, as root) and
# runs them there: first velloran-export alone (it must come without Qt Gui and Widgets, show
# an installed sample and export all the samples), then `apt-get install ./velloran*.deb` and
# the wizard started on the offscreen platform. Needs the Debian mirror, so ./test.sh does not run it.
#   tools/chroot_install_test.sh [DEB...]
# Without DEBs, tools/package.sh builds them. The mirror is the one this machine's apt uses
# (DEBIAN_MIRROR overrides it). KEEP_ROOT=1 keeps the root in build-chroot/ for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap, chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap

if [ $# -gt 0 ]; then
  debs=("$@")
else
  mapfile -t debs < <(tools/package.sh build-package)
fi
mirror=${DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$({ cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null || true; } |
    { grep -E '^(URIs:|deb )' || true; } | { grep -v security || true; } |
    sed -E 's/^URIs: *//; s/^deb +(\[[^]]*\] +)?//; s/ .*//' | head -1)
fi
[ -n "$mirror" ] || { echo "no Debian mirror found; set DEBIAN_MIRROR" >&2; exit 2; }

root=$(realpath -m build-chroot)
cleanup() {
  for m in dev/pts dev sys proc; do mountpoint -q "$root/$m" && umount -l "$root/$m"; done
  [ "${KEEP_ROOT:-}" = 1 ] || rm -rf "$root"
}
trap cleanup EXIT
cleanup
mkdir -p "$root"
echo "== debootstrap --variant=minbase bookworm (mirror $mirror)"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { tail -20 "$root.log"; exit 1; }
mount -t proc proc "$root/proc"
mount -t sysfs sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/debs"
cp "${debs[@]}" "$root/tmp/debs/"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }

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
in_root test -f /usr/share/man/ru/man1/velloran-export.1.gz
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
