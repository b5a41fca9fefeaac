#!/usr/bin/env bash
# The set-up installs a valid desktop entry with the Arabic name, the icon, and a
# command that starts the built program.
set -euo pipefail
source_dir="$1"
bin="$2"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_DATA_HOME="$root/data"
bash "$source_dir/scripts/install-desktop-entry.sh" "$bin"
entry="$XDG_DATA_HOME/applications/qalvex.desktop"
desktop-file-validate --no-hints "$entry"
grep -qx 'Name=Qalvex لإدارة المعامل' "$entry"
grep -qx "Exec=\"$bin\"" "$entry"
# The demo laboratory, from the entry's menu, in its own folder.
grep -qx 'Name\[ar\]=مختبر تجريبي' "$entry"
grep -qx "Exec=\"$bin\" --demo" "$entry"
grep -qx 'Icon=qalvex' "$entry"
test -s "$XDG_DATA_HOME/icons/hicolor/scalable/apps/qalvex.svg"
echo "ok: $entry"
