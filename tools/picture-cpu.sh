#!/usr/bin/env bash
# Measures what one news picture costs the standalone program, met as a user meets it: the program
# starts against the stand-in web API (tools/api-standin) with its data roots in a temporary folder, on
# a virtual display of its own (tools/program-on-display.sh, without a window manager); once it is
# quiet the account panel is opened through the main menu and its news section clicked. The news
# reply lists one picture, served by the stand-in (and, with --second, a plain picture after it). The
# program's CPU time (every thread, from /proc) is read from the click until N seconds after the
# picture was sent; then the program is sent SIGTERM and the time it takes to end is measured (killed
# after a cap, and reported as "did not end within").
#
#   tools/picture-cpu.sh --shape jpeg-scans        a progressive JPEG of 4096 x 4096 with 20,000 empty scans
#   tools/picture-cpu.sh --shape png-inflate       a 64 x 64 PNG whose one IDAT inflates to 12 GiB
#   tools/picture-cpu.sh --shape png-inflate-2g    the same, inflating to 2 GiB
#   tools/picture-cpu.sh --shape cmyk              a small CMYK JPEG (ImageMagick's, Adobe's inverted form)
#   tools/picture-cpu.sh --shape NAME              a shape of tests/core/HostilePictures.h, written by the
#                                                  benchmarks' program (build/bench/VornelleBench, or
#                                                  VORNELLE_BENCH; `VornelleBench --write-picture list`
#                                                  lists them): jpeg-restarts-baseline, png-wide...
#   tools/picture-cpu.sh --picture FILE            any picture file (.jpg, .png or .gif)
# Options:
#   --program PATH   the standalone program (the one in build/ by default)
#   --seconds N      the window, from the picture's sending (10)
#   --cap N          seconds the quit is given before the program is killed (120)
#   --scans N        the scans of jpeg-scans (20000); 62 is the most a 4096 x 4096 file of this shape
#                    may have and still be shown (its block reads are then 64 passes over a channel)
#   --second         a plain picture as the next news entry, held by the stand-in until half a second
#                    after the measured one was sent, so that it comes while the measured one is
#                    decoded: whether it shows in the window is reported, counted from its sending
#   --keep FILE      keeps the program's output there, and a screenshot at the window's end beside it
#   --items N        the picture as N news entries, each at an address of its own (so each is fetched
#                    and decoded); the window counts from the first one's sending
#
# Prints one line: the shape, the program, the CPU seconds in the window (and up to the program's
# end), the CPU time of the picture decoders' threads ("Picture decode") at the window's end, the
# program's resident memory (at the click, its peak from there to the window's end, and at the end),
# the quit time, whether each picture showed, the program's lines about pictures (each with the
# number of entries it was told for) and the load average (a busy machine stretches the wall-clock
# figures; the CPU time is the program's own).
set -euo pipefail
cd "$(dirname "$0")/.."
export VORNELLE_WM="${VORNELLE_WM:-none}" VORNELLE_SCREEN="${VORNELLE_SCREEN:-1280x1024}"

shape=""; picture=""; seconds=10; cap=120; second=0; keep=""; scans=20000; items=1
while [ $# -gt 0 ]; do
    case "$1" in
        --program) export VORNELLE_PROGRAM="$2"; shift 2 ;;
        --shape)   shape="$2"; shift 2 ;;
        --picture) picture="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        --cap)     cap="$2"; shift 2 ;;
        --second)  second=1; shift ;;
        --scans)   scans="$2"; shift 2 ;;
        --keep)    keep="$2"; shift 2 ;;
        --items)   items="$2"; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
[ -n "$shape" ] || [ -n "$picture" ] || { echo "give --shape or --picture" >&2; exit 2; }
[ -z "$picture" ] || [ -f "$picture" ] || { echo "no file $picture" >&2; exit 2; }

source tools/program-on-display.sh
command -v xdotool >/dev/null || { echo "xdotool is missing (apt-get install xdotool)" >&2; exit 1; }
python=/usr/bin/python3
[ -x "$python" ] || python=python3

server_pid=""
cleanup()
{
    { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; } || true
    cleanup_display
}
trap cleanup EXIT
start_display

# The hostile pictures, written by hand: a JPEG's segments (one code of one bit in each Huffman
# table, scans with no data, each of which still has the decoder pass over every block of its
# component) and a PNG whose image data is one zlib stream of zeros, made of repeats of one
# fully flushed deflate piece of 64 MiB, closed by an empty last block and its checksum.
make_picture()
{
    "$python" - "$1" "$2" "$scans" <<'EOF'
import struct, sys, zlib

def segment(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload

def many_scan_jpeg(side, scans):
    out = b"\xff\xd8" + segment(0xe0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    out += segment(0xdb, b"\x00" + bytes([1] * 64))
    out += segment(0xc2, struct.pack(">BHHB", 8, side, side, 3) + b"\x01\x11\x00\x02\x11\x00\x03\x11\x00")
    one_code = bytes([1] + [0] * 15) + b"\x00"
    out += segment(0xc4, b"\x00" + one_code + b"\x10" + one_code)
    out += segment(0xda, b"\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00")   # DC first scan of all three
    out += segment(0xda, b"\x01\x01\x00\x01\x3f\x00") * (scans - 1)     # AC first scans of the first
    return out + b"\xff\xd9"

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

def inflating_png(side, inflated):
    piece = 64 << 20
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    zeros = bytes(piece)
    one = deflate.compress(zeros) + deflate.flush(zlib.Z_FULL_FLUSH)
    assert one == deflate.compress(zeros) + deflate.flush(zlib.Z_FULL_FLUSH)
    count = inflated // piece
    total = count * piece
    stream = b"\x78\xda" + one * count + b"\x03\x00" + struct.pack(">I", ((total % 65521) << 16) | 1)
    header = struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)   # 8-bit RGB
    return b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", stream) + png_chunk(b"IEND", b"")

shape, path = sys.argv[1], sys.argv[2]
if shape == "jpeg-scans":
    data = many_scan_jpeg(4096, int(sys.argv[3]))
elif shape == "png-inflate":
    data = inflating_png(64, 12 << 30)
elif shape == "png-inflate-2g":
    data = inflating_png(64, 2 << 30)
else:
    sys.exit("unknown shape " + shape)
with open(path, "wb") as f:
    f.write(data)
EOF
}

if [ -z "$picture" ]; then
    case "$shape" in
        jpeg-scans)  picture="$work_dir/picture.jpg"; make_picture "$shape" "$picture" ;;
        png-inflate|png-inflate-2g) picture="$work_dir/picture.png"; make_picture "$shape" "$picture" ;;
        cmyk)
            picture="$work_dir/picture.jpg"
            /usr/bin/convert -size 256x256 gradient:red-blue -colorspace CMYK -quality 90 "$picture" \
                || { echo "a CMYK JPEG needs ImageMagick's convert" >&2; exit 1; } ;;
        *)
            bench="${VORNELLE_BENCH:-build/bench/VornelleBench}"
            case "$shape" in jpeg-*) extension=jpg ;; png-*) extension=png ;; gif-*) extension=gif ;; *) extension=bin ;; esac
            picture="$work_dir/picture.$extension"
            "$bench" --write-picture "$shape" "$picture" || { echo "unknown shape: $shape (see $bench --write-picture list)" >&2; exit 2; } ;;
    esac
else
    shape=$(basename "$picture")
fi
extension="${picture##*.}"
case "$extension" in jpg|jpeg) type=image/jpeg ;; png) type=image/png ;; gif) type=image/gif ;; *) type=application/octet-stream ;; esac

"$python" tools/api-standin/server.py --port-file "$work_dir/port" > /dev/null 2>&1 &
server_pid=$!
for _ in $(seq 200); do [ -s "$work_dir/port" ] && break; sleep 0.05; done
[ -s "$work_dir/port" ] || { echo "the stand-in server did not start" >&2; exit 1; }
base="http://127.0.0.1:$(cat "$work_dir/port")/"
export VORNELLE_API_URL="$base"
picture_path="media/news/measured-1.$extension"

# The replies: the picture's bytes at each entry's path, and the news listing them (and the stand-in's
# own packs.jpg after them with --second).
"$python" - "$work_dir" "$picture" "$extension" "$type" "$base" "$second" "$items" <<'EOF'
import base64, json, sys
folder, picture, extension, kind, base, second, items = sys.argv[1:]
with open(picture, "rb") as f:
    body = base64.b64encode(f.read()).decode("ascii")
entries = []
for n in range(1, int(items) + 1):
    path = "media/news/measured-%d.%s" % (n, extension)
    with open("%s/picture-%d.plan" % (folder, n), "w") as f:
        json.dump({"path": path, "status": 200, "body_base64": body, "content_type": kind}, f)
    entries.append({"id": 100 + n, "headline": "Measured %d" % n, "body": "The picture measured.", "news_image": base + path})
if second == "1":
    entries.append({"id": 1, "headline": "Packs", "body": "A plain picture.", "news_image": base + "media/news/packs.jpg"})
with open(folder + "/news.plan", "w") as f:
    json.dump({"path": "marketing/get_news/", "body": json.dumps(entries)}, f)
EOF

control() { curl -sf -X POST -H 'Content-Type: application/json' --data-binary "$2" "${base}__control/$1" > /dev/null; }
for n in $(seq "$items"); do control reply "@$work_dir/picture-$n.plan"; done
control reply "@$work_dir/news.plan"
[ "$second" = 1 ] && control reply '{"path": "media/news/packs.jpg", "hold": true}'

# Whether the stand-in has answered a request to the path $1.
answered()
{
    curl -sf "${base}__control/log" | "$python" -c "import json, sys
sys.exit(0 if any(r['path'] == sys.argv[1] and r['outcome'] == 'answered' for r in json.load(sys.stdin)) else 1)" "$1"
}
requested()
{
    curl -sf "${base}__control/log" | "$python" -c "import json, sys
sys.exit(0 if any(r['path'] == sys.argv[1] for r in json.load(sys.stdin)) else 1)" "$1"
}

# Whether the process lives (a zombie waiting to be reaped has ended).
alive()
{
    local state
    state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

# Waits until the program has used at most 8% of a core in each of two seconds in a row (at most 60 s).
wait_until_quiet()
{
    local before after quiet=0
    for _ in $(seq 60); do
        before=$(process_cpu_ms "$program_pid")
        sleep 1
        after=$(process_cpu_ms "$program_pid")
        if [ $(( after - before )) -le 80 ]; then quiet=$(( quiet + 1 )); else quiet=0; fi
        [ "$quiet" -ge 2 ] && return 0
    done
    echo "the program did not go quiet within 60 s" >&2
    return 1
}

# Opens the account panel through the main menu (its button at the top right of the page, "My
# Account" its first item): the pointer rests on the item first, and the click is given again while
# the menu stays. Prints the panel's window id.
open_account_panel()
{
    local position size menu end
    read -r -a position <<< "$(window_position "$window")"
    read -r -a size <<< "$(window_size "$window")"
    xdotool mousemove "$(( position[0] + size[0] - 15 ))" "$(( position[1] + 35 ))" click 1
    menu=$(wait_for_named_window menu) || return 1
    read -r -a position <<< "$(window_position "$menu")"
    xdotool mousemove "$(( position[0] + 55 ))" "$(( position[1] + 12 ))"
    end=$(( SECONDS + 60 ))
    while ! xdotool search --onlyvisible --name '^Screen$' > /dev/null 2>&1; do
        [ "$SECONDS" -lt "$end" ] || { echo "the account panel did not open" >&2; return 1; }
        sleep 0.5
        xdotool search --onlyvisible --name '^menu$' > /dev/null 2>&1 && xdotool click 1
    done
    wait_for_named_window Screen
}

# Whether a part of the screen ("W H X Y") shows a picture: many colours, or a brightness far from
# the empty box's plain dark background (a flat grey picture has few colours).
shows_picture()
{
    local w h x y
    read -r w h x y <<< "$1"
    import -silent -window root -crop "${w}x${h}+${x}+${y}" +repage png:- 2>/dev/null \
        | /usr/bin/convert png:- -format '%k %[fx:mean]\n' info: 2>/dev/null \
        | awk '{ exit !($1 > 40 || $2 > 0.25) }'
}

start_program
window=$(wait_for_window) || exit 1
for _ in $(seq 600); do
    [ "$(xwd -silent -id "$window" 2>/dev/null | /usr/bin/convert xwd:- -format %k info: 2>/dev/null || echo 0)" -gt 20 ] && break
    sleep 0.05
done
wait_until_quiet || exit 1
panel=$(open_account_panel) || exit 1
sleep 1
read -r -a position <<< "$(window_position "$panel")"
read -r -a size <<< "$(window_size "$panel")"
cx=$(( position[0] + size[0] / 2 )); cy=$(( position[1] + size[1] / 2 ))
# The panel's parts lie at fixed offsets from its centre: the news section, and the first two
# entries' picture boxes.
first_box="150 150 $(( cx - 70 )) $(( cy - 184 ))"
second_box="150 150 $(( cx - 70 )) $(( cy - 184 + 186 ))"

# The picture decoders' CPU time (every thread named "Picture decode"), in milliseconds, and a
# /proc/<pid>/status field in megabytes.
decoders_cpu_ms() { thread_cpu_ms "$program_pid" | awk -F'\t' '/^Picture decode/ { ms += $2 } END { print ms + 0 }'; }
status_mb() { awk -v f="$1:" '$1 == f { printf "%.0f", $2 / 1024 }' "/proc/$program_pid/status"; }

start_cpu=$(process_cpu_ms "$program_pid")
start_decoders=$(decoders_cpu_ms)
start_mb=$(status_mb VmRSS)
echo 5 > "/proc/$program_pid/clear_refs"   # the resident peak counts from here
clicked=$SECONDS
last_click=-10
sent_at=""
while :; do
    if ! requested "$picture_path" && [ $(( SECONDS - last_click )) -ge 5 ]; then
        xdotool mousemove "$(( cx - 323 ))" "$(( cy + 30 ))" click 1
        last_click=$SECONDS
    fi
    if answered "$picture_path"; then sent_at=$(date +%s.%N); break; fi
    alive "$program_pid" || { echo "the program ended before the picture was sent" >&2; exit 1; }
    [ $(( SECONDS - clicked )) -lt 60 ] || { echo "the picture was not sent within 60 s of the click" >&2; exit 1; }
    sleep 0.1
done

# The window: N seconds from the picture's sending, the pictures looked for as it goes; the second
# one is let go half a second in.
first_shown="not within ${seconds} s"
second_shown="-"
released=""
[ "$second" = 1 ] && second_shown="not within $(awk -v n="$seconds" 'BEGIN { print n - 0.5 }') s"
end=$(awk -v s="$sent_at" -v n="$seconds" 'BEGIN { printf "%.3f", s + n }')
while awk -v e="$end" -v now="$(date +%s.%N)" 'BEGIN { exit !(now < e) }'; do
    if [ "${first_shown#after}" = "$first_shown" ] && shows_picture "$first_box"; then
        first_shown="after $(awk -v s="$sent_at" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f s", now - s }')"
    fi
    if [ "$second" = 1 ] && [ -z "$released" ] && awk -v s="$sent_at" -v now="$(date +%s.%N)" 'BEGIN { exit !(now >= s + 0.5) }'; then
        control release '{}'
        released=$(date +%s.%N)
    fi
    if [ -n "$released" ] && [ "${second_shown#after}" = "$second_shown" ] && shows_picture "$second_box"; then
        second_shown="after $(awk -v s="$released" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f s", now - s }')"
    fi
    sleep 0.2
done
window_cpu=$(( $(process_cpu_ms "$program_pid") - start_cpu ))
window_decoders=$(( $(decoders_cpu_ms) - start_decoders ))
peak_mb=$(status_mb VmHWM); resident_mb=$(status_mb VmRSS)
[ -n "$keep" ] && import -silent -window root "$keep.png" 2>/dev/null

[ -n "$keep" ] && (cd "$work_dir" && find roots.* -path '*Downloads*' -printf '%s %p\n') > "$work_dir/downloads" 2>/dev/null

# The quit: SIGTERM, then the time until the process has ended, at most the cap.
load=$(load_average)
asked=$(date +%s%N)
kill -TERM "$program_pid"
quit="did not end within ${cap} s"
last_cpu=$window_cpu
while [ $(( ($(date +%s%N) - asked) / 1000000000 )) -lt "$cap" ]; do
    if ! alive "$program_pid"; then
        quit="$(awk -v ns=$(( $(date +%s%N) - asked )) 'BEGIN { printf "%.2f s", ns / 1e9 }')"
        break
    fi
    cpu=$(process_cpu_ms "$program_pid" 2>/dev/null) && last_cpu=$(( cpu - start_cpu ))
    sleep 0.05
done
rc=0
if [ "${quit#did not}" != "$quit" ]; then
    kill -KILL "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    status="killed"
else
    wait "$program_pid" 2>/dev/null || rc=$?
    status="exit $rc"
fi
program_pid=""

log=$(cat "$work_dir"/roots.*/output.txt 2>/dev/null || true)
if [ -n "$keep" ]; then
    printf '%s\n' "$log" > "$keep"
    { echo "downloads before the quit:"; cat "$work_dir/downloads"; } >> "$keep"
fi
pictures=$(printf '%s\n' "$log" | grep -i "picture" | sed -e 's/^ *//' -e 's/measured-[0-9]*/measured/' | sort | uniq -c \
    | sed 's/^ *\([0-9]*\) \(.*\)$/\2 (x\1)/' | paste -sd ';' - || true)
printf '%s x %s | %s | CPU %.2f s in the %s s after the picture was sent (%.2f s up to the end), decoders %.2f s | resident %s MB at the click, peak %s MB, %s MB at the end | quit: %s (%s) | picture shown: %s | second picture: %s | log: %s | load average %s\n' \
    "$shape" "$items" "$VORNELLE_PROGRAM" "$(echo "$window_cpu" | ms_to_s)" "$seconds" "$(echo "$last_cpu" | ms_to_s)" \
    "$(echo "$window_decoders" | ms_to_s)" "$start_mb" "$peak_mb" "$resident_mb" "$quit" "$status" \
    "$first_shown" "$second_shown" "${pictures:-none}" "$load"
