#!/bin/bash
# Attaches an old korvessa recording partition again, without formatting and without deleting
# anything: mounts the ext4 partition at MOUNTPOINT with noatime,nofail,nosuid,nodev,noexec and
# makes the mount last across restarts with an fstab entry by UUID (for a reinstalled Linux whose
# new fstab no longer knows the disk). The recording folder MOUNTPOINT/DVR is given to the
# desktop user.
#
#   attach_disk.sh PARTITION MOUNTPOINT UID GID
#
# Runs as root through pkexec. Every argument is checked here: PARTITION a block device
# /dev/<name> or /dev/<folder>/<name>, MOUNTPOINT /mnt/<name>, UID and GID decimal ids. A
# partition that is not ext4 or that is (or holds) a system mount is refused.
#
# Output, one whole line each: "STEP n text", "INFO text", "ERROR text", and on success
# "DONE <uuid> <MOUNTPOINT>/DVR". Exit status: 0 done, 2 refused arguments, 3 system partition,
# 1 any other failure; never 126 or 127 (a dismissed authentication to the program).
#
# KORVESSA_FSTAB names another fstab (tests); pkexec clears the environment.

set -u
# Nothing from outside may cut the run off halfway (mounted without its fstab line): not the
# program going away and closing the output pipe, not Ctrl+C or a hang-up of the terminal that
# started it. A write to a closed pipe then just fails; the tools run below inherit the same.
trap '' PIPE HUP INT
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export LC_ALL=C
# The caller cannot end a run that pkexec made root's, so the run bounds its own time. Within the
# limit, the work has until WORK_END and what is left belongs to the undo. Every tool runs in a
# session of its own under timeout (the work's: TERM at WORK_END and KILL a moment later; the
# undo's: KILL before the limit), which signals the tool's whole process group, and whatever of
# the group outlives the tool is killed when it returns: a child that ignores TERM or holds the
# output pipe cannot keep the run waiting past its limit. A tool cut off fails like any failed
# tool and the run ends through its own error path, its undo done before the limit. As a last
# guard the script runs again under timeout, which sends TERM to every process of the run at the
# limit and KILL 5 s later. KORVESSA_TIME_LIMIT (seconds) shortens it for tests; pkexec clears
# the environment.
TIME_LIMIT=150
[[ ${KORVESSA_TIME_LIMIT:-} =~ ^[1-9][0-9]{0,3}$ ]] && ((10#$KORVESSA_TIME_LIMIT < TIME_LIMIT)) &&
  TIME_LIMIT=$((10#$KORVESSA_TIME_LIMIT))
if [ "${KORVESSA_TIMED:-}" != 1 ]; then
  export KORVESSA_TIMED=1
  exec timeout --preserve-status -k 5 "$TIME_LIMIT" /bin/bash "$0" "$@"
fi
LATE=0
trap 'LATE=1' TERM
umask 022

# Times in milliseconds of the wall clock (bash's own, no tool to hang).
now_ms() {
  local t=${EPOCHREALTIME/./}
  echo $((10#$t / 1000))
}
START_MS=$(now_ms)
LIMIT_MS=$((TIME_LIMIT * 1000))
UNDO_MS=$((LIMIT_MS / 3 < 20000 ? LIMIT_MS / 3 : 20000))  # the undo's share of the limit
GRACE_MS=$((UNDO_MS / 4))                                  # between a work tool's TERM and KILL
WORK_END_MS=$((START_MS + LIMIT_MS - UNDO_MS))
UNDO_END_MS=$((START_MS + LIMIT_MS - 200))
seconds_of() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
past_due() { (($(now_ms) >= WORK_END_MS)); }
# Runs a tool in a session (and so a process group) of its own: timeout sends SIGNAL to the whole
# group after LEFT_MS, KILL GRACE_MS later (0: none), and what is left of the group once the tool
# has returned is killed. The group is the tool's pid: a background job of this shell is no group
# leader, so setsid makes the session in place.
in_own_group() {
  local sig=$1 left=$2 grace=$3 pid rc
  shift 3
  if ((grace > 0)); then
    setsid timeout -s "$sig" -k "$(seconds_of "$grace")" "$(seconds_of "$left")" "$@" &
  else
    setsid timeout -s "$sig" "$(seconds_of "$left")" "$@" &
  fi
  pid=$!
  wait "$pid"
  rc=$?
  kill -KILL -- "-$pid" 2>/dev/null
  return "$rc"
}
# A tool of the work, ended at WORK_END; one started after it fails at once.
bounded() {
  local left=$((WORK_END_MS - $(now_ms)))
  ((left > 0)) || return 124
  in_own_group TERM "$left" "$GRACE_MS" "$@"
}
# A tool of the undo, killed before the limit (a step reached late still gets a moment: the
# last guard is 5 s further).
undo_bounded() {
  local left=$((UNDO_END_MS - $(now_ms)))
  ((left > 300)) || left=300
  in_own_group KILL "$left" 0 "$@"
}

OPTIONS=noatime,nofail,nosuid,nodev,noexec
SYSTEM_MOUNTS=("/" "/boot" "/boot/efi" "/home" "/usr" "/var" "[SWAP]")

die() {
  local code=$1
  shift
  if [ "$LATE" -eq 1 ] || past_due; then
    echo "ERROR Quá $TIME_LIMIT giây chưa xong: $*"
  else
    echo "ERROR $*"
  fi
  exit "$code"
}

last_line() { printf '%s' "$1" | tr '\r' '\n' | sed '/^[[:space:]]*$/d' | tail -n 1; }

run() {
  local what=$1 out
  shift
  out=$(bounded "$@" 2>&1 </dev/null) || die 1 "$what: $(last_line "$out")"
}

# ---------------------------------------------------------------- arguments

[ $# -eq 4 ] || die 2 "Sai tham số: cần phân vùng, điểm gắn, UID và GID."
PART=$1 MNT=$2 OWNER=$3 GROUP=$4

[[ $PART =~ ^/dev/([A-Za-z0-9_-]+/)?[A-Za-z0-9_-]+$ ]] || die 2 "Tên phân vùng không hợp lệ."
[[ $MNT =~ ^/mnt/[A-Za-z0-9_-]+$ ]] || die 2 "Điểm gắn không hợp lệ (phải là /mnt/<tên>)."
for id in "$OWNER" "$GROUP"; do
  [[ $id =~ ^[0-9]{1,10}$ ]] && ((10#$id <= 4294967294)) || die 2 "UID/GID không hợp lệ."
done
OWNER=$((10#$OWNER)) GROUP=$((10#$GROUP))

echo "STEP 1 Kiểm tra phân vùng $PART"
[ -b "$PART" ] || die 2 "$PART không phải là phân vùng."

mounts=$(bounded lsblk -nlo MOUNTPOINTS -- "$PART" 2>/dev/null) || die 1 "Không đọc được các điểm gắn của $PART."
while IFS= read -r m; do
  for s in "${SYSTEM_MOUNTS[@]}"; do
    [[ $m == "$s" ]] && die 3 "$PART là phân vùng hệ thống ($m) – không gắn lại."
  done
done <<<"$mounts"

already=0
if src=$(bounded findmnt -rno SOURCE --mountpoint "$MNT" 2>/dev/null); then
  if [[ $src == "$PART" || $(readlink -f -- "$src") == $(readlink -f -- "$PART") ]]; then
    already=1
  else
    die 2 "$MNT đang gắn một ổ khác ($src)."
  fi
elif [ -e "$MNT" ] || [ -L "$MNT" ]; then
  [ -d "$MNT" ] && [ ! -L "$MNT" ] || die 2 "$MNT không phải là thư mục."
  [ -z "$(bounded ls -A -- "$MNT" 2>/dev/null)" ] || die 2 "Thư mục $MNT không trống – chọn điểm gắn khác."
fi

[ "$(id -u)" -eq 0 ] || die 1 "Cần quyền quản trị (chạy qua pkexec)."

# ---------------------------------------------------------------- the work, as root

FSTAB=${KORVESSA_FSTAB:-/etc/fstab}

fstype=$(bounded blkid -p -s TYPE -o value -- "$PART" 2>/dev/null)
[[ $fstype == ext4 ]] || die 2 "$PART không phải phân vùng ext4 (${fstype:-không rõ})."
UUID=$(bounded blkid -p -s UUID -o value -- "$PART" 2>/dev/null)
[[ $UUID =~ ^[0-9A-Fa-f-]{36}$ ]] || die 1 "Không đọc được UUID của $PART."

echo "STEP 2 Gắn $PART tại $MNT"
made_mnt=0 made_backup=0 finished=0
tmp="$FSTAB.korvessa.tmp"
LINE="UUID=$UUID $MNT ext4 $OPTIONS 0 2"
# A run that ends from here on without success, however it ends (a refusal, a failed tool, its
# own time limit), leaves the machine as it found it: the fstab it replaced comes back, the mount
# it made is undone and the mount point it created removed. Only the owners of the recording
# folder, once changed, stay. The undo goes by what the fstab and the mount table show, not by
# how far the run believes it got: a tool cut off at its limit may have done its work all the
# same (a mount that mounted and then hung, a rename that happened). Each step is undone once.
undo() {
  rm -f -- "$tmp" 2>/dev/null
  if [ "$made_backup" -eq 1 ]; then
    made_backup=0
    if ! undo_bounded cmp -s -- "$FSTAB.korvessa.bak" "$FSTAB"; then
      undo_bounded cp -p -- "$FSTAB.korvessa.bak" "$tmp" >/dev/null 2>&1 &&
        undo_bounded mv -f -- "$tmp" "$FSTAB" >/dev/null 2>&1 ||
        echo "INFO Không trả lại được $FSTAB (bản cũ: $FSTAB.korvessa.bak)."
      if [ "$FSTAB" = /etc/fstab ] && [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
        undo_bounded systemctl daemon-reload >/dev/null 2>&1
      fi
    fi
  fi
  # Nothing was mounted at MNT when the run began (else `already`): a mount there now is this run's.
  if [ "$already" -eq 0 ] && undo_bounded findmnt -rn --mountpoint "$MNT" >/dev/null 2>&1; then
    # A plain unmount that hangs gets half of what is left; the lazy one always comes.
    local left=$((UNDO_END_MS - $(now_ms)))
    ((left > 600)) || left=600
    in_own_group KILL $((left / 2)) 0 umount -- "$MNT" >/dev/null 2>&1 ||
      undo_bounded umount -l -- "$MNT" >/dev/null 2>&1
  fi
  if [ "$made_mnt" -eq 1 ]; then
    made_mnt=0
    undo_bounded rmdir -- "$MNT" >/dev/null 2>&1
  fi
}
trap '[ "$finished" -eq 1 ] || undo' EXIT
refuse() {
  local code=$1
  shift
  undo
  die "$code" "$@"
}
if [ "$already" -eq 1 ]; then
  echo "INFO $PART đã gắn sẵn tại $MNT"
else
  [ -d "$MNT" ] || made_mnt=1
  run "Không tạo được $MNT" mkdir -p -- "$MNT"
  out=$(bounded mount -t ext4 -o "$OPTIONS" -- "$PART" "$MNT" 2>&1 </dev/null) ||
    refuse 1 "Không gắn được $PART: $(last_line "$out")"
fi
# The recording folder is on the partition, so it is looked at once mounted, before fstab.
[ -L "$MNT/DVR" ] && refuse 1 "$MNT/DVR là liên kết – không dùng được làm thư mục bản ghi."
[ -e "$MNT/DVR" ] && [ ! -d "$MNT/DVR" ] && refuse 1 "$MNT/DVR không phải là thư mục."

echo "STEP 3 Ghi $FSTAB (gắn cố định theo UUID)"
[ -e "$FSTAB" ] || : >"$FSTAB" || refuse 1 "Không tạo được $FSTAB."
# Whole lines go: the entries of this mount point and of this file system. A line of a system
# mount point stays whatever it names (a disk cloned from the system's carries its UUIDs).
bounded awk -v mnt="$MNT" -v uuid="$UUID" -v sys="${SYSTEM_MOUNTS[*]}" -v line="$LINE" '
  BEGIN { n = split(sys, s, " "); for (i = 1; i <= n; i++) keep[s[i]] = 1 }
  /^[[:space:]]*(#|$)/ || ($2 in keep) { print; next }
  $2 == mnt || $1 == "UUID=" uuid { next }
  { print }
  END { print line }
'  "$FSTAB" >"$tmp" || refuse 1 "Không ghi được $tmp."
bounded chmod 644 "$tmp" && bounded sync -- "$tmp" && bounded cp -p -- "$FSTAB" "$FSTAB.korvessa.bak" ||
  refuse 1 "Không ghi được $FSTAB."
# From here the undo compares the fstab with this run's copy of the old one.
made_backup=1
bounded mv -f -- "$tmp" "$FSTAB" || refuse 1 "Không ghi được $FSTAB."
if [ "$FSTAB" = /etc/fstab ] && [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
  bounded systemctl daemon-reload >/dev/null 2>&1 || echo "INFO systemd chưa đọc lại fstab (không ảnh hưởng lần gắn này)."
fi

echo "STEP 4 Cấp quyền thư mục bản ghi $MNT/DVR"
run "Không tạo được $MNT/DVR" mkdir -p -- "$MNT/DVR"
# -h and -P: links inside the old recordings are changed themselves, never what they point to.
run "Không cấp quyền cho $MNT/DVR" chown -R -h -P -- "$OWNER:$GROUP" "$MNT/DVR"
bounded sync || die 1 "Không đồng bộ được dữ liệu xuống ổ."

finished=1
echo "DONE $UUID $MNT/DVR"
exit 0
