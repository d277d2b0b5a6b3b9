#!/usr/bin/env bash
# A close that the window manager asks for ends the program whatever is up at that moment, on
# a loaded machine: the window under Xvfb with openbox, three busy loops beside it, each way of
# meeting the window tried PV_CLOSE_TRIES times (3 unless said). The close is openbox's own
# (wmctrl asks it, it sends WM_DELETE_WINDOW), sent at once after the last key.
# Usage: close_under_load_test.sh PROGRAM
set -euo pipefail
program=$(realpath "$1")
tries=${PV_CLOSE_TRIES:-3}
# Time the program has to end after the close; a quiet machine takes well under a second.
allowed_s=10

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(cat "$work/display") QT_QPA_PLATFORM=xcb
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
wmctrl -m >/dev/null 2>&1 || fail "openbox did not start"

# The verification page, on loopback.
mkdir "$work/site"
echo "a page with the feature in it" >"$work/site/index.html"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/site.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "port" "$work/site.log" && break; sleep 0.1; done
page_port=$(grep -o 'port [0-9]*' "$work/site.log" | head -1 | cut -d' ' -f2)
[ -n "$page_port" ] || fail "the page did not start"
printf '127.0.0.1:%s\r\n127.0.0.1:9\r\n' "$page_port" >"$work/list.txt"
echo "kept" >"$work/taken.txt"

for _ in 1 2 3; do
    python3 -c 'while True: pass' &
    pids+=($!)
done

# The window keeps what its user typed; a first start here finds the loopback page typed.
config_line() {
    python3 -c 'import sys
key = "".join(c if ord(c) < 128 else "%%U%04X" % ord(c) for c in sys.argv[1])
print(key + "=" + sys.argv[2])' "$1" "$2"
}
make_config() {
    rm -rf "$work/config"
    mkdir -p "$work/config/proxy-verifier"
    {
        echo "[settings]"
        config_line "编辑框_验证网址" "http://127.0.0.1:$page_port/"
        config_line "编辑框_验证字符串" "feature"
    } >"$work/config/proxy-verifier/window.conf"
}

window=
app=
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
# The one visible window whose title matches, once there are `count` of them.
wait_for() {
    local pattern=$1 count=${2:-1} found
    for _ in $(seq 300); do
        found=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null || true)
        if [ "$(grep -c . <<<"$found")" -ge "$count" ]; then
            tail -1 <<<"$found"
            return
        fi
        kill -0 "$app" 2>/dev/null || fail "the program ended before '$pattern' showed"
        sleep 0.1
    done
    fail "'$pattern' did not show"
}
type_into() {
    xdotool windowfocus --sync "$1"
    xdotool type --delay 1 "$2"
    xdotool key Return
}
box() { wait_for '^(信息：|Information)$'; }

target_test() {
    click 395 69 # 按钮_测试
    xdotool windowfocus --sync "$(box)" key Return
}
target_test_box_up() {
    click 395 69
    box >/dev/null
}
open_dialog() {
    click 185 428 # 按钮_导入
    wait_for '^Open$' >/dev/null
}
import_list() {
    click 185 428
    type_into "$(wait_for '^Open$')" "$work/list.txt"
    for _ in $(seq 100); do [ -z "$(xdotool search --onlyvisible --name '^Open$')" ] && break; sleep 0.1; done
}
save_dialog() {
    import_list
    click 260 428 # 按钮_导出
    xdotool windowfocus --sync "$(box)" key Return
    wait_for '^Save As$' >/dev/null
}
replace_question() {
    save_dialog
    type_into "$(wait_for '^Save As$')" "$work/taken.txt"
    wait_for '^Save As$' 2 >/dev/null # the question bears the dialog's title
}

start_program() {
    make_config
    (cd "$work" && XDG_CONFIG_HOME=$work/config exec "$program" >"$work/program.log" 2>&1) &
    app=$!
    pids+=("$app")
    window=$(timeout 60 xdotool search --sync --onlyvisible --classname proxy-verifier | head -1 ||
        true)
    [ -n "$window" ] || fail "the window did not show"
}

# The window saves what its boxes hold as it closes: before any test click, it must hold the
# page on loopback, never the public page it offers by default.
start_program
wmctrl -i -c "$window"
wait "$app" || fail "the program ended with $?"
url_key=$(config_line "编辑框_验证网址" "" | tr -d =)
grep -qx "$url_key=http://127.0.0.1:$page_port/" "$work/config/proxy-verifier/window.conf" ||
    fail "the window did not take the loopback page: $(cat "$work/config/proxy-verifier/window.conf")"

slowest=()
for scenario in target_test target_test_box_up open_dialog save_dialog replace_question; do
    worst=0
    for try in $(seq "$tries"); do
        before=$(grep -c "GET /" "$work/site.log" || true)
        start_program
        "$scenario"
        start=$(date +%s%N)
        wmctrl -i -c "$window"
        for _ in $(seq $((allowed_s * 20))); do
            kill -0 "$app" 2>/dev/null || break
            sleep 0.05
        done
        if kill -0 "$app" 2>/dev/null; then
            shown=$(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '|')
            fail "$scenario, try $try: still running ${allowed_s} s after the close; shown: $shown"
        fi
        wait "$app" || fail "$scenario, try $try: the program ended with $?: $(cat "$work/program.log")"
        took=$((($(date +%s%N) - start) / 1000000))
        [ "$took" -gt "$worst" ] && worst=$took
        if [[ $scenario == target_test* ]] &&
            [ "$(grep -c "GET /" "$work/site.log" || true)" -le "$before" ]; then
            fail "$scenario, try $try: the target test never reached the page"
        fi
    done
    slowest+=("$scenario: $tries closes, slowest ${worst} ms")
done
[ "$(cat "$work/taken.txt")" = "kept" ] || fail "the file asked about was replaced"
printf '%s\n' "${slowest[@]}"
