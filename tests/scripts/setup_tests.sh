#!/usr/bin/env bash
# The setup scripts' decisions, checked against fixtures and stand-ins: which Debian mirror the machine's apt
# sources name, which JUCE version is taken from those trixie offers, that fetch-juce.sh moves on from a mirror
# it cannot reach, and that builds take turns in a tree and keep fetch-juce.sh from replacing JUCE under them.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

tmp=$(mktemp -d)
# Stand-ins that a failed check left waiting end with the test.
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
etc="$tmp/etc"
mkdir -p "$etc"

# mirrors_case NAME EXPECTED... < fixture. The fixture holds apt's configuration folder: each file's lines follow
# a line "=== path-inside-the-folder".
mirrors_case() {
    local name="$1" got
    shift
    rm -rf "${etc:?}"/* && mkdir -p "$etc/sources.list.d"
    awk -v dir="$etc" '/^=== / { file = dir "/" $2; next } { print > file }'
    got=$(debian_mirrors "$etc" 2>/dev/null | paste -sd' ') || { fail "mirrors: $name: apt could not read the fixture"; return; }
    [ "$got" = "$*" ] || fail "mirrors: $name: got '$got', expected '$*'"
}

mirrors_case "Debian 12's deb822 default, security skipped" http://mirror.example.org/debian/ <<'EOF'
=== sources.list.d/debian.sources
Types: deb
URIs: http://mirror.example.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF

mirrors_case "one-line sources.list, security first" http://mirror.example.org/debian/ <<'EOF'
=== sources.list
deb http://security.example.org/debian-security bookworm-security main
deb http://mirror.example.org/debian bookworm main contrib non-free-firmware
EOF

mirrors_case "one-line entry with [options] and a trailing slash" https://mirror.example.org/debian/ <<'EOF'
=== sources.list
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] https://mirror.example.org/debian/ bookworm main
EOF

mirrors_case "the installer's DVD entry and commented-out lines" ftp://mirror.example.org/debian/ <<'EOF'
=== sources.list
# deb http://commented.example.org/debian bookworm main
deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1 with firmware]/ bookworm contrib main
#deb-src http://commented.example.org/debian bookworm main
deb ftp://mirror.example.org/debian bookworm main
EOF

mirrors_case "a *.list file, a deb-src line alone" http://mirror.example.org/debian/ <<'EOF'
=== sources.list.d/mirror.list
deb-src http://mirror.example.org/debian bookworm main
EOF

mirrors_case "deb822 fields in any case, a disabled stanza, several URIs" \
    http://first.example.org/debian/ https://second.example.org/debian/ <<'EOF'
=== sources.list.d/debian.sources
types: deb deb-src
uris: http://disabled.example.org/debian
suites: bookworm
components: main
enabled: no

TYPES: deb
URIS: http://first.example.org/debian https://second.example.org/debian/
SUITES: bookworm bookworm-updates
COMPONENTS: main contrib
EOF

mirrors_case "a cloud image's mirror+file: lists" mirror+file:/etc/apt/mirrors/debian.list/ <<'EOF'
=== sources.list.d/debian.sources
Types: deb deb-src
URIs: mirror+file:///etc/apt/mirrors/debian.list
Suites: bookworm bookworm-updates bookworm-backports
Components: main

Types: deb deb-src
URIs: mirror+file:///etc/apt/mirrors/debian-security.list
Suites: bookworm-security
Components: main
EOF

mirrors_case "a mirror+https: list" mirror+https://mirrors.example.org/debian-mirrors.txt/ <<'EOF'
=== sources.list
deb mirror+https://mirrors.example.org/debian-mirrors.txt bookworm main
EOF

mirrors_case "suite aliases and backports, each mirror once" \
    http://mirror.example.org/debian/ http://backports.example.org/debian/ <<'EOF'
=== sources.list
deb http://mirror.example.org/debian stable main
deb http://backports.example.org/debian bookworm-backports main
=== sources.list.d/debian.sources
Types: deb
URIs: http://mirror.example.org/debian/
Suites: stable-updates
Components: main
EOF

mirrors_case "only security and other vendors' repositories" <<'EOF'
=== sources.list.d/debian.sources
Types: deb
URIs: http://security.example.org/debian-security
Suites: bookworm-security
Components: main
=== sources.list.d/containers.list
deb [arch=amd64 signed-by=/etc/apt/keyrings/vendor.gpg] https://vendor.example.com/linux/debian bookworm stable
=== sources.list.d/node.sources
Types: deb
URIs: https://vendor.example.com/node_20.x
Suites: nodistro
Components: main
=== sources.list.d/vendor.list
deb https://vendor.example.com/apt cloud-sdk-bookworm main
deb https://vendor.example.com/debian/12/prod bookworm main
deb http://vendor.example.com/pub/repos/apt bookworm-pgdg main
=== sources.list.d/debian.list.disabled
deb http://mirror.example.org/debian bookworm main
EOF

mirrors_case "no sources at all" </dev/null

# pick_case PREFERRED "OFFERED..." EXPECTED (empty: nothing fits)
pick_case() {
    local got offered
    read -ra offered <<<"$2"
    got=$(pick_juce_version "$1" "${offered[@]}") || got=""
    [ "$got" = "$3" ] || fail "pick: preferred $1, offered '$2': got '$got', expected '$3'"
}
pick_case 8.0.6+ds-2 "8.0.6+ds-2" 8.0.6+ds-2
pick_case 8.0.6+ds-2 "8.0.8+ds-1 8.0.6+ds-2" 8.0.6+ds-2                  # preferred, even beside a newer one
pick_case 8.0.6+ds-2 "8.0.8+ds-1" 8.0.8+ds-1                             # trixie moved on
pick_case 8.0.6+ds-2 "8.0.9+ds-1 8.0.10+ds-1 8.0.10~rc1+ds-1" 8.0.10+ds-1  # Debian's order, not the text's
pick_case 8.0.6+ds-2 "8.0.6+ds-3 8.0.6+ds-2+deb13u1" 8.0.6+ds-3
pick_case 8.0.6+ds-2 "1:8.1.0+ds-1 8.2.0+ds-1" 1:8.1.0+ds-1              # an epoch outranks the rest
pick_case 8.0.6+ds-2 "9.0.0+ds-1 8.0.7+ds-1" 8.0.7+ds-1                  # never another major version
pick_case 8.0.6+ds-2 "9.0.0+ds-1 7.0.12+ds-1" ""
pick_case 8.0.6+ds-2 "" ""

# Stand-ins for apt: the machine's sources name two mirrors, a first; update fails to reach those not in $FAKE_UP
# as Debian 12's apt does, warning and exiting 0 unless given --error-on=any. No juce is offered.
fake="$tmp/bin"
mkdir -p "$fake"
cat >"$fake/apt-get" <<'EOF'
#!/usr/bin/env bash
list=""
for a; do [[ $a != Dir::Etc::sourcelist=* ]] || list=${a#*=}; done
case " $* " in
*" indextargets "*) printf '%s bookworm main\n' http://a.example.org/debian/ http://b.example.org/debian/ ;;
*" update "*)
    mirror=$(awk '{ print $3 }' "$list")
    echo "$mirror" >>"$FAKE_LOG"
    [[ " $FAKE_UP " != *" $mirror "* ]] || exit 0
    echo "W: Failed to fetch ${mirror}dists/trixie/InRelease  Could not connect" >&2
    [[ " $* " != *" --error-on=any "* ]] || exit 100 ;;
esac
EOF
printf '#!/bin/sh\n' >"$fake/apt-cache"
chmod +x "$fake/apt-get" "$fake/apt-cache"

# fetch_case NAME REACHABLE "EXPECTED MIRRORS READ" EXPECTED-MESSAGE
fetch_case() {
    local out status=0 read
    rm -rf "$tmp/fetch" && mkdir -p "$tmp/fetch"
    out=$(FAKE_UP="$2" FAKE_LOG="$tmp/fetch/read" KOV_CACHE="$tmp/fetch/cache" PATH="$fake:$PATH" \
        bash "$KOV_ROOT/scripts/fetch-juce.sh" 2>&1) || status=$?
    read=$(paste -sd' ' "$tmp/fetch/read" 2>/dev/null || true)
    [ "$status" -ne 0 ] || fail "fetch: $1: succeeded with no juce offered"
    [ "$read" = "$3" ] || fail "fetch: $1: read '$read', expected '$3'"
    grep -qF "$4" <<<"$out" || fail "fetch: $1: no '$4' in: $out"
}
if [ -f /usr/share/keyrings/debian-archive-keyring.gpg ]; then
    fetch_case "the first mirror answers" http://a.example.org/debian/ \
        http://a.example.org/debian/ "trixie offers no juce 8"
    fetch_case "the first mirror is unreachable" http://b.example.org/debian/ \
        "http://a.example.org/debian/ http://b.example.org/debian/" "trixie offers no juce 8"
    fetch_case "no mirror is reachable" "" \
        "http://a.example.org/debian/ http://b.example.org/debian/" "check the network"
else
    echo "fetch checks skipped: fetch-juce.sh needs debian-archive-keyring"
fi

# A stand-in for cmake logs its calls; a build holds on until the file go-<tag> appears (or a minute passes, well
# beyond the checks' 30 s, so that a build held up wrongly fails its check).
cat >"$fake/cmake" <<'EOF'
#!/usr/bin/env bash
if [ "$1" != --build ]; then echo "$FAKE_TAG configure $*" >>"$FAKE_LOG"; exit 0; fi
echo "$FAKE_TAG build" >>"$FAKE_LOG"
for ((i = 0; i < 1200; i++)); do [ ! -e "$FAKE_GO/go-$FAKE_TAG" ] || exit 0; sleep 0.05; done
exit 1
EOF
chmod +x "$fake/cmake"
cache="$tmp/cache"
mkdir -p "$cache/juce-old" "$cache/juce-new"
touch "$cache/juce-old/CMakeLists.txt" "$cache/juce-new/CMakeLists.txt" "$cache/lock"
ln -s juce-old "$cache/juce"
log="$tmp/builds.log"
touch "$log"

# start_build TAG TREE: build.sh in the background, its output in $tmp/TAG.out.
builds=()
start_build() {
    FAKE_TAG="$1" FAKE_LOG="$log" FAKE_GO="$tmp" KOV_CACHE="$cache" PATH="$fake:$PATH" \
        bash "$KOV_ROOT/scripts/build.sh" "$tmp/$2" >"$tmp/$1.out" 2>&1 &
    builds+=("$1:$!")
}
# seen FILE TEXT: waits up to 30 s for TEXT in FILE.
seen() {
    local i
    for ((i = 0; i < 600; i++)); do ! grep -qF -- "$2" "$1" 2>/dev/null || return 0; sleep 0.05; done
    fail "locks: no '$2' in $1 after 30 s"
    return 1
}
line_of() { grep -nF -- "$1" "$log" | cut -d: -f1 | head -n1; }

start_build A tree
seen "$log" "A build" || true
if flock -n "$cache/lock" true; then fail "locks: fetch-juce.sh could take JUCE from under a running build"; fi
start_build B other-tree
seen "$log" "B build" || true
start_build C tree
seen "$tmp/C.out" "Waiting for another build in $tmp/tree" || true
if grep -q "^C " "$log"; then fail "locks: a second build in one tree started before the first ended"; fi
touch "$tmp/go-A" "$tmp/go-B"
seen "$log" "C build" || true
[ "$(line_of "C configure")" -gt "$(line_of "A build")" ] || fail "locks: C configured during A's build"
touch "$tmp/go-C"

# A fetch takes the lock alone and points the link at a new tree; a build waits for it, then builds with that tree.
(flock 9 && echo held >"$tmp/fetch.log" && seen "$tmp/fetch.log" go && ln -sfn juce-new "$cache/juce") 9>>"$cache/lock" &
seen "$tmp/fetch.log" held || true
start_build D tree
seen "$tmp/D.out" "Waiting for scripts/fetch-juce.sh" || true
if grep -q "^D " "$log"; then fail "locks: a build started while fetch-juce.sh held JUCE"; fi
echo go >>"$tmp/fetch.log"
seen "$log" "D configure" || true
grep -qF -- "-DKOV_JUCE_DIR=$cache/juce-new " "$log" || fail "locks: the build did not take the fetched tree: $(grep '^D' "$log")"
touch "$tmp/go-D"
for b in "${builds[@]}"; do wait "${b#*:}" || fail "locks: build ${b%%:*} failed: $(cat "$tmp/${b%%:*}.out")"; done

# fetch-juce.sh waits for a build using the tree, but not once another fetch has made the tree it needs.
(flock -s 9 && echo held >"$tmp/build.log" && seen "$tmp/build.log" go) 9<"$cache/lock" &
holder=$!
seen "$tmp/build.log" held || true
FAKE_UP="" FAKE_LOG="$tmp/fetch.read" KOV_CACHE="$cache" PATH="$fake:$PATH" \
    bash "$KOV_ROOT/scripts/fetch-juce.sh" >"$tmp/fetch.out" 2>&1 &
fetch=$!
seen "$tmp/fetch.out" "Waiting for the builds using JUCE" || true
echo "$JUCE_VERSION $(cat "$KOV_ROOT"/scripts/juce-patches/*.patch | sha256sum | cut -d' ' -f1)" >"$cache/juce-new/.kov-complete"
wait "$fetch" || fail "locks: fetch-juce.sh did not take the tree another fetch made: $(cat "$tmp/fetch.out")"
kill -0 "$holder" 2>/dev/null || fail "locks: fetch-juce.sh waited for the build although the tree it needs was made"
[ ! -e "$tmp/fetch.read" ] || fail "locks: fetch-juce.sh read a mirror while a build held JUCE"
echo go >>"$tmp/build.log"

[ "$failures" -eq 0 ] || { printf '%d setup checks failed\n' "$failures" >&2; exit 1; }
echo "setup checks passed"
