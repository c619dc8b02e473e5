#!/usr/bin/env bash
# Fails when a source of src/ includes a header of a folder its own may not use: each layer
# includes only the layers below it (core → engine → sql → query → export → cli and wizard; io
# and excel beside them; widgets on Qt alone), as the libraries link them.
# Usage: tools/check-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
  [core]="core"
  [engine]="core engine"
  [sql]="core engine sql"
  [query]="core engine sql query"
  [io]="core io"
  [excel]="core engine io excel"
  [export]="core engine sql query io excel export"
  [widgets]="core widgets"
  [wizard]="core engine sql query io excel export widgets wizard"
  [cli]="core engine sql query io excel export cli"
  [app]="core engine sql query io excel export widgets wizard app"
)
status=0
for dir in src/*/; do
  layer=$(basename "$dir")
  if [ -z "${allowed[$layer]+set}" ]; then
    echo "check-layers: src/$layer is in no layer (tools/check-layers.sh)" >&2
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    used=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")
    case " ${allowed[$layer]} " in
      *" $used "*) ;;
      *)
        echo "$file:$line: $layer includes a header of $used: $text" >&2
        status=1
        ;;
    esac
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$dir" || true)
done
exit $status
