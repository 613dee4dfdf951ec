#!/usr/bin/env bash
# The Debian packages as a user gets them: built with CPack from the build folder, unpacked into a
# scratch root, checked the way a system checks them (dependencies, desktop entry, metainfo,
# units, manual pages), then run: the installed server from its unit's command line with a token
# file, an installed camera and an installed viewer from the station unit with their instance
# files, until the viewer shows the camera's first frame.
#
#   package_test.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "$1" && pwd)
WORK=$(mktemp -d)
ROOT="$WORK/root"        # where the packages are unpacked
ETC="$WORK/etc/orvanta"  # stands for /etc/orvanta
STATE="$WORK/var/lib"    # %S
RUNTIME="$WORK/run"      # %t
pids=()

cleanup() {
    local status=$?
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [ "$status" -ne 0 ]; then
        for log in "$WORK"/*.log; do [ -e "$log" ] && { echo "--- $(basename "$log")"; tail -n 30 "$log"; }; done
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

# ---------------------------------------------------------------------------------------------
step "packages"
cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1 || fail "cpack failed"
desktop_deb=$(ls "$WORK"/out/orvanta_*.deb)
signal_deb=$(ls "$WORK"/out/orvanta-signal_*.deb)

# Every dependency holds on this machine (set up with what the programs need), with its version.
check_depends() {
    local deb=$1 item alternative name op version installed ok
    IFS=',' read -r -a items <<<"$(dpkg-deb -f "$deb" Depends)"
    for item in "${items[@]}"; do
        ok=0
        IFS='|' read -r -a alternatives <<<"$item"
        for alternative in "${alternatives[@]}"; do
            read -r name op version <<<"$(echo "$alternative" | tr -d '()')"
            installed=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null || true)
            case "$installed" in "install ok installed "*) ;; *) continue ;; esac
            if [ -z "${op:-}" ] || dpkg --compare-versions "${installed##* }" "$op" "$version"; then ok=1; fi
        done
        [ "$ok" = 1 ] || fail "$(basename "$deb"): dependency '$item' is not met here"
    done
}
check_depends "$desktop_deb"
check_depends "$signal_deb"

desktop_depends=$(dpkg-deb -f "$desktop_deb" Depends)
signal_depends=$(dpkg-deb -f "$signal_deb" Depends)
for needed in libqt6core6 libqt6widgets6 libgstreamer1.0-0 libavformat gstreamer1.0-plugins-good gstreamer1.0-nice libnice; do
    grep -q "$needed" <<<"$desktop_depends" || fail "orvanta does not depend on $needed: $desktop_depends"
done
for needed in libsqlite3-0 libhiredis libssl3; do
    grep -q "$needed" <<<"$signal_depends" || fail "orvanta-signal does not depend on $needed: $signal_depends"
done
# The server stays free of the media stack and the toolkit.
if grep -Eq "qt6|gstreamer|libav" <<<"$signal_depends"; then fail "orvanta-signal pulls in media or Qt: $signal_depends"; fi

mkdir -p "$ROOT"
dpkg-deb -x "$desktop_deb" "$ROOT"
dpkg-deb -x "$signal_deb" "$ROOT"

# ---------------------------------------------------------------------------------------------
step "files in their places"
for path in usr/bin/orvanta usr/bin/orvanta-station usr/bin/orvanta-signal \
            usr/lib/orvanta/liborvanta_app.so usr/lib/orvanta/liborvanta_window.so usr/lib/orvanta/liborvanta_rtc.so \
            usr/share/applications/orvanta.desktop usr/share/icons/hicolor/scalable/apps/orvanta.svg \
            usr/lib/systemd/system/orvanta-signal.service usr/lib/systemd/system/orvanta-station@.service \
            usr/share/orvanta-signal/signal.env usr/share/doc/orvanta/examples/camera.conf \
            usr/share/man/man1/orvanta.1.gz usr/share/man/man1/orvanta-station.1.gz usr/share/man/man1/orvanta-signal.1.gz \
            usr/share/doc/orvanta/copyright usr/share/doc/orvanta-signal/changelog.Debian.gz; do
    [ -e "$ROOT/$path" ] || fail "/$path is not installed"
done
metainfo=$(ls "$ROOT"/usr/share/metainfo/*.metainfo.xml)
for program in orvanta orvanta-station orvanta-signal; do
    # Loads its libraries from the installed place, never from the build folder.
    if grep -q "not found" <<<"$(ldd "$ROOT/usr/bin/$program")"; then fail "$program misses a library"; fi
    if grep -qF "$BUILD" <<<"$(readelf -d "$ROOT/usr/bin/$program")"; then fail "$program looks into the build folder"; fi
    grep -q "^\.SH OPTIONS" <<<"$(zcat "$ROOT/usr/share/man/man1/$program.1.gz")" || fail "the manual page of $program has no options"
done
for library in liborvanta_app.so liborvanta_window.so; do
    grep -qF "$library => $ROOT/usr/bin/../lib/orvanta/" <<<"$(ldd "$ROOT/usr/bin/orvanta")" ||
        fail "orvanta does not find $library beside it"
done
# A station without a screen loads no toolkit widgets (nor the window's library that needs them).
if grep -Eiq "widgets|liborvanta_window" <<<"$(ldd "$ROOT/usr/bin/orvanta-station")"; then
    fail "orvanta-station loads the window's libraries"
fi
grep -q "<svg" "$ROOT/usr/share/icons/hicolor/scalable/apps/orvanta.svg" || fail "the icon is no SVG"

# ---------------------------------------------------------------------------------------------
step "desktop entry, metainfo, units"
desktop-file-validate "$ROOT/usr/share/applications/orvanta.desktop"
appstreamcli validate --no-net "$metainfo"
grep -q '<launchable type="desktop-id">orvanta.desktop</launchable>' "$metainfo" || fail "metainfo names no desktop entry"

# systemd-analyze checks that the programs exist at their absolute paths: it reads copies whose
# programs point into the scratch root (and an instance of the template).
mkdir -p "$WORK/units"
sed "s|/usr/bin/|$ROOT/usr/bin/|" "$ROOT/usr/lib/systemd/system/orvanta-signal.service" >"$WORK/units/orvanta-signal.service"
sed "s|/usr/bin/|$ROOT/usr/bin/|" "$ROOT/usr/lib/systemd/system/orvanta-station@.service" >"$WORK/units/orvanta-station@nursery.service"
systemd-analyze verify --man=no "$WORK/units/orvanta-signal.service" "$WORK/units/orvanta-station@nursery.service"
# Exposure 2.0 of 10 at most: "OK" in systemd's words.
systemd-analyze security --offline=yes --threshold=20 \
    "$WORK/units/orvanta-signal.service" "$WORK/units/orvanta-station@nursery.service" >"$WORK/security.log" ||
    fail "a unit is exposed beyond 2.0: $(grep 'Overall exposure' "$WORK/security.log")"
grep "Overall exposure" "$WORK/security.log"

# ---------------------------------------------------------------------------------------------
# Runs UNIT (instance INSTANCE) as systemd would: its Environment= and EnvironmentFile= lines,
# LoadCredential= as a private copy, its state and runtime folders, and ExecStart= with the
# specifiers and $VAR / ${VAR} expanded; /etc/orvanta is $ETC, /usr is the scratch root.
start_unit() {
    local unit=$1 instance=$2 log=$3
    (
        set -a
        expand() {
            local s=$1
            s=${s//%i/$instance}; s=${s//%S/$STATE}; s=${s//%t/$RUNTIME}; s=${s//%d/$WORK/credentials/$instance}
            s=${s//\/etc\/orvanta/$ETC}
            printf '%s' "$s"
        }
        while IFS= read -r line; do
            key=${line%%=*}
            value=$(expand "${line#*=}")
            case "$key" in
                Environment) export "$value" ;;
                EnvironmentFile)
                    if [ "${value:0:1}" = "-" ]; then value=${value:1}; [ -e "$value" ] || continue; fi
                    # shellcheck disable=SC1090
                    . "$value" ;;
                LoadCredential)
                    mkdir -p "$WORK/credentials/$instance"
                    install -m 400 "${value#*:}" "$WORK/credentials/$instance/${value%%:*}" ;;
                StateDirectory)
                    mkdir -p "$STATE/$value"; export STATE_DIRECTORY="$STATE/$value" ;;
                RuntimeDirectory)
                    mkdir -p "$RUNTIME/$value"; export RUNTIME_DIRECTORY="$RUNTIME/$value" ;;
                ExecStart) exec_line=$value ;;
            esac
        done < <(grep -E '^(Environment|EnvironmentFile|LoadCredential|StateDirectory|RuntimeDirectory|ExecStart)=' "$unit")
        set +a
        command=()
        read -r -a words <<<"$exec_line"
        for word in "${words[@]}"; do
            if [[ $word =~ ^\$\{([A-Za-z_][A-Za-z0-9_]*)\}$ ]]; then
                command+=("${!BASH_REMATCH[1]}")
            elif [[ $word =~ ^\$([A-Za-z_][A-Za-z0-9_]*)$ ]]; then
                read -r -a split <<<"${!BASH_REMATCH[1]}"
                command+=("${split[@]}")
            elif [[ $word == *'$'* ]]; then
                echo "unsupported variable in: $word" >&2; exit 97
            else
                command+=("$word")
            fi
        done
        command[0]="$ROOT${command[0]}"
        echo "started: ${command[*]}"
        exec "${command[@]}"
    ) >"$log" 2>&1 &
    pids+=($!)
}

# Waits until LOG has a line matching PATTERN, while the process PID lives.
wait_for() {
    local log=$1 pattern=$2 seconds=$3 pid=$4 i
    for ((i = 0; i < seconds * 5; i++)); do
        grep -Eq "$pattern" "$log" 2>/dev/null && return 0
        kill -0 "$pid" 2>/dev/null || fail "$(basename "$log" .log) ended before '$pattern'"
        sleep 0.2
    done
    fail "no '$pattern' from $(basename "$log" .log) within $seconds s"
}

# The token travels in files and the environment only.
check_command_line() {
    local pid=$1 token=$2
    if grep -qF "$token" <<<"$(tr '\0' ' ' <"/proc/$pid/cmdline")"; then fail "the token is on the command line of $pid"; fi
}

# ---------------------------------------------------------------------------------------------
step "the installed server from its unit"
mkdir -p "$ETC"
token=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 40 || true)
(umask 077; echo "$token" >"$ETC/signal.token")
signal_unit="$ROOT/usr/lib/systemd/system/orvanta-signal.service"
for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    # The settings file the package puts in /etc, listening on a free port.
    sed "s|--listen 127.0.0.1:8787|--listen 127.0.0.1:$port|" "$ROOT/usr/share/orvanta-signal/signal.env" >"$ETC/signal.env"
    grep -q "127.0.0.1:$port" "$ETC/signal.env" || fail "signal.env sets no listen address"
    start_unit "$signal_unit" orvanta-signal "$WORK/signal.log"
    signal_pid=${pids[-1]}
    for ((i = 0; i < 50; i++)); do
        grep -q "listening on" "$WORK/signal.log" 2>/dev/null && break
        kill -0 "$signal_pid" 2>/dev/null || break
        sleep 0.2
    done
    grep -q "listening on 127.0.0.1:$port" "$WORK/signal.log" && break
    [ "$attempt" = 5 ] && fail "the server did not start"
done
check_command_line "$signal_pid" "$token"
[ -e "$STATE/orvanta-signal/signal-state.sqlite3" ] || fail "the server keeps no state in its state directory"

# ---------------------------------------------------------------------------------------------
step "an installed camera and viewer from the station unit"
station_unit="$ROOT/usr/lib/systemd/system/orvanta-station@.service"
url="http://127.0.0.1:$port/signal.php?token=$token"
# The example instance file, pointed at this server, with the test picture.
sed -e "s|^ORVANTA_SIGNALING_URL=.*|ORVANTA_SIGNALING_URL=$url|" \
    -e 's|^ORVANTA_STATION_OPTIONS=.*|ORVANTA_STATION_OPTIONS="--role camera --source synthetic --quality low --keep-pin"|' \
    "$ROOT/usr/share/doc/orvanta/examples/camera.conf" >"$ETC/nursery.conf"
start_unit "$station_unit" nursery "$WORK/camera.log"
camera_pid=${pids[-1]}
wait_for "$WORK/camera.log" '^PIN [0-9]{6}$' 120 "$camera_pid"
pin=$(sed -n 's/^PIN \([0-9]\{6\}\)$/\1/p' "$WORK/camera.log" | head -n 1)
check_command_line "$camera_pid" "$token"

sed -e "s|^ORVANTA_SIGNALING_URL=.*|ORVANTA_SIGNALING_URL=$url|" \
    -e "s|^ORVANTA_STATION_OPTIONS=.*|ORVANTA_STATION_OPTIONS=\"--role viewer --pin $pin --audio-output none\"|" \
    "$ROOT/usr/share/doc/orvanta/examples/recorder.conf" >"$ETC/living-room.conf"
start_unit "$station_unit" living-room "$WORK/viewer.log"
viewer_pid=${pids[-1]}
wait_for "$WORK/viewer.log" '^video: first frame after [0-9]+ ms' 120 "$viewer_pid"
grep '^video: first frame' "$WORK/viewer.log"
check_command_line "$viewer_pid" "$token"
# The stations run the installed libraries and keep their preferences in their state folders.
grep -qF "$ROOT/usr/lib/orvanta/liborvanta_app.so" "/proc/$viewer_pid/maps" || fail "the viewer does not run the installed library"
[ -e "$STATE/orvanta-station/nursery/preferences.ini" ] || fail "the camera keeps no preferences in its state folder"

echo "PASS"
