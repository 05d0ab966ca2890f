#!/bin/bash
# Sets the Linux host up for unattended round-the-clock recording, one job per argument:
#   autologin     the display manager (lightdm, or GDM through /etc/gdm3/custom.conf) logs the
#                 desktop user in by itself
#   nosleep       system sleep is masked in systemd (suspend, hibernate and their mixes)
#   noautoupdate  automatic upgrades are switched off (Mint's upgrade timer, unattended-upgrades)
#   ntp           network time synchronisation is switched on
#
#   dvr_mode.sh USER JOB...
#
# Runs as root through pkexec. The desktop user is the one pkexec names in PKEXEC_UID, never a
# name from the environment or the command line: USER must be that account's name and is only
# compared with it. Every argument is checked before anything is written.
#
# Output, one whole line per job: "OK <job>" or "ERROR <job> <text>". Exit status: 0 when every
# job succeeded, 2 for refused arguments, 1 when a job failed; never 126 or 127 (a dismissed
# authentication to the program).

set -u
# Nothing from outside may cut a job off halfway through writing a file.
trap '' PIPE HUP INT
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export LC_ALL=C
# The caller cannot end a run that pkexec made root's, so the run bounds its own time: the script
# runs again under timeout, which at the limit sends TERM to every process of the run and KILL
# 5 s later. A tool cut off so fails like any failed tool (the script itself takes the TERM
# as a note, ends through its own error path and undoes what it must), and the caller's wait ends.
# KORVESSA_TIME_LIMIT (seconds) shortens it for tests; pkexec clears the environment.
TIME_LIMIT=240
[[ ${KORVESSA_TIME_LIMIT:-} =~ ^[1-9][0-9]{0,3}$ ]] && ((10#$KORVESSA_TIME_LIMIT < TIME_LIMIT)) &&
  TIME_LIMIT=$((10#$KORVESSA_TIME_LIMIT))
if [ "${KORVESSA_TIMED:-}" != 1 ]; then
  export KORVESSA_TIMED=1
  exec timeout --preserve-status -k 5 "$TIME_LIMIT" /bin/bash "$0" "$@"
fi
LATE=0
trap 'LATE=1' TERM
umask 022

JOBS_KNOWN=(autologin nosleep noautoupdate ntp)

known_job() {
  local j
  for j in "${JOBS_KNOWN[@]}"; do [ "$1" = "$j" ] && return 0; done
  return 1
}

# Refuses the whole run: one ERROR line for each known job asked for, nothing written.
refuse() {
  local a
  for a in "${JOBS[@]}"; do known_job "$a" && echo "ERROR $a $1"; done
  exit 2
}

last_line() { printf '%s' "$1" | tr '\r' '\n' | sed '/^[[:space:]]*$/d' | tail -n 1; }

# Writes stdin to FILE through a temporary sibling and one rename (mode 0644).
write_file() {
  local file=$1 tmp
  tmp=$(mktemp "$file.XXXXXX") || return 1
  if cat >"$tmp" && chmod 0644 "$tmp" && sync "$tmp" && mv -f "$tmp" "$file"; then
    return 0
  fi
  rm -f "$tmp"
  return 1
}

# ---------------------------------------------------------------- arguments

JOBS=("${@:2}")
[ $# -ge 2 ] || refuse "Sai tham số: cần tên người dùng và ít nhất một việc."
GIVEN=$1
for a in "${JOBS[@]}"; do
  known_job "$a" || refuse "Việc không hợp lệ."
done
# Bounded like the ids of the disk scripts: getent would wrap 4294967296 round to root.
[[ ${PKEXEC_UID:-} =~ ^[0-9]{1,10}$ ]] && ((10#$PKEXEC_UID <= 4294967294)) ||
  refuse "Không biết người dùng (chỉ chạy qua pkexec)."
((10#$PKEXEC_UID != 0)) || refuse "Không đặt tự đăng nhập cho root."
TARGET=$(getent passwd "$((10#$PKEXEC_UID))" | cut -d: -f1)
[[ $TARGET =~ ^[a-z_][a-z0-9_-]{0,31}$ ]] || refuse "Tên người dùng không hợp lệ."
[ "$GIVEN" = "$TARGET" ] || refuse "Tên người dùng không khớp người đang đăng nhập."

# ---------------------------------------------------------------- jobs

job_autologin() {
  if [ -d /etc/lightdm ]; then
    mkdir -p /etc/lightdm/lightdm.conf.d || return 1
    printf '[Seat:*]\nautologin-user=%s\nautologin-user-timeout=0\n' "$TARGET" |
      write_file /etc/lightdm/lightdm.conf.d/90-korvessa-autologin.conf || { echo "không ghi được cấu hình lightdm"; return 1; }
    # Some lightdm set-ups let only members of this group log in without a password.
    if getent group autologin >/dev/null; then
      gpasswd -a "$TARGET" autologin >/dev/null 2>&1 || true
    fi
    return 0
  fi
  if [ -d /etc/gdm3 ]; then
    local conf=/etc/gdm3/custom.conf text
    text=$(cat "$conf" 2>/dev/null || true)
    printf '%s\n' "$text" | awk -v user="$TARGET" '
      BEGIN { done = 0 }
      /^[[:space:]]*#?[[:space:]]*AutomaticLogin(Enable)?[[:space:]]*=/ { next }
      { print }
      /^[[:space:]]*\[daemon\][[:space:]]*$/ && !done {
        print "AutomaticLoginEnable=true"; print "AutomaticLogin=" user; done = 1 }
      END { if (!done) { print "[daemon]"; print "AutomaticLoginEnable=true"; print "AutomaticLogin=" user } }
    ' | write_file "$conf" || { echo "không ghi được $conf"; return 1; }
    return 0
  fi
  echo "Không nhận ra trình đăng nhập (lightdm hoặc gdm3)."
  return 1
}

job_nosleep() {
  local out
  out=$(systemctl mask sleep.target suspend.target hibernate.target hybrid-sleep.target \
    suspend-then-hibernate.target 2>&1) || { last_line "$out"; return 1; }
}

job_noautoupdate() {
  local out
  if systemctl list-unit-files mintupdate-automation-upgrade.timer >/dev/null 2>&1; then
    systemctl disable --now mintupdate-automation-upgrade.timer >/dev/null 2>&1 || true
  fi
  if [ -d /etc/apt/apt.conf.d ]; then
    printf 'APT::Periodic::Unattended-Upgrade "0";\n' |
      write_file /etc/apt/apt.conf.d/99korvessa-no-auto-upgrade || { echo "không ghi được cấu hình apt"; return 1; }
  fi
  out=$(systemctl is-enabled mintupdate-automation-upgrade.timer 2>/dev/null)
  [ "$out" != enabled ] || { echo "Mint Update vẫn tự cập nhật"; return 1; }
}

job_ntp() {
  local out
  out=$(timedatectl set-ntp true 2>&1) || { last_line "$out"; return 1; }
}

status=0
for j in "${JOBS[@]}"; do
  if [ "$LATE" -eq 1 ]; then
    echo "ERROR $j Quá $TIME_LIMIT giây – chưa làm"
    status=1
  elif msg=$("job_$j" </dev/null); then
    echo "OK $j"
  else
    msg=$(last_line "$msg")
    [ "$LATE" -eq 1 ] && msg="Quá $TIME_LIMIT giây chưa xong"
    echo "ERROR $j ${msg:-lỗi}"
    status=1
  fi
done
exit "$status"
