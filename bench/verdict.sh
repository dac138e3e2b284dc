# How every benchmark script ends (bench/verdict.h is the same for the
# programs): a wrong result or an anchor that failed exits 1 at once; each
# target is printed with its figure and "met" or "missed"; the last line says
# "target met" or "target missed", and targets_finish exits 2 when one was
# missed. Sourced, not run.

verdict_judged=0
verdict_missed=""

wrong() {
  echo "wrong result: $*" >&2
  exit 1
}

anchor_failed() {
  echo "anchor failed: $*" >&2
  exit 1
}

# target_at_least WHAT VALUE LIMIT [UNIT], target_at_most WHAT VALUE LIMIT [UNIT]
target_at_least() { verdict_judge "$1" "$2" "at least" "$3" "${4:-}"; }
target_at_most() { verdict_judge "$1" "$2" "at most" "$3" "${4:-}"; }

verdict_judge() {
  local what=$1 value=$2 relation=$3 limit=$4 unit=${5:+ $5} met
  [[ $value =~ ^-?[0-9]+([.][0-9]+)?$ ]] || wrong "$what: no figure (\"$value\")"
  met=$(awk -v v="$value" -v l="$limit" -v r="$relation" 'BEGIN {
    ok = (r == "at least") ? v + 0 >= l + 0 : v + 0 <= l + 0
    print ok ? "met" : "missed" }')
  echo "target: $what $relation $limit$unit, measured $value$unit: $met"
  verdict_judged=$((verdict_judged + 1))
  [ "$met" = met ] || verdict_missed="${verdict_missed:+$verdict_missed; }$what"
}

targets_finish() {
  if [ "$verdict_judged" -eq 0 ]; then
    echo "target: none stated"
  elif [ -z "$verdict_missed" ]; then
    echo "target met"
  else
    echo "target missed: $verdict_missed"
    exit 2
  fi
  exit 0
}
