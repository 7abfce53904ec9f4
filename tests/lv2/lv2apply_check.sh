#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# lilv's lv2apply, a file processor that knows only audio and control ports
# and passes the plug-in no feature at all, applies the built LV2 to a file
# with four values set on the command line; morvane-render renders the same
# file with the same values and lv2apply's block size (one sample: lv2apply
# runs the plug-in frame by frame). The two must be equal bit for bit from the
# first sample: the values lv2apply sets before it activates the plug-in are
# the start values, as those morvane-render sets before it prepares it.
# Usage: lv2apply_check.sh <folder holding the built .lv2> <LV2 URI> <morvane-render>
set -euo pipefail
lv2_folder=$1
uri=$2
render=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Two seconds of a tone per channel, 32-bit float.
sox -n -r 48000 -c 2 -b 32 -e float "$tmp/in.wav" synth 2 sine 220 sine 330 gain -6

values=(feedback 80 mix 70 delay 5 width 90)
apply_args=()
render_args=()
for ((i = 0; i < ${#values[@]}; i += 2)); do
    apply_args+=(-c "${values[i]}" "${values[i + 1]}")
    render_args+=(--set "${values[i]}=${values[i + 1]}")
done

# Only the built bundle, never an installed copy.
LV2_PATH="$lv2_folder" HOME="$tmp" lv2apply -i "$tmp/in.wav" -o "$tmp/applied.wav" "${apply_args[@]}" "$uri"
"$render" --float --quiet --block 1 "${render_args[@]}" "$tmp/in.wav" "$tmp/rendered.wav"

python3 - "$tmp/applied.wav" "$tmp/rendered.wav" <<'EOF'
import struct, sys

def read_float_wav(path):
    """Frames of a 32-bit float WAV (plain or extensible format chunk)."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit("%s: not a WAV file" % path)
    pos, channels, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            tag_format, channels = struct.unpack("<HH", body[:4])
            bits = struct.unpack("<H", body[14:16])[0]
            if tag_format == 0xFFFE:
                tag_format = struct.unpack("<H", body[24:26])[0]
            if tag_format != 3 or bits != 32:
                sys.exit("%s: not 32-bit float (format %d, %d bits)" % (path, tag_format, bits))
        elif tag == b"data":
            samples = struct.unpack("<%df" % (size // 4), body[:size // 4 * 4])
        pos += 8 + size + (size & 1)
    return channels, samples

(ca, a), (cb, b) = read_float_wav(sys.argv[1]), read_float_wav(sys.argv[2])
if ca != 2 or cb != 2 or len(a) != len(b) or not a:
    sys.exit("lv2apply wrote %d channels and %d samples, morvane-render %d and %d" % (ca, len(a), cb, len(b)))
first = next((i for i, (x, y) in enumerate(zip(a, b)) if struct.pack("<f", x) != struct.pack("<f", y)), None)
if first is not None:
    frame = first // 2
    sys.exit("lv2apply and morvane-render differ from frame %d (channel %d): %r against %r; largest difference %g"
             % (frame, first % 2, a[first], b[first], max(abs(x - y) for x, y in zip(a, b))))
print("lv2apply equals morvane-render bit for bit: %d frames, block size 1" % (len(a) // 2))
EOF
