#!/usr/bin/env bash
# End-to-end tests of `fwsim console` inside a real terminal: a detached 80x25 tmux session on a
# server of the test's own. Keys are typed with send-keys the way a person types them; what the
# terminal shows is read with capture-pane (with -e where colours matter).
#   console_tmux_test.sh FWSIM TEST
# TEST: shell, frame-pc-ansi, frame-vt100, frame-vt100+, frame-vt-utf8, setup-reset, leave
set -uo pipefail
FWSIM=$1
TEST=$2
DIR=$(mktemp -d "${TMPDIR:-/tmp}/fwsim-tmux-XXXXXX")
SOCK="fwsim-$TEST-$$"
# The terminal is a UTF-8 one whatever locale the test runs under (a bare CI environment has
# none), so box drawing and typed non-ASCII characters reach the pane and come back intact.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
T() { tmux -u -L "$SOCK" "$@"; }
cleanup() { T kill-server 2>/dev/null; rm -rf "$DIR"; }
trap cleanup EXIT

fail() {
  echo "FAIL ($TEST): $*" >&2
  echo "--- screen ---" >&2
  T capture-pane -t c -p >&2 2>/dev/null
  exit 1
}

# The console in a pane; the shell around it records the terminal settings before and after.
start() {
  local args="$*"
  T -f /dev/null new-session -d -x 80 -y 25 -s c \
    "cd '$DIR' && stty -g > stty.before; LANG=C.UTF-8 '$FWSIM' console $args; echo \"EXITED \$?\"; stty -g > stty.after; exec sleep 600"
  T set-option -t c status off >/dev/null
}

# A new session in place of the first (the server gone before the new one starts).
restart() {
  T kill-server
  while T has-session 2>/dev/null; do sleep 0.1; done
  sleep 0.3
  start "$@"
}
screen() { T capture-pane -t c -p; }
# Waits until the screen shows the text (fixed string); fails after 30 s.
wait_for() {
  local text=$1
  for _ in $(seq 300); do
    screen | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  fail "the screen never showed '$text'"
}
keys() { T send-keys -t c "$@"; }
# One screen row (1-based), as shown.
row() { screen | sed -n "${1}p"; }

case "$TEST" in
  shell)
    start --terminal vt-utf8
    wait_for "Shell>"
    keys "dh" Enter
    wait_for "(SerialTerminal): LOADED_IMAGE DRIVER_BINDING COMPONENT_NAME"
    keys "dh 1" Enter
    wait_for "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL"
    # Line editing: "hxelp", three to the left, Backspace: "help".
    keys "hxelp" Left Left Left BSpace Enter
    wait_for "Commands (help <command> for one):"
    # History: three back from "cls" is "dh 1".
    keys "cls" Enter
    keys Up Up Up Enter
    wait_for "Handle 1"
    # A UTF-8 character typed and shown back.
    keys -l "dmpstore caf"$'\xc3\xa9'
    keys Enter
    wait_for "dmpstore: no variable named café"
    keys "exit" Enter
    wait_for "EXITED 0"
    ;;
  frame-*)
    kind=${TEST#frame-}
    start --terminal "$kind"
    wait_for "Shell>"
    keys "setup" Enter
    wait_for "Platform Setup"
    top=$(row 3)
    case "$kind" in
      vt100|vt100+) corners='/\\' ;;   # this kind has no box drawing: ASCII stand-ins
      *) corners='┌┐' ;;
    esac
    [[ ${top:0:1} == "${corners:0:1}" && ${top: -1} == "${corners:1:1}" ]] || fail "row 3 is not the frame's top: $top"
    [[ $(row 4) == *"Language"*"<English>"* ]] || fail "no Language question"
    # Colours: the title bar and the selected question are on blue (background 4).
    T capture-pane -t c -p -e | sed -n 1p | grep -q '4[4]m\|;44\|\[44' || fail "the title bar is not on blue"
    T capture-pane -t c -p -e | sed -n 4p | grep -q '4[4]m\|;44\|\[44' || fail "the selected question is not on blue"
    keys Escape
    wait_for "setup: nothing changed"
    keys "exit" Enter
    wait_for "EXITED 0"
    ;;
  setup-reset)
    start --terminal vt-utf8 --variables v.json
    wait_for "Shell>"
    keys "setup" Enter
    wait_for "Platform Setup"
    keys Right
    wait_for "HD Audio"
    keys Down Enter
    wait_for "Changed, not saved."
    screen | grep -q "HD Audio  *\[ \]" || fail "HD Audio did not change"
    keys F10
    wait_for "setup: saved"
    keys "reset" Enter
    wait_for "resetting (cold)"
    keys "setup" Enter
    wait_for "Platform Setup"
    keys Right
    wait_for "HD Audio"
    screen | grep -q "HD Audio  *\[ \]" || fail "HD Audio is back on after reset"
    keys Escape
    wait_for "setup: nothing changed"
    keys "exit" Enter
    wait_for "EXITED 0"
    grep -q '"03 00 01 03 01 00' "$DIR/v.json" || fail "the variables file does not hold the changed Setup"
    # The next run starts with it.
    restart --terminal vt-utf8 --variables v.json
    wait_for "Shell>"
    keys "dmpstore Setup" Enter
    wait_for "0000: 03 00 01 03 01 00"
    keys "exit" Enter
    wait_for "EXITED 0"
    ;;
  leave)
    # Ctrl-] then q leaves; the terminal's settings are what they were.
    start
    wait_for "Shell>"
    tty=$(T display-message -p -t c '#{pane_tty}')
    stty -F "$tty" -a | grep -q -- "-icanon" || fail "the terminal is not in raw mode while the console runs"
    keys C-] q
    wait_for "EXITED 0"
    sleep 0.3
    cmp -s "$DIR/stty.before" "$DIR/stty.after" || fail "the terminal settings changed: $(cat "$DIR/stty.before") / $(cat "$DIR/stty.after")"
    # Ended by a signal: settings restored too.
    rm -f "$DIR/stty.after"
    restart
    wait_for "Shell>"
    # The console is the one child of the pane's shell.
    kill -TERM "$(pgrep -P "$(T list-panes -t c -F '#{pane_pid}')")"
    wait_for "EXITED 143"
    sleep 0.3
    cmp -s "$DIR/stty.before" "$DIR/stty.after" || fail "the terminal settings changed after SIGTERM"
    ;;
  *)
    echo "unknown test $TEST" >&2
    exit 2
    ;;
esac
echo "PASS ($TEST)"
