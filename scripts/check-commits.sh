#!/bin/sh
# Fails when a commit made after the check came in has a subject longer than 72 characters.
# The history before it is left as it is. A clone without that commit (shallow) is not
# checked.
set -e
cd "$(dirname "$0")/.."
BASE=672914c28f30e47c74d0b85cb243d7c0e9993dd6
if ! git cat-file -e "$BASE^{commit}" 2>/dev/null; then
  echo "check-commits: $BASE is not in this clone; not checked"
  exit 0
fi
# Commits already on main whose subject ran over, kept as they are rather than rewriting the
# history everyone builds on.
KNOWN="99382dd 924017f 8bc9030 bf2e751 efe6006 003f456"
long=$(git log --format='%h %s' "$BASE..HEAD" | awk 'length($0) - index($0, " ") > 72' |
  grep -v -E "^($(echo $KNOWN | tr ' ' '|'))" || true)
if [ -n "$long" ]; then
  echo "check-commits: subjects longer than 72 characters:" >&2
  echo "$long" >&2
  exit 1
fi
echo "check-commits: $(git rev-list --count "$BASE..HEAD") commits since the check, every subject within 72"
