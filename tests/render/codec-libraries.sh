#!/bin/sh
# The codec libraries belong to the renderer alone: the plug-in's binaries must never need them.
# Usage: codec-libraries.sh RENDERER PLUGIN-BINARY...
codecs='^lib(FLAC|vorbis|vorbisfile|vorbisenc|ogg)\.so'

needed() {
    # Every binary here needs the C library at least: an empty list means readelf could not read it.
    list=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [ -n "$list" ] || { echo "cannot read the dynamic section of $1" >&2; exit 1; }
    echo "$list"
}

renderer=$1
shift
# Without them the renderer could not read FLAC or Ogg Vorbis, and this check would look for nothing.
renderer_needs=$(needed "$renderer") || exit 1
for library in libFLAC libvorbisfile; do
    echo "$renderer_needs" | grep -q "^$library\.so" || { echo "$renderer does not need $library"; exit 1; }
done

status=0
for binary in "$@"; do
    list=$(needed "$binary") || exit 1
    found=$(echo "$list" | grep -E "$codecs" | tr '\n' ' ')
    if [ -n "$found" ]; then
        echo "$binary needs $found"
        status=1
    fi
done
exit $status
