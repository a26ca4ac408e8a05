#!/usr/bin/env bash
# The real tikoradmin on a real X server (Xvfb), driven by the keyboard with xdotool as a person
# would: missing data files give the message and no window; on a demo installation the main
# window opens, F1 opens the help, the options dialog opens from the menu by its accelerators and
# closes with Esc, Ctrl+R opens the reports window, Ctrl+V there the preview of a time sheet,
# Custom Reports > Edit Report the designer on a shipped report (closed with its unsaved-changes
# question answered No), Esc closes each, File > Exit ends the program with status 0 while the
# help window is open. Without a display and without a command it says so in one line.
# Screenshots of the X screen go to OUTPUT_DIR.
#
#   tests/gui/desktop_smoke_test.sh BUILD_DIR [OUTPUT_DIR]
set -euo pipefail
build=$1
output=${2:-$build/gui-output/xvfb}
for tool in Xvfb xdotool xwd; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
source=$(cd "$(dirname "$0")/../.." && pwd)
convert=/usr/bin/convert  # ImageMagick's, for the screenshots
# In the sanitizer build the program runs on the X11 platform, which loads the desktop bus library.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan-system-libraries.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

work=$(mktemp -d "${TMPDIR:-/tmp}/tikora-desktop.XXXXXX")
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config
program=$work/program
cmake --install "$build" --prefix "$program" >/dev/null
rm -rf "$output"
mkdir -p "$output"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Without a display and without a command: one line, status 1, no abort.
if message=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program/tikoradmin" 2>&1); then
  fail "started without a display"
elif [[ $message != *"no display"*"--help"* ]] || [ "$(printf '%s\n' "$message" | wc -l)" -ne 1 ]; then
  fail "no-display message: $message"
fi

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
# Waits until the server has named its display and answers on it: on a loaded machine that takes
# seconds, so the limit is generous (60 s) and a quick start costs nothing.
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb named no display: $(cat "$work/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
for _ in $(seq 600); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "Xvfb does not answer on $DISPLAY" >&2; exit 1; }

shot() { xwd -root -silent | "$convert" xwd:- "$output/$1.png"; }
# The id of the visible window named exactly $1, waiting up to 60 s; empty when none appeared.
window() {
  local id
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
}
# Waits up to 30 s until no visible window's name matches the pattern $1; false when one still
# does.
gone() {
  for _ in $(seq 300); do
    [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null || true)" ] && return 0
    sleep 0.1
  done
  return 1
}
keys() {  # window, keys...
  local id=$1; shift
  xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id"
  sleep 0.3
  xdotool key --delay 150 "$@"
}
wait_exit() {  # sets status: the program's exit status, or 124 when it did not end within 120 s
  status=124
  for _ in $(seq 1200); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      status=0
      wait "$app_pid" || status=$?
      app_pid=
      return
    fi
    sleep 0.1
  done
}

# 1. No data files: the message, then the end, with no main window.
mkdir -p "$work/empty"
cp "$program/tikoradmin" "$work/empty/"
"$work/empty/tikoradmin" >"$work/missing.log" 2>&1 &
app_pid=$!
id=$(window Error)
if [ -z "$id" ]; then
  fail "no message about the missing data files"
else
  shot missing-data-files
  [ -n "$(xdotool search --onlyvisible --name '^Tikora Web Administrator$' 2>/dev/null || true)" ] &&
    fail "a main window opened without data files"
  keys "$id" Return
fi
wait_exit
[ "$status" = 1 ] || fail "missing data files: exit status $status, expected 1"

# 2. A demo installation.
"$program/tikoradmin" create-data --demo --program-folder "$program" >/dev/null 2>&1
"$program/tikoradmin" --program-folder "$program" >"$work/admin.log" 2>&1 &
app_pid=$!
main=$(window "Tikora Web Administrator")
if [ -z "$main" ]; then
  fail "the main window did not appear: $(cat "$work/admin.log")"
else
  sleep 0.5
  shot main-window
  keys "$main" F1
  help=$(window "Tikora Help")
  if [ -z "$help" ]; then fail "F1 opened no help"; else
    sleep 0.5
    shot help
    keys "$help" Escape
  fi
  keys "$main" alt+v o
  options=$(window "Tikora Configuration")
  if [ -z "$options" ]; then fail "View > Options opened nothing"; else
    sleep 0.5
    shot options
    keys "$options" Escape
    gone "^Tikora Configuration$" || fail "Esc did not close the options dialog"
  fi
  keys "$main" ctrl+r
  reports=$(window "Time Reporting")
  if [ -z "$reports" ]; then fail "Ctrl+R opened no reports window"; else
    sleep 0.5
    shot reports-window
    # Ctrl+V previews the entry selected (the first time sheet): a window titled by the report.
    keys "$reports" ctrl+v
    preview=
    for _ in $(seq 200); do
      preview=$(xdotool search --onlyvisible --name '^Hours for period' 2>/dev/null | head -n 1 || true)
      [ -n "$preview" ] && break
      sleep 0.1
    done
    if [ -z "$preview" ]; then fail "Ctrl+V opened no preview"; else
      sleep 0.5
      shot preview
      keys "$preview" Escape
      gone "^Hours for period" || fail "Esc did not close the preview"
    fi
    # Custom Reports > Edit Report: the file dialog starts in the reports folder; the designer
    # opens on the file typed. Select All and Del change it, so Close asks; No leaves the file.
    keys "$reports" alt+r d
    chooser=$(window "Edit Report")
    if [ -z "$chooser" ]; then fail "Custom Reports > Edit Report opened no file dialog"; else
      sleep 0.5
      xdotool type --delay 50 rPerWeek.frf
      keys "$chooser" Return
      designer=$(window "Report Designer - rPerWeek.frf")
      if [ -z "$designer" ]; then fail "the designer did not open on rPerWeek.frf"; else
        sleep 1
        shot designer
        keys "$designer" ctrl+a Delete
        window "Report Designer - rPerWeek.frf \*" >/dev/null
        keys "$designer" ctrl+w
        question=$(window "Report Designer")
        if [ -z "$question" ]; then fail "closing the changed report asked nothing"; else
          # Xvfb has no window manager: Qt leaves a message box that has a parent unpainted
          # there, so this picture shows where the question is, not its text.
          sleep 1.5
          shot designer-question
          keys "$question" alt+n
        fi
        gone "^Report Designer" || fail "the designer stayed open after No"
        cmp -s "$program/TIKReports/rPerWeek.frf" "$source/install/TIKReports/rPerWeek.frf" ||
          fail "No changed rPerWeek.frf"
      fi
    fi
    keys "$reports" Escape
    gone "^Time Reporting$" || fail "Esc did not close the reports window"
  fi
  keys "$main" alt+v m
  manager=$(window "Data Manager")
  if [ -z "$manager" ]; then fail "View > Data Manager opened nothing"; else
    sleep 0.5
    shot data-manager
    keys "$manager" alt+f c
    gone "^Data Manager$" || fail "File > Close did not close the data manager"
  fi
  # File > Exit with the help window open still ends the program (and closes the help).
  keys "$main" F1
  [ -n "$(window "Tikora Help")" ] || fail "F1 opened no help before File > Exit"
  keys "$main" alt+f x
fi
wait_exit
[ "$status" = 0 ] || fail "File > Exit: exit status $status, expected 0 ($(cat "$work/admin.log"))"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s); screenshots in $output" >&2
  exit 1
fi
echo "desktop smoke test passed; screenshots in $output"
