# A fresh minimal Debian 12 root (debootstrap --variant=minbase bookworm), as a new machine has
# it; sourced by tools/chroot_install_test.sh and bench/fresh_root_run.sh (as root).
#   fresh_root DIR        makes the root in DIR (its log in DIR.log), with the kernel's file
#                         systems mounted and the host's resolver; removed at the end unless
#                         KEEP_ROOT=1 (the caller sets `trap cleanup EXIT`)
#   chrooted DIR CMD...   runs CMD in the root with a clean environment
# The mirror is the one this machine's apt uses (DEBIAN_MIRROR overrides it).
command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap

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
