#!/usr/bin/env bash
# Runs a command in a fresh X server with its own home, XDG folders and
# temporary folder, and a stand-in PDF viewer registered as the default
# application for PDF files (it records the files it is asked to open).
# QALVEX_TEST_ROOT, when set, reuses that folder (tests spanning two runs).
set -euo pipefail

root="${QALVEX_TEST_ROOT:-}"
if [ -z "$root" ]; then
  root="$(mktemp -d /tmp/qalvex-desktop-test.XXXXXX)"
  trap 'rm -rf "$root"' EXIT
fi
mkdir -p "$root/home" "$root/data/applications" "$root/config" "$root/cache" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"

cat > "$root/viewer.sh" <<VIEWER
#!/bin/sh
printf '%s\n' "\$1" >> "$root/viewer.log"
VIEWER
chmod +x "$root/viewer.sh"
cat > "$root/data/applications/qalvex-test-viewer.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Qalvex test viewer
Exec=$root/viewer.sh %f
MimeType=application/pdf;
NoDisplay=true
DESKTOP
# QALVEX_TEST_NO_VIEWER: leave PDF files without a default application.
if [ -z "${QALVEX_TEST_NO_VIEWER:-}" ]; then
  cat > "$root/config/mimeapps.list" <<MIME
[Default Applications]
application/pdf=qalvex-test-viewer.desktop
MIME
else
  rm -f "$root/data/applications/qalvex-test-viewer.desktop" "$root/config/mimeapps.list"
  # Only this folder is searched for applications, so no installed viewer answers.
  export XDG_DATA_DIRS="$root/data"
fi

export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp" GSETTINGS_BACKEND=memory
export QALVEX_TEST_VIEWER_LOG="$root/viewer.log" QALVEX_TEST_ROOT_DIR="$root"
export NO_AT_BRIDGE=1 LC_ALL="${LC_ALL:-C.UTF-8}"
# QALVEX_TEST_LOCALE (e.g. ar_EG.UTF-8): run under that locale, compiled here
# from the system's locale sources.
if [ -n "${QALVEX_TEST_LOCALE:-}" ]; then
  mkdir -p "$root/locale"
  if [ ! -d "$root/locale/$QALVEX_TEST_LOCALE" ]; then
    localedef -i "${QALVEX_TEST_LOCALE%%.*}" -f UTF-8 "$root/locale/$QALVEX_TEST_LOCALE"
  fi
  export LOCPATH="$root/locale" LC_ALL="$QALVEX_TEST_LOCALE" LANG="$QALVEX_TEST_LOCALE" LANGUAGE=""
fi
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
status=0
xvfb-run -a -s "-screen 0 1600x1000x24" "$@" || status=$?
exit "$status"
