#!/bin/sh
# A module exports its entry and nothing else: usage exports.sh LIBRARY ENTRY...
set -eu
library=$1
shift
expected=$(printf '%s\n' "$@" | sort)
found=$(nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }' | sort)
if [ "$found" != "$expected" ]; then
    echo "$library exports:" >&2
    echo "$found" >&2
    echo "expected only:" >&2
    echo "$expected" >&2
    exit 1
fi
