# Sourced by the tests of the tree's own check scripts.
# expect_outcome NAME STATUS OUTPUT WANT: a check that ended with STATUS and printed OUTPUT
# must have passed when WANT is empty, and otherwise failed with status 1 and a line that
# holds WANT. A mismatch is reported through the caller's `problem`.
expect_outcome() {
  local name=$1 status=$2 out=$3 want=$4
  if [ -z "$want" ]; then
    [ "$status" -eq 0 ] || problem "$name: failed with status $status: $out"
  elif [ "$status" -ne 1 ]; then
    problem "$name: ended with status $status, not 1: $out"
  elif ! grep -qF -- "$want" <<<"$out"; then
    problem "$name: no line \"$want\" in: $out"
  fi
}
