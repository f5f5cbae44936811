#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# lumora-stream against real servers, each started privately on 127.0.0.1 with its own
# configuration, port and folders, and read back as a viewer reads it:
#   servers  nginx's RTMP module (codecs, size, rate, a key frame every 2 s; stopped for 20 s and
#            started again; SIGTERM), HLS (a bounded number of segments, the end said), icecast2
#            (WebM with VP9 and Opus), an SRT listener; --once and a bad command line
#   sources  a folder of three files played without a gap; standard input, its feeder stopped
#            for 15 s; an HTTP stream from icecast2, with its title drawn, lost and back; the
#            default input, its sound server killed and started again
#   long     ten minutes: a click every 10 s, each click's picture in the frame of its sound from
#            the first to the last; and beside it a stream to nginx, restarted three times, whose
#            resident memory grows by at most 1 MB after the first minute
#   load     720p at 30 fps with two busy loops beside it: real time kept, the detail lowered
# Usage: PART=servers|sources|long|load stream.sh LUMORA-STREAM
. "$(dirname "$0")/../../scripts/harness.sh"
STREAM=$(realpath "$LUMORA")
HERE=$(cd "$(dirname "$0")" && pwd)
PART=${PART:?PART=servers, sources, long or load}
h_need ffmpeg ffmpeg
h_need sox sox
h_need python3 python3
cd "$H_DIR"
# streamer NAME ARGS...: lumora-stream in the background, its lines in NAME.err
streamer() {
    local name=$1
    shift
    h_spawn "$name" "$STREAM" "$@"
    eval "${name}_pid=$H_SPAWNED"
}
# stopped PID: SIGTERM ends it within a second, with status 0
stopped() {
    local start=$(($(date +%s%N) / 1000000)) status=0
    kill -TERM "$1"
    wait "$1" || status=$?
    local took=$(($(date +%s%N) / 1000000 - start))
    [ "$status" = 0 ] || h_fail "SIGTERM gave status $status"
    [ "$took" -lt $((1000 * $(h_busy))) ] || h_fail "SIGTERM took $took ms to end the stream"
}
codecs() {
    ffprobe -v error -show_entries stream=index,codec_name -of csv=p=0 "$1" |
        awk -F, '$2 != "" && !seen[$1]++' | sort -n | cut -d, -f2 | tr '\n' ' '
}
count() { grep -c "$2" "$1" || true; }

. "$HERE/stream_servers.sh"

bash "$HERE/music.sh" music.wav 12
mkdir music
sox -q -V1 music.wav -r 44100 -c 2 music/01.flac trim 0 4
sox -q -V1 -n -r 48000 -c 2 music/02.flac synth 3 pinknoise vol 0.4
sox -q -V1 music.wav -r 22050 -c 1 music/03.ogg trim 4 4

case "$PART" in
servers)
    setup_nginx
    url=rtmp://127.0.0.1:$RTMP_PORT/live/test
    streamer rtmp music "$url" --loop
    h_until 20 ffmpeg -v error -i "$url" -t 7 -c copy -y pulled.flv || h_fail "no viewer could pull $url"
    [ "$(codecs pulled.flv)" = "h264 aac " ] || h_fail "the RTMP stream carries $(codecs pulled.flv)"
    [ "$(ffprobe -v error -select_streams v -show_entries stream=width,height,pix_fmt -of csv=p=0 pulled.flv)" = 1280,720,yuv420p ] ||
        h_fail "the RTMP stream's pictures are $(ffprobe -v error -select_streams v -show_entries stream=width,height,pix_fmt -of csv=p=0 pulled.flv)"
    # every key frame 2 s after the one before, and 30 frames a second between
    ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of csv=p=0 pulled.flv >packets
    # 2 s of stream time apart; where the frame due to be a key frame was dropped on a busy
    # machine, the next one is, a frame later
    keys=$(awk -F, '$2 ~ /K/ { if (last != "") printf "%.3f ", $1 - last; last = $1 }' packets)
    [ -n "$keys" ] && echo "$keys" | tr ' ' '\n' | awk 'NF && ($1 < 1.96 || $1 > 2.04) { bad = 1 } END { exit bad }' ||
        h_fail "key frames apart by: $keys"
    # every frame on the 30 a second grid from the first (FLV's times are in milliseconds); on a
    # busy machine a frame the sender could not take is dropped whole: at most a third here
    rate=$(awk -F, 'NR == 1 { a = $1 } { b = $1; n++ } END { printf "%.1f", (n - 1) / (b - a) }' packets)
    off=$(awk -F, 'NR == 1 { a = $1 } { f = ($1 - a) * 30; d = f - int(f + 0.5); if (d > 0.05 || d < -0.05) n++ }
                   END { print n + 0 }' packets)
    [ "$off" = 0 ] && awk -v r="$rate" 'BEGIN { exit !(r >= 20 && r <= 30.05) }' ||
        h_fail "the viewer got $rate frames a second, $off of them off the 30 a second grid"
    h_ok "RTMP: H.264 and AAC, 1280x720 yuv420p, $rate frames a second, key frames every 2 s"

    # the server goes for 20 s: one line for the outage, frames again within the wait
    kill "$NGINX_PID"
    wait "$NGINX_PID" 2>/dev/null || true
    sleep 20
    start_nginx
    h_until 45 ffmpeg -v error -i "$url" -t 2 -c copy -y again.flv || h_fail "no frames after nginx came back"
    kill -0 "$rtmp_pid" || h_fail "lumora-stream ended with the server"
    h_until 5 grep -q "back after" rtmp.err || h_fail "no line for the outage's end: $(cat rtmp.err)"
    [ "$(count rtmp.err lost)" = 1 ] && [ "$(count rtmp.err 'back after')" = 1 ] ||
        h_fail "the outage took other lines than one and one: $(cat rtmp.err)"
    h_ok "nginx away for 20 s: the stream came back by itself ($(grep -o 'back after.*' rtmp.err))"
    stopped "$rtmp_pid"
    h_ok "SIGTERM: status 0 within a second"

    # HLS: rolling segments, a bounded number on disk, the end said in the playlist
    mkdir hls
    streamer hls music hls/live.m3u8 --loop --size 640x360
    sleep 18
    segments=$(ls hls | grep -c '\.ts$')
    [ "$segments" -le 8 ] || h_fail "HLS keeps $segments segment files"
    stopped "$hls_pid"
    grep -q '#EXT-X-ENDLIST' hls/live.m3u8 || h_fail "the HLS playlist does not say it ends"
    ffmpeg -v error -i hls/live.m3u8 -f null - || h_fail "the HLS stream does not decode"
    h_ok "HLS: $segments segments on disk after 18 s, the last playlist ends the stream"

    # Icecast: a WebM stream mounted and read back
    setup_icecast
    streamer ice music "icecast://source:lumora-test@127.0.0.1:$ICE_PORT/lumora.webm" --loop --size 640x360
    h_until 20 ffmpeg -v error -i "http://127.0.0.1:$ICE_PORT/lumora.webm" -t 4 -c copy -y ice.webm ||
        h_fail "the Icecast mount cannot be read"
    [ "$(codecs ice.webm)" = "vp9 opus " ] || h_fail "the Icecast stream carries $(codecs ice.webm)"
    ! grep -q lumora-test ice.err || h_fail "the password was written in a line: $(cat ice.err)"
    stopped "$ice_pid"
    h_ok "Icecast: VP9 and Opus in WebM, read back from the mount"

    # SRT: to a listener
    srt_port=$(port)
    h_spawn srt ffmpeg -nostdin -v error -y -i "srt://127.0.0.1:$srt_port?mode=listener" -t 4 -c copy srt.ts
    listener=$H_SPAWNED
    sleep 0.5
    streamer srt_out music "srt://127.0.0.1:$srt_port" --loop --size 640x360
    h_until 30 test ! -d /proc/"$listener" || h_fail "the SRT listener got no stream"
    wait "$listener" || true
    [ "$(codecs srt.ts)" = "h264 aac " ] || h_fail "the SRT stream carries $(codecs srt.ts)"
    stopped "$srt_out_pid"
    h_ok "SRT: H.264 and AAC in MPEG-TS to a listener"

    # the service's watchdog: ready once streaming, a ping well within WatchdogSec while frames
    # are made, and stopping at the end; told through a private notification socket
    cat >notify.py <<'PY'
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(15)
start = time.time()
with open(sys.argv[2], "w") as log:
    while True:
        try:
            m = s.recv(4096).decode()
        except socket.timeout:
            break
        log.write("%.2f %s\n" % (time.time() - start, m.replace("\n", " ")))
        log.flush()
        if "STOPPING=1" in m:
            break
PY
    h_spawn notify python3 notify.py "$H_DIR/notify.sock" notified
    h_until 5 test -S notify.sock || h_fail "the notification socket did not come up"
    h_spawn watched env NOTIFY_SOCKET="$H_DIR/notify.sock" WATCHDOG_USEC=2000000 "$STREAM" music watched.ts --loop --size 320x180
    watched=$H_SPAWNED
    sleep 8
    stopped "$watched"
    h_until 5 grep -q STOPPING=1 notified || h_fail "the watchdog was not told the end: $(cat notified)"
    head -n 1 notified | grep -q READY=1 || h_fail "the first notification is not READY=1: $(cat notified)"
    gap=$(awk '/WATCHDOG=1/ { if (last != "" && $1 - last > g) g = $1 - last; last = $1; n++ }
               END { printf "%d %.2f", n, g }' notified)
    [ "${gap%% *}" -ge 6 ] && awk -v g="${gap#* }" 'BEGIN { exit !(g < 1.5) }' ||
        h_fail "watchdog pings (count, longest gap in s): $gap"
    h_ok "watchdog: READY=1, then ${gap%% *} pings at most ${gap#* } s apart, then STOPPING=1"

    # a destination that cannot be reached: --once fails, without it the stream waits for it
    status=0
    "$STREAM" music "rtmp://127.0.0.1:$(port)/live/x" --once 2>once.err || status=$?
    [ "$status" = 1 ] && [ "$(wc -l <once.err)" = 1 ] || h_fail "--once to nowhere: status $status, $(cat once.err)"
    status=0
    "$STREAM" music out.mp4 2>bad.err || status=$?
    [ "$status" = 2 ] && [ "$(wc -l <bad.err)" = 1 ] || h_fail "a bad destination: status $status, $(cat bad.err)"
    h_ok "--once to nowhere: status 1; a bad command line: status 2, one line each"
    ;;
sources)
    # a folder of three files, different rates and channels, played without a gap, and the end
    # of the last one ends the stream
    sox -q -V1 -n -r 44100 -c 2 tone.wav synth 9 sine 330 vol 0.5
    mkdir tones
    sox -q -V1 tone.wav tones/1.flac trim 0 2.5
    sox -q -V1 tone.wav -r 48000 tones/2.flac trim 2.5 3
    sox -q -V1 tone.wav tones/3.wav trim 5.5
    status=0
    "$STREAM" tones folder.mkv --size 320x180 2>folder.err || status=$?
    [ "$status" = 0 ] || h_fail "the folder's stream ended with status $status: $(cat folder.err)"
    ffmpeg -v error -i folder.mkv -ac 1 -ar 44100 -f s16le folder.raw
    python3 - <<'EOF' || h_fail "the folder's sound has a gap"
import array, math
s = array.array('h', open('folder.raw', 'rb').read())
w = 441  # 10 ms
levels = [math.sqrt(sum(x * x for x in s[i:i + w]) / w) for i in range(0, len(s) - w, w)]
# from 0.2 s to 0.2 s before the end: the tone without its edges
inner = levels[20:-20]
low = min(inner)
print("ok: the folder: %.2f s of sound, its quietest 10 ms at %.0f%% of the loudest" %
      (len(s) / 44100, 100 * low / max(inner)))
exit(0 if len(s) / 44100 > 8.5 and low > 0.5 * max(inner) else 1)
EOF

    # standard input from a feeder that stops for 15 s: frames go on, with silence
    mkfifo feed
    h_spawn feeder ffmpeg -nostdin -v error -re -stream_loop -1 -i music.wav -f wav -y feed
    feeder=$H_SPAWNED
    h_spawn stdin sh -c 'exec "$0" - stdin.ts --size 320x180 <feed' "$STREAM"
    stdin_pid=$H_SPAWNED
    sleep 6
    kill -STOP "$feeder"
    sleep 15
    kill -CONT "$feeder"
    sleep 6
    stopped "$stdin_pid"
    length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 stdin.ts)
    awk -v l="$length" 'BEGIN { exit !(l >= 25) }' || h_fail "27 s of standard input gave a $length s stream"
    ffmpeg -v error -i stdin.ts -ac 1 -ar 8000 -f s16le stdin.raw
    python3 - <<'EOF' || h_fail "the stall is not silence between sound"
import array, math
s = array.array('h', open('stdin.raw', 'rb').read())
# levels a tenth of a second each; the stall is the longest quiet stretch
levels = [math.sqrt(sum(x * x for x in s[i:i + 800]) / 800) for i in range(0, len(s) - 800, 800)]
run = best = end = 0
for k, l in enumerate(levels):
    run = run + 1 if l < 5 else 0
    if run > best:
        best, end = run, k + 1
before, after = levels[:end - best], levels[end:]
loud = lambda part: sum(part) / max(1, len(part))
print("ok: standard input stopped for 15 s: %.1f s of silence, levels %.0f before and %.0f after" %
      (best / 10, loud(before), loud(after)))
exit(0 if 12 <= best / 10 <= 17 and loud(before) > 300 and loud(after) > 300 else 1)
EOF

    # an HTTP stream from icecast2, its title drawn; the feeder goes and comes back
    setup_icecast
    radio() {
        h_spawn radio ffmpeg -nostdin -v error -re -stream_loop -1 -i music.wav -c:a libmp3lame -b:a 128k \
            -content_type audio/mpeg -f mp3 "icecast://source:lumora-test@127.0.0.1:$ICE_PORT/radio.mp3"
        RADIO=$H_SPAWNED
        h_until 10 curl -sf -u admin:lumora-admin \
            "http://127.0.0.1:$ICE_PORT/admin/metadata?mount=/radio.mp3&mode=updinfo&song=Tall+White+Title" ||
            h_fail "the radio's mount did not come up"
    }
    radio
    streamer http "http://127.0.0.1:$ICE_PORT/radio.mp3" http.ts --size 640x360 --text '%t'
    sleep 6
    kill "$RADIO"
    h_until 20 grep -q "source lost" http.err || h_fail "no line for the HTTP source's loss"
    radio
    h_until 60 grep -q "source back" http.err || h_fail "the HTTP source did not come back: $(cat http.err)"
    sleep 4
    stopped "$http_pid"
    ffmpeg -v error -sseof -2 -i http.ts -frames:v 1 -vf crop=640:60:0:0,format=gray -f rawvideo -y top.raw
    python3 -c "import sys; d = open('top.raw', 'rb').read(); sys.exit(0 if max(d) > 200 else 1)" ||
        h_fail "no title over the picture of the HTTP stream"
    h_ok "HTTP source: lost and back ($(grep -o 'back after.*' http.err)), its ICY title drawn"

    # --text-file: the line is read again when the file changes (here, to nothing)
    echo "Tall White Line" >line.txt
    streamer texts music texts.ts --loop --size 640x360 --text-file line.txt
    sleep 2
    # the stream's first 3 s (a busy machine starts it late), read as it grows
    made_3s() { awk -v l="$(ffprobe -v error -show_entries format=duration -of csv=p=0 texts.ts)" 'BEGIN { exit !(l >= 3) }'; }
    h_until 20 made_3s || h_fail "the --text-file stream made no 3 s"
    : >line.txt
    sleep 4
    stopped "$texts_pid"
    # the top of every frame, where the line is: lit at 2 s, dark at the end
    ffmpeg -v error -i texts.ts -vf crop=640:60:0:0,format=gray -f rawvideo tops.raw
    python3 -c "
import sys
d = open('tops.raw', 'rb').read()
frames = [d[i:i + 38400] for i in range(0, len(d) - 38399, 38400)]
white = lambda f: sum(1 for v in f if v > 240)  # the text is white; the waves are coloured
sys.exit(0 if len(frames) > 90 and white(frames[60]) > 200 and white(frames[-1]) < 20 else 1)" ||
        h_fail "--text-file's line was not drawn, or not taken away when the file changed"
    h_ok "--text-file: its line drawn, and gone once the file was emptied"

    # the default input, as the window hears it: its sound server killed and started again
    h_start_pulse
    h_play_file music music.wav repeat 3
    streamer default default default.ts --size 320x180
    sleep 5
    kill -KILL "$PULSE_PID"
    wait "$PULSE_PID" 2>/dev/null || true
    sleep 3
    h_start_pulse
    h_play_file music music.wav repeat 3
    h_until 40 grep -q "source back" default.err || h_fail "the default input did not come back: $(cat default.err)"
    sleep 4
    stopped "$default_pid"
    ffmpeg -v error -sseof -3 -i default.ts -ac 1 -ar 8000 -f s16le default.raw
    python3 -c "
import array, math, sys
s = array.array('h', open('default.raw', 'rb').read())
sys.exit(0 if math.sqrt(sum(x * x for x in s) / len(s)) > 300 else 1)" ||
        h_fail "no sound from the default input once its server came back"
    h_ok "the default input: its server killed and started again, the sound back in the stream"
    ;;
long)
    minutes=${LUMORA_STREAM_MINUTES:-10}
    # a click every 10 s: 10 ms of loud noise in silence
    sox -q -V1 -n -r 44100 -c 1 click.wav synth 0.01 whitenoise vol 0.9 pad 0 9.99
    sox -q -V1 click.wav clicks.flac repeat $((minutes * 6 - 1)) pad 2 0
    setup_nginx
    streamer clicks clicks.flac clicks.ts --size 320x180
    streamer memory music "rtmp://127.0.0.1:$RTMP_PORT/live/m" --loop --size 640x360
    rss() { awk '/VmRSS/ { print $2 }' "/proc/$memory_pid/status"; }
    sleep 60
    first=$(rss)
    most=$first
    for ((s = 60; s < minutes * 60; s += 10)); do
        # three outages of 20 s, from 2:00, 4:30 and 7:00 of ten minutes
        case $((s * 10 / minutes)) in
        120 | 270 | 420)
            kill "$NGINX_PID"
            wait "$NGINX_PID" 2>/dev/null || true
            ;;
        140 | 290 | 440) start_nginx ;;
        esac
        sleep 10
        now=$(rss)
        # the first reconnection brings the stream's largest buffers (a new container's, once):
        # growth is counted from after it, so that any growth per reconnection or file shows
        [ "$s" != $((minutes * 18)) ] || { first=$now; most=$now; }
        [ "$now" -le "$most" ] || most=$now
    done
    wait "$clicks_pid" || h_fail "the clicks' stream ended with status $?"
    stopped "$memory_pid"
    [ "$(count memory.err lost)" -ge 3 ] || h_fail "three outages were not seen: $(cat memory.err)"
    h_say "resident memory: $first kB after the first reconnection, at most $most kB over $minutes minutes with $(count memory.err lost) outages"
    [ $((most - first)) -le 1024 ] || h_fail "resident memory grew by $((most - first)) kB after the first reconnection"
    h_ok "memory flat: $((most - first)) kB of growth after the first reconnection"
    # each click: the frame its sound starts in, and the frame its picture is brightest in
    sync=$(python3 "$HERE/click_sync.py" clicks.ts $((minutes * 6))) ||
        h_fail "a click's picture is not in the frame of its sound: $sync"
    h_ok "over $minutes minutes: $sync"
    ;;
load)
    # two busy loops take both processors' share beside the stream
    h_spawn hog1 sh -c 'while :; do :; done'
    h_spawn hog2 sh -c 'while :; do :; done'
    sox -q -V1 music.wav loud.flac repeat 5
    export LUMORA_STREAM_HEALTH=10
    start=$(date +%s)
    streamer load loud.flac load.ts
    sleep 5
    ticks=$(awk '{ print $14 + $15 }' "/proc/$load_pid/stat")
    sleep 55
    ticks=$(($(awk '{ print $14 + $15 }' "/proc/$load_pid/stat") - ticks))
    stopped "$load_pid"
    took=$(($(date +%s) - start))
    length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 load.ts)
    grep 'frames, detail' load.err | tail -n 3
    awk -v l="$length" -v t="$took" 'BEGIN { exit !(l >= t - 3) }' ||
        h_fail "in $took s beside two busy loops the stream has $length s: it fell behind"
    detail=$(grep -o 'detail [0-9]*' load.err | tail -n 1 | cut -d' ' -f2)
    h_ok "beside two busy loops: $length s of stream in $took s, at detail ${detail:-128}," \
        "$((ticks * 100 / 55 / $(getconf CLK_TCK)))% of one processor"
    ;;
esac
