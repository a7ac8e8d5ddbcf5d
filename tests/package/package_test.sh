#!/usr/bin/env bash
# Checks the installed program the way a user meets it: laid out by `cmake --install` or unpacked
# from the .deb, started through its links in bin/.
#
#   package_test.sh install BUILD PREFIX      install into PREFIX and check the layout
#   package_test.sh convert ROOT              run ROOT/bin/sonvexa-convert on a generated 5.1 file
#   package_test.sh window ROOT [NAME]        start ROOT/bin/sonvexa under Xvfb, wait for its window,
#                                             close it (SONVEXA_CLOSE_WINDOW names the helper)
#   package_test.sh deb BUILD DIR             build the .deb into DIR, check it, unpack it into DIR/root
#   package_test.sh desktop ROOT              desktop-file-validate on the installed entry
#   package_test.sh man ROOT                  both manual pages render without warnings and
#                                             document every option the programs know
#   package_test.sh lintian DIR               lintian finds no error and no warning in DIR's .deb
#   package_test.sh metainfo ROOT             appstreamcli accepts the installed AppStream file
set -euo pipefail
# Text is searched through here-strings, or by a grep that reads to the end: grep -q at the end of a
# pipe stops early, and under pipefail the writer's SIGPIPE would count as a failure.

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

# Fresh HOME and TMPDIR for one run; the temporary directory must be empty again at the end.
SCRATCH=""
make_scratch()
{
    SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/sonvexa-package.XXXXXX")
    mkdir -p "$SCRATCH/home/.local/share" "$SCRATCH/tmp"
    trap cleanup EXIT
    trap "exit 1" INT TERM
}

CHILDREN=()
cleanup()
{
    local pid
    for pid in "${CHILDREN[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ -n "$SCRATCH" ] && rm -rf "$SCRATCH"
}

expect_link()
{
    local link=$1 target=$2
    [ -L "$link" ] || fail "$link is not a symbolic link"
    [ "$(readlink "$link")" = "$target" ] || fail "$link points at $(readlink "$link"), not $target"
}

expect_file()
{
    [ -f "$1" ] || fail "$1 is missing"
}

version()
{
    sed -n 's/^project(Sonvexa VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt"
}

# check_layout ROOT TOOLS: TOOLS is where the links to ffmpeg, ffprobe and mplayer point (/usr/bin when
# installed under another top-level folder, ../../bin in the package, which installs under /usr).
check_layout()
{
    local root=$1 tools=$2
    expect_file "$root/lib/sonvexa/sonvexa"
    expect_file "$root/lib/sonvexa/sonvexa-convert"
    if [ ! -x "$root/lib/sonvexa/sonvexa" ] || [ ! -x "$root/lib/sonvexa/sonvexa-convert" ]; then
        fail "the programs in $root/lib/sonvexa are not executable"
    fi
    expect_link "$root/lib/sonvexa/ffmpeg" "$tools/ffmpeg"
    expect_link "$root/lib/sonvexa/ffprobe" "$tools/ffprobe"
    expect_link "$root/lib/sonvexa/mplayer" "$tools/mplayer"
    expect_link "$root/bin/sonvexa" ../lib/sonvexa/sonvexa
    expect_link "$root/bin/sonvexa-convert" ../lib/sonvexa/sonvexa-convert
    expect_file "$root/share/applications/sonvexa.desktop"
    expect_file "$root/share/icons/hicolor/scalable/apps/sonvexa.svg"
    local size
    for size in 48 256; do
        local png="$root/share/icons/hicolor/${size}x${size}/apps/sonvexa.png"
        expect_file "$png"
        file "$png" | grep "PNG image data, $size x $size" >/dev/null || fail "$png is not a $size px PNG: $(file "$png")"
    done
    expect_file "$root/share/man/man1/sonvexa.1.gz"
    expect_file "$root/share/man/man1/sonvexa-convert.1.gz"
    expect_file "$root/share/metainfo/org.sonvexa.sonvexa.metainfo.xml"
    expect_file "$root/share/doc/sonvexa/copyright"
    expect_file "$root/share/doc/sonvexa/changelog.gz"
}

cmd_install()
{
    local build=$1 prefix=$2
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >"$build/package-install.log" ||
        fail "cmake --install failed (see $build/package-install.log)"
    check_layout "$prefix" /usr/bin
    # The version comes from project() and needs neither a display nor ffmpeg.
    local want
    want=$(version)
    [ "$(env -u DISPLAY "$prefix/bin/sonvexa" --version)" = "sonvexa $want" ] ||
        fail "sonvexa --version did not print \"sonvexa $want\""
    [ "$("$prefix/bin/sonvexa-convert" --version)" = "sonvexa-convert $want" ] ||
        fail "sonvexa-convert --version did not print \"sonvexa-convert $want\""
    # A start-up option's value is a value, not a request: "-f --version" asks for a display.
    if env -u DISPLAY "$prefix/bin/sonvexa" -f --version >/dev/null 2>&1; then
        fail "sonvexa -f --version took the format value for --version"
    fi
    echo "installed into $prefix"
}

cmd_convert()
{
    local root
    root=$(cd "$1" && pwd)
    make_scratch
    local input="$SCRATCH/tone51.wav" output="$SCRATCH/out/tone51_HP.wav"
    mkdir -p "$SCRATCH/out"
    ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "sine=frequency=440:duration=2:sample_rate=48000" \
        -filter_complex "[0]asplit=6[a][b][c][d][e][f];[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1" \
        -c:a pcm_s16le "$input" || fail "ffmpeg could not make the 5.1 fixture"
    local before
    before=$(md5sum <"$input")
    # Started by name through PATH: argv[0] holds no folder, so the tools are found only if the
    # program resolves its own file through the link.
    local log="$SCRATCH/convert.log" status=0
    (cd "$SCRATCH" && env -u TEMP -u TMP HOME="$SCRATCH/home" TMPDIR="$SCRATCH/tmp" PATH="$root/bin:$PATH" \
        sonvexa-convert -o "$output" "$input") >"$log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "sonvexa-convert exited with $status: $(cat "$log")"
    grep -q -- "-> $output" "$log" || fail "sonvexa-convert did not report the result: $(cat "$log")"
    expect_file "$output"
    local facts
    facts=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels,sample_rate \
        -show_entries format=duration -of default=noprint_wrappers=1 "$output")
    grep -qx "codec_name=pcm_s16le" <<<"$facts" || fail "result is not 16-bit PCM: $facts"
    grep -qx "channels=2" <<<"$facts" || fail "result is not stereo: $facts"
    grep -qx "sample_rate=48000" <<<"$facts" || fail "result has another rate: $facts"
    local duration
    duration=$(echo "$facts" | sed -n 's/^duration=//p')
    awk -v d="$duration" 'BEGIN { exit !(d > 1.9 && d < 2.5) }' || fail "result lasts $duration s, not about 2 s"
    [ "$(md5sum <"$input")" = "$before" ] || fail "the source file was changed"
    [ -z "$(ls -A "$SCRATCH/tmp")" ] || fail "left in the temporary directory: $(ls -A "$SCRATCH/tmp")"
    echo "converted through $root/bin/sonvexa-convert"
}

# The server picks a free display number itself (-displayfd) and takes its lock atomically, so
# two test runs on one machine can never end up talking to each other's server. -noreset: the
# server would otherwise reset when xdpyinfo, its only client, leaves, and refuse the program
# that connects in that moment.
start_xvfb()
{
    local pid deadline
    Xvfb -displayfd 1 -noreset -screen 0 1280x1000x24 -nolisten tcp >"$SCRATCH/xvfb.number" 2>"$SCRATCH/xvfb.log" &
    pid=$!
    deadline=$((SECONDS + 15))
    while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
        # Only a whole line: "1" read while "10" is being written would name another server.
        DISPLAY_NUMBER=""
        if [ "$(wc -l <"$SCRATCH/xvfb.number")" -ge 1 ]; then
            DISPLAY_NUMBER=$(head -n1 "$SCRATCH/xvfb.number")
        fi
        if [ -n "$DISPLAY_NUMBER" ] && xdpyinfo -display ":$DISPLAY_NUMBER" >/dev/null 2>&1; then
            CHILDREN+=("$pid")
            return 0
        fi
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    fail "Xvfb did not start: $(cat "$SCRATCH/xvfb.log")"
}

cmd_window()
{
    local root
    root=$(cd "$1" && pwd)
    make_scratch
    start_xvfb
    export DISPLAY=":$DISPLAY_NUMBER"
    env -u TEMP -u TMP HOME="$SCRATCH/home" TMPDIR="$SCRATCH/tmp" "$root/bin/sonvexa" >"$SCRATCH/sonvexa.log" 2>&1 &
    local pid=$!
    CHILDREN=("$pid" "${CHILDREN[@]}")
    local title='^Sonvexa 3\.5 \(Multi File Selection\)$' window="" deadline=$((SECONDS + 60))
    while [ $SECONDS -lt $deadline ]; do
        window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && break
        # Without ffmpeg beside it the program ends at once; no need to wait out the deadline.
        kill -0 "$pid" 2>/dev/null || fail "sonvexa ended before showing its window: $(cat "$SCRATCH/sonvexa.log")"
        sleep 0.2
    done
    [ -n "$window" ] || fail "the main window did not appear within 60 s: $(cat "$SCRATCH/sonvexa.log")"
    kill -0 "$pid" 2>/dev/null || fail "sonvexa is not running with its window shown"
    if [ -n "${SONVEXA_SCREENSHOT_DIR:-}" ]; then
        mkdir -p "$SONVEXA_SCREENSHOT_DIR"
        import -display "$DISPLAY" -window root "$SONVEXA_SCREENSHOT_DIR/package-${2:-installed}.png" || true
    fi

    # Closed as a user closes it, the program ends by itself, with status 0 and nothing of its own
    # left in the temporary directory.
    "${SONVEXA_CLOSE_WINDOW:?the close_window helper is not named}" "$window" || fail "could not close the main window"
    deadline=$((SECONDS + 20))
    while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "sonvexa did not end within 20 s of its main window being closed"
    local status=0
    wait "$pid" || status=$?
    CHILDREN=("${CHILDREN[@]:1}")
    [ "$status" -eq 0 ] || fail "sonvexa ended with status $status: $(cat "$SCRATCH/sonvexa.log")"
    [ -z "$(ls -A "$SCRATCH/tmp")" ] || fail "left in the temporary directory: $(ls -A "$SCRATCH/tmp")"
    [ ! -s "$SCRATCH/sonvexa.log" ] || fail "sonvexa complained: $(cat "$SCRATCH/sonvexa.log")"
    echo "main window $window shown by $root/bin/sonvexa, closed again"
}

cmd_deb()
{
    local build=$1 dir=$2
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$build" && cpack -G DEB -B "$dir" >"$dir/cpack.log" 2>&1) || fail "cpack failed: $(tail -n 30 "$dir/cpack.log")"
    local arch deb
    arch=$(dpkg --print-architecture)
    deb="$dir/sonvexa_$(version)_$arch.deb"
    [ -f "$deb" ] || fail "no $(basename "$deb") in $dir: $(ls "$dir")"

    local contents
    contents=$(dpkg-deb -c "$deb")
    local path
    for path in ./usr/lib/sonvexa/sonvexa ./usr/lib/sonvexa/sonvexa-convert \
        "./usr/lib/sonvexa/ffmpeg -> ../../bin/ffmpeg" "./usr/lib/sonvexa/ffprobe -> ../../bin/ffprobe" \
        "./usr/lib/sonvexa/mplayer -> ../../bin/mplayer" \
        "./usr/bin/sonvexa -> ../lib/sonvexa/sonvexa" "./usr/bin/sonvexa-convert -> ../lib/sonvexa/sonvexa-convert" \
        ./usr/share/applications/sonvexa.desktop ./usr/share/icons/hicolor/scalable/apps/sonvexa.svg \
        ./usr/share/icons/hicolor/48x48/apps/sonvexa.png ./usr/share/icons/hicolor/256x256/apps/sonvexa.png \
        ./usr/share/man/man1/sonvexa.1.gz ./usr/share/man/man1/sonvexa-convert.1.gz \
        ./usr/share/metainfo/org.sonvexa.sonvexa.metainfo.xml ./usr/share/doc/sonvexa/copyright \
        ./usr/share/doc/sonvexa/changelog.gz; do
        grep -qF -- " $path" <<<"$contents" || fail "the package lacks $path"
    done
    if grep -q '\./usr/local/' <<<"$contents"; then
        fail "the package installs under /usr/local"
    fi

    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    local wanted
    # Computed from the programs' libraries, and the tools they run, declared.
    for wanted in libc6 libstdc++6 libgtk2.0-0 ffmpeg mplayer pulseaudio-utils; do
        tr ',' '\n' <<<"$depends" | sed 's/^ *//' | grep "^$wanted\b" >/dev/null || fail "Depends lacks $wanted: $depends"
    done
    [ "$(dpkg-deb -f "$deb" Package)" = sonvexa ] || fail "package name is not sonvexa"
    [ "$(dpkg-deb -f "$deb" Version)" = "$(version)" ] || fail "package version is not $(version)"

    dpkg-deb -x "$deb" "$dir/root"
    check_layout "$dir/root/usr" ../../bin
    # The unpacked tree stands in for /: the tools the package depends on are where they would be.
    ln -s /usr/bin/ffmpeg "$dir/root/usr/bin/ffmpeg"
    ln -s /usr/bin/mplayer "$dir/root/usr/bin/mplayer"
    file "$dir/root/usr/lib/sonvexa/sonvexa-convert" | grep "not stripped" >/dev/null &&
        fail "the packaged programs carry their symbols"
    echo "built and unpacked $(basename "$deb"), Depends: $depends"
}

cmd_desktop()
{
    local entry="$1/share/applications/sonvexa.desktop"
    expect_file "$entry"
    local out
    out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate: $out"
    grep -qx 'Categories=AudioVideo;Audio;' "$entry" || fail "Categories is not AudioVideo;Audio;"
    grep -qx 'Icon=sonvexa' "$entry" || fail "Icon is not sonvexa"
    # With a MIME list, the command takes the files it is opened with.
    grep -qx 'Exec=sonvexa %F' "$entry" || fail "Exec does not take the files (%F)"
    # Every type the open dialog accepts (apart from mlp, which has no registered type) is listed.
    local type
    for type in audio/vnd.dts audio/ac3 audio/x-wav audio/flac audio/x-ape audio/mpeg audio/x-opus+ogg \
        audio/x-ms-wma audio/ogg audio/mp4 audio/aac audio/x-wavpack audio/x-dff audio/x-dsf audio/mp2 \
        video/webm video/mp4 video/mpeg application/x-cd-image; do
        grep '^MimeType=' "$entry" | tr '=;' '\n' | grep -x "$type" >/dev/null || fail "MimeType lacks $type"
    done
    echo "desktop entry valid"
}

# The version of the newest entry of the package's changelog.
changelog_version()
{
    zcat "$1" | sed -n '1s/^sonvexa (\([^)]*\)).*/\1/p'
}

cmd_lintian()
{
    local dir=$1 deb out status=0
    deb="$dir/sonvexa_$(version)_$(dpkg --print-architecture).deb"
    expect_file "$deb"
    # lintian warns that it runs as root on stderr; only its tags are read.
    out=$(lintian --fail-on error,warning "$deb" 2>/dev/null) || status=$?
    if [ "$status" -ne 0 ] || grep -E '^[EW]: ' <<<"$out" >/dev/null; then
        fail "lintian (status $status): $out"
    fi
    # A release needs its changelog entry.
    local logged
    logged=$(changelog_version "$dir/root/usr/share/doc/sonvexa/changelog.gz")
    [ "$logged" = "$(version)" ] || fail "the changelog's newest entry is $logged, not $(version)"
    echo "lintian: no errors or warnings${out:+ (other tags: $out)}"
}

cmd_metainfo()
{
    local root=$1 file out
    file="$root/share/metainfo/org.sonvexa.sonvexa.metainfo.xml"
    expect_file "$file"
    # No network in the tests: the screenshot's address is not fetched.
    out=$(appstreamcli validate --no-net --pedantic "$file" 2>&1) || fail "appstreamcli validate: $out"
    grep -E '^[EWIP]: ' <<<"$out" >/dev/null && fail "appstreamcli validate: $out"
    grep -q '<caption>[^<][^<]*</caption>' "$file" || fail "the screenshot has no caption"
    grep -q '<description>' "$file" || fail "the metainfo has no description"
    grep -q '<launchable type="desktop-id">sonvexa.desktop</launchable>' "$file" ||
        fail "the metainfo does not name the menu entry sonvexa.desktop"
    expect_file "$root/share/applications/sonvexa.desktop"
    grep -q "<release version=\"$(version)\"" "$file" || fail "the metainfo has no release $(version)"
    echo "AppStream metainfo valid"
}

render_page()
{
    local page=$1 err
    err=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $page failed: $err"
    [ -z "$err" ] || fail "man -l $page warns: $err"
    MANWIDTH=80 man -l "$page" 2>/dev/null | col -b
}

# Long options named in a program's --help text, one a line.
help_options()
{
    "$@" --help | grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u
}

cmd_man()
{
    local root=$1 text option
    text=$(render_page "$root/share/man/man1/sonvexa-convert.1.gz")
    for option in $(help_options "$root/bin/sonvexa-convert") --list-tracks --extract --dvd --described-road; do
        grep -q -- "$option" <<<"$text" || fail "sonvexa-convert(1) does not document $option"
    done
    for section in OPTIONS FILES "EXIT STATUS" EXAMPLES; do
        grep -qx "$section" <<<"$text" || fail "sonvexa-convert(1) has no $section section"
    done
    grep -q default.hrtf <<<"$text" || fail "sonvexa-convert(1) does not mention default.hrtf"

    text=$(render_page "$root/share/man/man1/sonvexa.1.gz")
    for option in $(env -u DISPLAY "$root/bin/sonvexa" --help | grep -o -- '--[a-z0-9][a-z0-9-]*' | sort -u) -f -m -s -r; do
        grep -q -- "$option" <<<"$text" || fail "sonvexa(1) does not document $option"
    done
    for section in OPTIONS FILES "EXIT STATUS" EXAMPLES; do
        grep -qx "$section" <<<"$text" || fail "sonvexa(1) has no $section section"
    done
    grep -q default.hrtf <<<"$text" || fail "sonvexa(1) does not mention default.hrtf"
    grep -q default.sofa <<<"$text" || fail "sonvexa(1) does not mention default.sofa"
    echo "both manual pages render without warnings"
}

command=$1
shift
case "$command" in
install) cmd_install "$@" ;;
convert) cmd_convert "$@" ;;
window) cmd_window "$@" ;;
deb) cmd_deb "$@" ;;
desktop) cmd_desktop "$@" ;;
man) cmd_man "$@" ;;
lintian) cmd_lintian "$@" ;;
metainfo) cmd_metainfo "$@" ;;
*) fail "unknown command $command" ;;
esac
