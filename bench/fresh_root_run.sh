#!/usr/bin/env bash
# bench/run.sh on a fresh Debian 12 (as root): a debootstrap minbase root made as
# tools/chroot_install_test.sh makes its roots (tools/fresh_root.sh), the tree as committed
# copied in, nothing else installed; bench/run.sh installs what it needs there itself
# (tools/deps.sh --bench: Debian's nodejs and npm among them; DuckDB's package from npm).
#   bench/fresh_root_run.sh [RECORDS [CASE ...]]    the arguments of bench/run.sh
# The report goes to standard output and to build-bench-root-results/report.md, the whole run's
# output to build-bench-root.run.log. JOBS (default: the processors) sets the build's parallelism;
# KEEP_ROOT=1 keeps the root in build-bench-root/ for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap, chroot)" >&2; exit 2; }
. tools/fresh_root.sh
trap cleanup EXIT

root=$(realpath -m build-bench-root)
started=$EPOCHSECONDS
fresh_root "$root"
echo "== the tree at $(git rev-parse --short HEAD) into $root/src"
mkdir -p "$root/src"
git archive --format=tar HEAD | tar -x -C "$root/src"
# A network that inspects TLS has its own authority among this machine's certificates: npm in
# the root is given the same file (Node.js reads it besides its own).
extra=()
if [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ]; then
  mkdir -p "$root/etc/ssl/host"
  cp "$NODE_EXTRA_CA_CERTS" "$root/etc/ssl/host/ca.crt"
  extra+=(NODE_EXTRA_CA_CERTS=/etc/ssl/host/ca.crt)
fi
chrooted "$root" apt-get update -qq
echo "== bench/run.sh $* in $root/src"
set +e
chrooted "$root" env "${extra[@]}" JOBS="${JOBS:-$(nproc)}" VELLORAN_COMMIT="$(git rev-parse --short HEAD)" \
  sh -c 'cd /src && bench/run.sh "$@"' run.sh "$@" >"$root.run.log" 2>&1
status=$?
set -e
echo "== $(((EPOCHSECONDS - started) / 60)) min $(((EPOCHSECONDS - started) % 60)) s in all, bench/run.sh ended with status $status"
echo "== in the root: $(chrooted "$root" sh -c 'echo node $(node --version), npm $(npm --version), from $(dpkg-query -W -f="\${Package} \${Version}\n" nodejs npm | tr "\n" " ")')"
if [ -f "$root/src/build-bench/bench-results/report.md" ]; then
  mkdir -p "$root-results"
  cp "$root/src/build-bench/bench-results/report.md" "$root-results/report.md"
  cat "$root-results/report.md"
else
  tail -40 "$root.run.log"
fi
exit "$status"
