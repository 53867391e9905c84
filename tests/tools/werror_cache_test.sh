#!/usr/bin/env bash
# A build with -Werror fails on a warning even when the compiler cache holds the object of the
# same file from a build without -Werror, with the cache settings scripts/build uses; and a
# clean file still comes from the cache.
#   werror_cache_test.sh SOURCE_ROOT CXX
set -euo pipefail
root="$1"
cxx="$2"
command -v ccache >/dev/null || { echo "ccache is not installed"; exit 77; }
cd "$root"
. scripts/lib/ccache-env
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export CCACHE_DIR="$work/cache"
cd "$work"
printf 'int with_warning() {\n  int unused = 0;\n  return 1;\n}\n' >warn.cpp
printf 'int clean() { return 1; }\n' >clean.cpp

if ! ccache "$cxx" -Wall -Wextra -c warn.cpp -o off.o 2>off.err; then
  echo "FAIL: the build without -Werror failed"; cat off.err; exit 1
fi
grep -q 'warning:' off.err || { echo "FAIL: the fixture printed no warning"; cat off.err; exit 1; }
if ccache "$cxx" -Wall -Wextra -Werror -c warn.cpp -o on.o 2>on.err; then
  echo "FAIL: the -Werror build passed on the cached object of a file with a warning"
  cat on.err
  exit 1
fi

ccache "$cxx" -Wall -Wextra -Werror -c clean.cpp -o clean1.o
ccache -z >/dev/null
ccache "$cxx" -Wall -Wextra -Werror -c clean.cpp -o clean2.o
hits="$(ccache --print-stats | awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" {n += $2} END {print n + 0}')"
[ "$hits" -eq 1 ] || { echo "FAIL: the second build of a clean file missed the cache"; ccache --print-stats; exit 1; }
echo "ok: the cached warning failed the -Werror build; the clean file came from the cache"
