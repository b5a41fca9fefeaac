#!/usr/bin/env bash
# Installs the desktop entry and icon for the user, so "Qalvex لإدارة المعامل"
# appears in the desktop's application menu and starts the built program.
# Usage: install-desktop-entry.sh [path of the qalvex binary]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build/qalvex}"
if [ ! -x "$bin" ]; then
  echo "install-desktop-entry: $bin is not built" >&2
  exit 1
fi
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"

data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data_home/applications"
icons="$data_home/icons/hicolor"
mkdir -p "$apps" "$icons/scalable/apps"

# Exec takes the path quoted as desktop entries require (\, ", ` and $ escaped
# inside the quotes, and every backslash doubled once more for the file).
exec_path="$bin"
exec_path="${exec_path//\\/\\\\\\\\}"
for c in '"' '`' '$'; do exec_path="${exec_path//"$c"/\\\\$c}"; done
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    Exec=qalvex*) printf 'Exec="%s"%s\n' "$exec_path" "${line#Exec=qalvex}" ;;
    TryExec=*) printf 'TryExec=%s\n' "${bin//\\/\\\\}" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$root/data/qalvex.desktop" >"$apps/qalvex.desktop.tmp"
mv "$apps/qalvex.desktop.tmp" "$apps/qalvex.desktop"
install -m 0644 "$root/data/qalvex.svg" "$icons/scalable/apps/qalvex.svg"

if command -v desktop-file-validate >/dev/null 2>&1; then desktop-file-validate --no-hints "$apps/qalvex.desktop"; fi
if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database -q "$apps" || true; fi
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$icons/index.theme" ]; then
  gtk-update-icon-cache -q -t "$icons" || true
fi
echo "install-desktop-entry: installed $apps/qalvex.desktop"
