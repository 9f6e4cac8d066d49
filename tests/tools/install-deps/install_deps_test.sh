#!/usr/bin/env bash
# tools/install-deps on a copy of the tree with apt-get, sudo and npm replaced
# by recorders: nothing is installed when every package and node_modules is
# present, and exactly what is missing otherwise.
#   install_deps_test.sh INSTALL_DEPS WORKDIR
set -uo pipefail
script=$1 work=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work/bin"
calls="$work/calls.log"
for tool in apt-get sudo npm; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$calls" >"$work/bin/$tool"
done
# dpkg-query answers for real, and each call is counted.
printf '#!/bin/sh\necho "dpkg-query" >>"%s"\nexec /usr/bin/dpkg-query "$@"\n' "$calls" >"$work/bin/dpkg-query"
chmod +x "$work/bin/"*

# A tree: tools/install-deps, an apt list, npm folders.
# ARGS: extra apt lines, then "fresh" (node_modules newer than the locks) or "stale".
make_tree() {
  local root=$1 extra=$2 modules=$3
  rm -rf "$root" && mkdir -p "$root/tools/deps" "$root/ui" "$root/tools/naga"
  cp "$script" "$root/tools/install-deps"
  printf '# installed by the build itself\ncoreutils\n  bash\n\ndpkg\n%s' "$extra" >"$root/tools/deps/apt.txt"
  for d in ui tools/naga; do echo '{}' >"$root/$d/package-lock.json"; done
  # Lock files that belong to installed packages or to build trees.
  mkdir -p "$root/ui/node_modules/some-package" "$root/build/x" "$root/build-asan"
  echo '{}' >"$root/ui/node_modules/some-package/package-lock.json"
  echo '{}' >"$root/build/x/package-lock.json"
  echo '{}' >"$root/build-asan/package-lock.json"
  if [ "$modules" = fresh ]; then
    for d in ui tools/naga; do
      mkdir -p "$root/$d/node_modules"
      touch -d '+1 minute' "$root/$d/node_modules/.package-lock.json"
    done
  else
    # ui: installed before its lock changed; tools/naga: never installed.
    touch -d '-1 day' "$root/ui/node_modules/.package-lock.json"
  fi
}

run() { # ROOT: runs the copy, with the recorders first on PATH
  : >"$calls"
  (cd "$1" && PATH="$work/bin:$PATH" tools/install-deps) >"$work/out.log" 2>&1 ||
    fail "install-deps exited with $?: $(cat "$work/out.log")"
}
expect_calls() { # WHAT EXPECTED
  local got
  got=$(cat "$calls")
  [ "$got" = "$2" ] || fail "$1: expected calls
$2
got
$got"
}

# Everything present: one dpkg-query, no apt-get, no npm.
make_tree "$work/t1" "" fresh
run "$work/t1"
expect_calls "all installed" "dpkg-query"

# A package dpkg does not know: apt-get installs that one only.
make_tree "$work/t2" "tarvix-no-such-package
" fresh
run "$work/t2"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo "; fi
expect_calls "one package missing" "dpkg-query
${sudo}apt-get -o DPkg::Lock::Timeout=600 update -q
${sudo}apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends tarvix-no-such-package"

# node_modules older than its lock, and one missing: npm ci in those two only.
make_tree "$work/t3" "" stale
run "$work/t3"
got=$(grep '^npm' "$calls" | sort)
[ "$got" = "npm ci --no-audit --no-fund --loglevel=error
npm ci --no-audit --no-fund --loglevel=error" ] || fail "stale modules: expected two npm ci, got: $got"
grep -q "npm ci in tools/naga" "$work/out.log" && grep -q "npm ci in ui" "$work/out.log" ||
  fail "stale modules: npm ci not reported for ui and tools/naga: $(cat "$work/out.log")"
grep -q "some-package\|build" "$work/out.log" && fail "npm ci ran for a lock under node_modules or a build tree"

[ "$failures" -eq 0 ] && echo "PASS" || exit 1
