#!/usr/bin/env bash
# The session runner's log check (readme_session.py --log): an ERROR line
# belongs to the console block during which it was stamped, even when it is
# written later; a block may log one only when it shows a failure (an
# "ERROR" it prints, or the comment "# logs an ERROR"); lines from before the
# session are not looked at, and lines written just after it belong to the
# last block.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export LC_ALL=C

# stamp TEXT: an ERROR line as the service writes it, stamped now.
stamp='stamp() { date "+[%a, %d %b %Y %H:%M:%S.%4N %Z] ERROR [$1]"; }'
eval "$stamp"
stamp "before the session" >"$dir/service.log"

# Each block logs the line named like its first command's word.
cat >"$dir/doc.md" <<EOF
# Log check

## Session

\`\`\`console
\$ $stamp
\$ shown() { stamp shown >>service.log; echo '{"ERROR":"shown"}'; }
\`\`\`

\`\`\`console
\$ shown
{"ERROR":"shown"}
\`\`\`

\`\`\`console
\$ stamp marked >>service.log  # logs an ERROR
\`\`\`

\`\`\`console
\$ stamp hidden >>service.log
\`\`\`

\`\`\`console
\$ late=\$(stamp late)
\`\`\`

\`\`\`console
\$ echo "\$late" >>service.log; echo ERROR
ERROR
\`\`\`

\`\`\`console
\$ (sleep 0.1; stamp after >>service.log) &
\`\`\`
EOF

rc=0
out=$(python3 "$root/tests/scripts/readme_session.py" "$dir/doc.md" Session "$dir" --log "$dir/service.log") || rc=$?
failed=0
# Each block's first command: whether the check names it.
cases=(
  '0|shown'
  '0|stamp marked >>service.log  # logs an ERROR'
  '1|stamp hidden >>service.log'
  '1|late=$(stamp late)'
  '0|echo "$late" >>service.log; echo ERROR'
  '1|(sleep 0.1; stamp after >>service.log) &'
)
for c in "${cases[@]}"; do
  IFS='|' read -r want command <<<"$c"
  got=0
  grep -qxF "    \$ $command" <<<"$out" && got=1
  if [ "$got" != "$want" ]; then
    echo "FAIL: block '$command' named $got times, not $want"
    failed=1
  fi
done
if grep -q "before the session" <<<"$out"; then
  echo "FAIL: a line from before the session was counted"
  failed=1
fi
if [ $rc -ne 1 ]; then
  echo "FAIL: the session exits $rc, not 1"
  failed=1
fi
[ $failed -eq 0 ] || { echo "$out"; exit 1; }
echo "the log check names the blocks that hide an ERROR, and only those"
