#!/usr/bin/env bash
# Prints a report on a real CUPS queue: starts a CUPS server of its own (temporary configuration,
# listening on a socket in a temporary folder) with one queue on Debian's PDF printer driver,
# whose files land in that folder, and runs the window test that prints on it.
#   tests/gui/cups_print_test.sh BUILD_DIR
# Exit 77 (skipped) where that is impossible: not root (the PDF backend must run as root), or
# cups / printer-driver-cups-pdf not installed (scripts/install-deps.sh installs them).
set -euo pipefail
BUILD=$(cd "$1" && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root: the PDF printer backend only runs for a root CUPS server"
for tool in /usr/sbin/cupsd /usr/sbin/lpadmin /usr/lib/cups/backend/cups-pdf gs pdftotext; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (scripts/install-deps.sh installs it)"
done
PPD=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
[ -f "$PPD" ] || skip "$PPD is missing"

RUN=$(mktemp -d /tmp/tikora-cups-XXXXXX)
QUEUE="tikora-test-$$"
# The PDF backend reads its settings from /etc/cups only: a file for this queue alone.
QUEUE_CONF="/etc/cups/cups-pdf-$QUEUE.conf"
CUPSD_PID=""
cleanup() {
  [ -n "$CUPSD_PID" ] && kill "$CUPSD_PID" 2>/dev/null && wait "$CUPSD_PID" 2>/dev/null || true
  rm -f "$QUEUE_CONF"
  if [ -n "${TIKORA_CUPS_KEEP:-}" ]; then echo "kept $RUN"; else rm -rf "$RUN"; fi
}
trap cleanup EXIT
chmod 755 "$RUN"
mkdir -p "$RUN"/{spool,cache,state,log,tmp,out}
chmod 1777 "$RUN/tmp" "$RUN/out"
SOCKET="$RUN/cups.sock"
cat > "$RUN/cupsd.conf" <<CONF
Listen $SOCKET
LogLevel ${TIKORA_CUPS_LOG_LEVEL:-warn}
WebInterface No
Browsing Off
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat > "$RUN/cups-files.conf" <<CONF
ServerRoot $RUN
RequestRoot $RUN/spool
TempDir $RUN/tmp
CacheDir $RUN/cache
StateDir $RUN/state
AccessLog $RUN/log/access_log
ErrorLog $RUN/log/error_log
PageLog $RUN/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
FileDevice No
CONF
cat > "$QUEUE_CONF" <<CONF
Out $RUN/out
AnonDirName $RUN/out
Label 0
Log $RUN/log
CONF
/usr/sbin/cupsd -f -c "$RUN/cupsd.conf" -s "$RUN/cups-files.conf" &
CUPSD_PID=$!
for _ in $(seq 100); do [ -S "$SOCKET" ] && break; sleep 0.1; done
[ -S "$SOCKET" ] || { cat "$RUN/log/error_log" 2>/dev/null; echo "cupsd did not start"; exit 1; }
export CUPS_SERVER="$SOCKET"
lpadmin -p "$QUEUE" -E -v "cups-pdf:/$QUEUE" -P "$PPD"
lpadmin -d "$QUEUE"

status=0
TIKORA_CUPS_PRINTER="$QUEUE" TIKORA_CUPS_OUTPUT="$RUN/out" QT_QPA_PLATFORM=offscreen \
  "$BUILD/tests/gui/tikora_gui_tests" --gtest_filter='CupsPrintTest.*' || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- CUPS jobs"; lpstat -W all -l 2>&1 || true
  echo "--- CUPS error log"; tail -n 80 "$RUN/log/error_log" 2>/dev/null || true
fi
exit "$status"
