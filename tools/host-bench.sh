#!/usr/bin/env bash
# Measures the plug-in in a real host: Ardour 7 (Debian's, started without a window through ardour7-lua)
# runs one session on its Dummy backend with two MIDI tracks, each fed by the same pad pattern (a Lua
# generator in front of the plug-in): one plays through the product's VST3, the other through a plain
# JUCE VST3 MIDI effect doing the same job (bench/host-peer). For each block size it prints Ardour's
# per-plug-in DSP statistics of both (average and worst run, in microseconds) and their ratios: in
# steady state, and over the start (creation, first blocks and warm-up).
#
#   tools/host-bench.sh                      # 64 and 512 samples: 20 s start and warm-up, 20 s steady
#   HB_SECONDS=60 tools/host-bench.sh 64     # one block size, longer
#   HB_RUNS=4 tools/host-bench.sh            # each block size four times, then the medians of the runs
#
# Ardour measures a plug-in on the track made first as slower than the same plug-in on the second
# track, so the runs take turns: odd runs make the product's track first, even runs the peer's, and
# each line says which. The default is two runs, one of each order; an even HB_RUNS keeps the medians
# fair. HB_FIRST=Vornelle or HB_FIRST=VornellePeer holds one order for every run. HB_SAME=1 runs the
# peer on the product's track too: its "product" figures are then the peer's on that track, and the
# ratios show what the tracks alone make of one plug-in; HB_SAME=product runs the product on the peer's
# track too, and the ratios show what the track order makes of the product.
#
# Builds Vornelle_VST3 (in VORNELLE_BUILD_DIR, default build/) and the peer (in build-host-peer/) first;
# HB_NO_BUILD=1 skips that. Installs Ardour with apt-get when it is missing. Not run by CI.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"

BUILD_DIR="${VORNELLE_BUILD_DIR:-build}"
JOBS="${VORNELLE_JOBS:-3}"
SECONDS_MEASURED="${HB_SECONDS:-20}"
RUNS="${HB_RUNS:-2}"
RATE="${HB_RATE:-48000}"
BLOCKS=("$@")
[ ${#BLOCKS[@]} -gt 0 ] || BLOCKS=(64 512)

if ! command -v ardour7-lua >/dev/null; then
    apt-get update >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y ardour >/dev/null
fi

if [ "${HB_NO_BUILD:-0}" != 1 ]; then
    VORNELLE_JOBS="$JOBS" tools/build.sh --target Vornelle_VST3
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}" CCACHE_NOHASHDIR=1
    cmake -S bench/host-peer -B build-host-peer -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build-host-peer --parallel "$JOBS"
fi

PRODUCT="$ROOT/$BUILD_DIR/Vornelle_artefacts/Release/VST3/Vornelle.vst3"
PEER="$ROOT/build-host-peer/VornellePeer_artefacts/Release/VST3/VornellePeer.vst3"
for bundle in "$PRODUCT" "$PEER"; do
    [ -d "$bundle" ] || { echo "missing $bundle" >&2; exit 1; }
done

# Ardour, its plug-in cache and the product's data folders all live in a temporary home.
WORK="$(mktemp -d /tmp/vornelle-host-bench.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home/.vst3" "$WORK/home/.config/ardour7/scripts" "$WORK/user" "$WORK/common"
ln -s "$PRODUCT" "$WORK/home/.vst3/Vornelle.vst3"
ln -s "$PEER" "$WORK/home/.vst3/VornellePeer.vst3"
cp tools/host-bench/pad_pattern.lua tools/host-bench/note_counter.lua "$WORK/home/.config/ardour7/scripts/"

# The Lua interpreter only reads Ardour's plug-in cache: its own scanner fills it.
run_in_home() {
    # No window is opened: JUCE would otherwise connect to display :0 (any test run's Xvfb) and end with it.
    DISPLAY="${HB_DISPLAY:-:7919}" HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" VST3_PATH="$WORK/home/.vst3" \
    VORNELLE_USER_ROOT="$WORK/user" VORNELLE_COMMON_ROOT="$WORK/common" VORNELLE_NO_BROWSER=1 "$@"
}
for bundle in Vornelle VornellePeer; do
    run_in_home env LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 \
        /usr/lib/ardour7/ardour-vst3-scanner -f -q "$WORK/home/.vst3/$bundle.vst3" 2>&1 | grep -v '^ALSA lib' >&2 || true
done

# Ardour's Dummy backend runs its process threads at normal priority, where any busy process on the
# machine preempts them and the worst runs measure the machine, not the plug-ins. As in a real audio
# set-up, they get real-time priority (SCHED_FIFO) once they exist; HB_REALTIME=0 leaves them as they are.
REALTIME="${HB_REALTIME:-1}"
find_descendant() {
    local pid="$1" name="$2" child found
    for child in $(pgrep -P "$pid" || true); do
        if [ "$(ps -o comm= -p "$child" 2>/dev/null)" = "$name" ]; then
            echo "$child"
            return
        fi
        found="$(find_descendant "$child" "$name")"
        [ -z "$found" ] || { echo "$found"; return; }
    done
}
promote_audio_threads() {
    local parent="$1" promoted=0
    for ((i = 0; i < 100; ++i)); do
        sleep 0.1
        local pid
        pid="$(find_descendant "$parent" luasession)"
        [ -n "$pid" ] || continue
        while read -r tid policy name; do
            if [ "$policy" = TS ] && [[ "$name" == audioengine || "$name" == RT-* ]]; then
                chrt -f -p 70 "$tid" 2>/dev/null && promoted=$((promoted + 1))
            fi
        done < <(ps -L -o tid=,cls=,comm= -p "$pid" 2>/dev/null || true)
    done
    if [ "$promoted" = 0 ]; then
        echo "(the host's audio threads could not be given real-time priority: worst runs include preemption)" >&2
    fi
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for block in "${BLOCKS[@]}"; do
    for ((run = 1; run <= RUNS; ++run)); do
        rm -rf "$WORK/session"
        first="${HB_FIRST:-}"
        [ -n "$first" ] || { [ $((run % 2)) = 1 ] && first=Vornelle || first=VornellePeer; }
        run_in_home env HB_DIR="$WORK/session" HB_RATE="$RATE" HB_BLOCK="$block" HB_SECONDS="$SECONDS_MEASURED" HB_FIRST="$first" HB_SAME="${HB_SAME:-0}" \
            timeout $((4 * SECONDS_MEASURED + 120)) ardour7-lua tools/host-bench/session.lua >"$WORK/output" 2>&1 &
        host=$!
        if [ "$REALTIME" = 1 ]; then
            promote_audio_threads "$host"
        fi
        status=0
        wait "$host" || status=$?
        output="$(grep -v '^ALSA lib' "$WORK/output")"
        if [ "$status" != 0 ]; then
            echo "$output" | tail -20 >&2
            echo "Ardour run failed at $block samples" >&2
            exit 1
        fi
        if echo "$output" | grep '^HOSTBENCH' | grep -q 'notes=0$'; then
            echo "$output" | grep '^HOSTBENCH' >&2
            echo "No notes came out of a plug-in at $block samples: the measurement would not be of the pad path" >&2
            exit 1
        fi
        echo "$output" | grep '^HOSTBENCH' | awk -v block="$block" -v summary="$WORK/summary" -v first="$first" '
            { for (i = 4; i <= NF; ++i) { split ($i, kv, "="); v[$2, $3, kv[1]] = kv[2] } }
            function ratio (a, b) { return b > 0 ? a / b : 0 }
            END {
                p = "Vornelle"; q = "VornellePeer"
                printf "%5d samples  steady: product avg %6.1f us worst %5d us | peer avg %6.1f us worst %5d us | ratio avg %.2fx worst %.2fx   (%s first)\n",
                       block, v["steady", p, "avg"], v["steady", p, "max"], v["steady", q, "avg"], v["steady", q, "max"],
                       ratio(v["steady", p, "avg"], v["steady", q, "avg"]), ratio(v["steady", p, "max"], v["steady", q, "max"]),
                       first == p ? "product" : "peer"
                printf "%5d samples  start:  product worst %5d us | peer worst %5d us | ratio worst %.2fx   (notes out %d / %d)\n",
                       block, v["start", p, "max"], v["start", q, "max"], ratio(v["start", p, "max"], v["start", q, "max"]),
                       v["steady", p, "notes"], v["steady", q, "notes"]
                printf "%d %s %s %s %s\n", block, v["steady", p, "avg"], v["steady", p, "max"], v["steady", q, "avg"], v["steady", q, "max"] >> summary
            }'
    done
done
echo "load average at the end:   $(cut -d' ' -f1-3 /proc/loadavg)"

# Medians over the runs of each block size (steady state); the worst run is also given as the largest.
if [ "$RUNS" -gt 1 ]; then
    for block in "${BLOCKS[@]}"; do
        awk -v block="$block" '
            function median (a, n,    i, j, t) {
                for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
                return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
            }
            $1 == block { ++n; pa[n] = $2; pm[n] = $3; qa[n] = $4; qm[n] = $5
                          ra[n] = $4 > 0 ? $2 / $4 : 0; rm[n] = $5 > 0 ? $3 / $5 : 0
                          if ($3 > worst) worst = $3 }
            END {
                if (n == 0) exit
                printf "%5d samples  median of %d: product avg %6.1f us worst %5d us | peer avg %6.1f us worst %5d us | ratio avg %.2fx worst %.2fx | product worst of all %d us\n",
                       block, n, median(pa, n), median(pm, n), median(qa, n), median(qm, n), median(ra, n), median(rm, n), worst
            }' "$WORK/summary"
    done
fi
