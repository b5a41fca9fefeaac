#!/usr/bin/env bash
# The Debian package from end to end, on this machine, as root: builds it with
# scripts/build-deb.sh, checks it with lintian (no errors), lists its files,
# installs it with apt-get, runs the installed server the way its systemd unit
# does (same command, same user, same data folder) on a free port of
# 127.0.0.1, signs in and issues stock through it over HTTP, then removes and
# purges the package and checks that the data folder and its database stay.
# On that server it also checks the ledger, downloads a backup, keeps a copy
# and restores it, and checks the modes of the data folder's files. Where
# systemd runs, the service itself is enabled and used (sign-in, receipts,
# backup, restore, the ledger check under its hardening), its exposure score
# checked, and after "apt-get remove" and a reinstall it must be running again.
#
# It changes the machine (a package, a system user, /var/lib/qalvex), so it is
# not part of ctest's run: CI runs it, as root, from .ci/run.
#   sudo bash tests/package/package_test.sh [build folder, default build-deb]
#
# A /var/lib/qalvex that this test did not make is never touched: the test
# stops instead. What it made itself (marked by a file in the folder) it
# removes at the end, with the system user.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-deb}"
data=/var/lib/qalvex
marker="$data/.made-by-package-test"
unit=/lib/systemd/system/qalvex-server.service
dropin=/etc/systemd/system/qalvex-server.service.d/package-test.conf
systemd_running() { [ -d /run/systemd/system ]; }
export DEBIAN_FRONTEND=noninteractive

if [ "$(id -u)" -ne 0 ]; then
  echo "package test: needs root (apt-get install and remove); run it with sudo" >&2
  exit 77
fi

passed=0
failed=0
check() { # check DESCRIPTION COMMAND...: runs the command, counts and prints the outcome
  local what="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok - $what"
  else
    failed=$((failed + 1))
    echo "not ok - $what"
  fi
}
section() { printf '\n=== %s\n' "$*"; }
# apt-get with dpkg's "(Reading database ... 5%" counter left out of the log.
apt_get() { apt-get "$@" 2>&1 | grep -v '^(Reading database'; return "${PIPESTATUS[0]}"; }
installed() { dpkg-query -W -f='${Status}' qalvex 2>/dev/null | grep -q '^install ok installed$'; }
known() { dpkg-query -W -f='${Status}' qalvex >/dev/null 2>&1 && ! dpkg-query -W -f='${Status}' qalvex | grep -q 'not-installed'; }

made_user=0
cleanup() {
  if [ -f "$dropin" ]; then
    systemctl disable --now qalvex-server.service >/dev/null 2>&1 || true
    rm -f "$dropin"
    rmdir "$(dirname "$dropin")" 2>/dev/null || true
    systemctl daemon-reload >/dev/null 2>&1 || true
  fi
  if known; then apt-get purge -y -qq qalvex >/dev/null 2>&1 || dpkg --purge qalvex >/dev/null 2>&1 || true; fi
  if [ -f "$marker" ]; then rm -rf "$data"; fi
  if [ "$made_user" = 1 ] && getent passwd qalvex >/dev/null; then
    deluser --system --quiet qalvex >/dev/null 2>&1 || userdel qalvex || true
    if getent group qalvex >/dev/null; then delgroup --system --quiet qalvex >/dev/null 2>&1 || groupdel qalvex || true; fi
  fi
}

if [ -f "$marker" ]; then
  # Left by an earlier run of this test that was cut short: the package,
  # the folder and perhaps the user go.
  if grep -qx user "$marker"; then made_user=1; fi
  cleanup
  made_user=0
fi
if known; then
  echo "package test: the qalvex package is installed on this machine; remove it first (apt-get remove qalvex)" >&2
  exit 1
fi
if [ -e "$data" ]; then
  echo "package test: $data exists and was not made by this test; it may hold a laboratory's data, so the test stops" >&2
  exit 1
fi
if ! getent passwd qalvex >/dev/null; then made_user=1; fi
trap cleanup EXIT

section "build"
deb="$(bash "$root/scripts/build-deb.sh" "$build" | tail -n 1)"
if [ ! -f "$deb" ]; then
  echo "package test: the package was not built" >&2
  exit 1
fi
echo "package: $deb"

section "lintian $(lintian --version | sed 's/^Lintian v//')"
lintian --fail-on error --display-info --pedantic --show-overrides "$deb" >"$build/lintian.txt" 2>&1
lintian_status=$?
grep -v '^running with root privileges is not recommended!$' "$build/lintian.txt"
check "lintian reports no error" test "$lintian_status" -eq 0

section "dpkg -I (control)"
dpkg-deb --info "$deb"
depends="$(dpkg-deb --field "$deb" Depends)"
depends_on_libraries() {
  local lib
  for lib in libsqlite3-0 libssl3 libbrotli1 libwebkit2gtk-4.1-0 libgtk-3-0 adduser; do
    [[ "$depends" == *"$lib"* ]] || { echo "Depends lacks $lib"; return 1; }
  done
}
check "Depends names the linked libraries (SQLite, libcrypto, Brotli, GTK, WebKitGTK) and adduser" depends_on_libraries

section "dpkg -c (files)"
dpkg-deb --contents "$deb"
files="$(dpkg-deb --contents "$deb" | awk '{print $6}')"
holds_everything() {
  local f
  for f in usr/bin/qalvex usr/bin/qalvex-server usr/share/applications/qalvex.desktop \
           usr/share/icons/hicolor/scalable/apps/qalvex.svg usr/share/man/man1/qalvex.1.gz \
           usr/share/man/man1/qalvex-server.1.gz lib/systemd/system/qalvex-server.service \
           usr/share/doc/qalvex/copyright usr/share/doc/qalvex/changelog.Debian.gz; do
    grep -qx "\./$f" <<<"$files" || { echo "missing: /$f"; return 1; }
  done
}
ships_no_data() { ! grep -q '^\./var/' <<<"$files"; }
check "the package holds both programs, desktop entry, icon, manual pages, unit, copyright and changelog" holds_everything
check "nothing under /var is shipped: the data folder is made by postinst, never packaged" ships_no_data

section "apt-get install"
apt_get install -y -q --no-install-recommends "$deb"
check "apt-get installed the package" installed
if ! installed; then
  echo "package: $passed passed, $failed failed"
  exit 1
fi
# The folder did not exist before the install: postinst made it. The marker
# also says whether the system user is the test's to remove.
if [ -d "$data" ]; then
  if [ "$made_user" = 1 ]; then echo user >"$marker"; else : >"$marker"; fi
fi

section "installed"
ls -l /usr/bin/qalvex /usr/bin/qalvex-server
getent passwd qalvex
ls -ld "$data"
system_user() {
  local uid home shell
  IFS=: read -r _ _ uid _ _ home shell < <(getent passwd qalvex) || return 1
  echo "qalvex: uid $uid, home $home, shell $shell"
  [ "$uid" -lt 1000 ] && [ "$home" = "$data" ] && [[ "$shell" == */nologin || "$shell" == */false ]]
}
check "qalvex-server --help answers" /usr/bin/qalvex-server --help
check "system user qalvex: system uid, home $data, no login shell" system_user
check "$data belongs to qalvex, mode 0700" test "$(stat -c '%U:%G %a' "$data" 2>&1)" = "qalvex:qalvex 700"
state="$(systemctl is-enabled qalvex-server.service 2>&1)"
echo "systemctl is-enabled qalvex-server.service: $state"
check "the service is installed disabled" test "$state" = disabled
check "systemd-analyze verify accepts the unit (its program and manual page installed)" systemd-analyze verify "$unit"
check "the desktop entry is valid" desktop-file-validate /usr/share/applications/qalvex.desktop
check "man finds both manual pages" man -w qalvex qalvex-server

section "the installed server, run as its unit runs it"
user="$(sed -n 's/^User=//p' "$unit")"
read -r -a exec_start <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
echo "unit: User=$user ExecStart=${exec_start[*]}"
check "the installed server answers on 127.0.0.1: interface, sign-in, receipts and an issue" \
  node "$root/tests/package/installed_server.mjs" runuser -u "$user" -- "${exec_start[@]}" --host 127.0.0.1 --port 0
ls -l "$data"

# What the server wrote: the file is the service user's, sound, and holds the
# 5 units issued above.
db="$data/vorkel.db"
database_kept() {
  [ -s "$db" ] || { echo "$db is missing"; return 1; }
  local owner answer
  owner="$(stat -c %U "$db")"
  answer="$(sqlite3 "$db" "PRAGMA integrity_check; SELECT -sum(quantity) FROM movements WHERE type = 'out' AND reference = 'package-test';" 2>&1)"
  echo "$db: owner $owner, integrity and units issued: $(tr '\n' ' ' <<<"$answer")"
  [ "$owner" = qalvex ] && [ "$answer" = $'ok\n5.0' ]
}
check "the database in $data belongs to qalvex and holds the issue" database_kept

section "a backup restored through the server; the files' modes"
check "the ledger check, the backup download, a kept copy restored through the server" \
  node "$root/tests/package/installed_server.mjs" --restore runuser -u "$user" -- "${exec_start[@]}" --host 127.0.0.1 --port 0
ls -la "$data" "$data/backups"
modes_private() {
  local bad
  bad="$(find "$data" ! -name "$(basename "$marker")" \( \( -type d -a ! -perm 700 \) -o \( -type f -a -perm /077 \) -o ! -user qalvex \) -printf '%m %u %p\n')"
  [ -z "$bad" ] || { echo "open to others: $bad"; return 1; }
  [ "$(stat -c '%a %U' "$db")" = "600 qalvex" ] || { echo "$db: $(stat -c '%a %U' "$db")"; return 1; }
  ls "$data"/backups/qalvex-*-before-restore.db >/dev/null || return 1
}
check "the data folder and backups 0700, the database and every copy 0600, all the service user's" modes_private

service_port=""
if systemd_running; then
  section "the service under systemd"
  service_port="$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();})')"
  mkdir -p "$(dirname "$dropin")"
  printf '[Service]\nExecStart=\nExecStart=%s --host 127.0.0.1 --port %s\n' "${exec_start[*]}" "$service_port" >"$dropin"
  systemctl daemon-reload
  systemctl enable --now qalvex-server.service
  answers() { for _ in $(seq 1 150); do curl -fsS -o /dev/null "http://127.0.0.1:$service_port/" && return 0; sleep 0.2; done; return 1; }
  check "the enabled service answers on 127.0.0.1:$service_port" answers
  check "sign-in, receipts, backup, restore and the ledger check through the hardened service" \
    node "$root/tests/package/installed_server.mjs" --restore --attach "$service_port"
  systemd-analyze security qalvex-server.service | tail -n 1
  score="$(systemd-analyze security qalvex-server.service | sed -n 's/.*exposure level for qalvex-server.service: \([0-9.]*\).*/\1/p')"
  check "systemd-analyze security: exposure $score, at most 2.0" awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 2.0) }'
else
  echo "skip - the service under systemd (systemd is not running here); enabled offline for the reinstall below"
  systemctl enable qalvex-server.service
fi

section "apt-get remove"
apt_get remove -y -q qalvex
check "the programs are gone" test ! -e /usr/bin/qalvex-server -a ! -e /usr/bin/qalvex
if [ -n "$service_port" ]; then
  check "the service stopped with the remove" bash -c '! systemctl is-active --quiet qalvex-server.service'
fi
check "after remove, $data stays, the service user's" test "$(stat -c '%U %a' "$data" 2>&1)" = "qalvex 700"
check "after remove, the database stays whole" database_kept

section "apt-get install after remove: the enabled service comes back"
apt_get install -y -q --no-install-recommends "$deb" | tail -n 3
check "the package installs again after the remove" installed
state="$(systemctl is-enabled qalvex-server.service 2>&1)"
echo "systemctl is-enabled qalvex-server.service: $state"
check "the service enabled before the remove is enabled again" test "$state" = enabled
if [ -n "$service_port" ]; then
  running_again() { systemctl is-active --quiet qalvex-server.service && answers; }
  check "the service enabled before the remove runs again after the reinstall" running_again
  check "the reinstalled service signs the same account in and finds the stock as it was" \
    node "$root/tests/package/installed_server.mjs" --reopen --attach "$service_port"
  systemctl stop qalvex-server.service
fi
apt_get remove -y -q qalvex | tail -n 2

section "apt-get purge"
apt_get purge -y -q qalvex
check "the package is purged" bash -c '! dpkg-query -W -f="\${Status}" qalvex 2>/dev/null | grep -q "ok installed\|config-files"'
check "after purge, $data stays" test -d "$data"
check "after purge, the database stays whole" database_kept

section "apt-get install again: the records are found"
apt_get install -y -q --no-install-recommends "$deb" | tail -n 3
check "the package installs over the kept folder" installed
check "$data is still the service user's, mode 0700" test "$(stat -c '%U:%G %a' "$data" 2>&1)" = "qalvex:qalvex 700"
check "the reinstalled server signs the same account in and finds the stock as it was" \
  node "$root/tests/package/installed_server.mjs" --reopen runuser -u "$user" -- "${exec_start[@]}" --host 127.0.0.1 --port 0

echo
echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
