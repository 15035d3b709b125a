#!/usr/bin/env bash
# The setup scripts' decisions, checked against fixtures: which Debian mirror the machine's apt sources name,
# and which JUCE version is taken from those trixie offers.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

etc=$(mktemp -d)
trap 'rm -rf "$etc"' EXIT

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

[ "$failures" -eq 0 ] || { printf '%d setup checks failed\n' "$failures" >&2; exit 1; }
echo "setup checks passed"
