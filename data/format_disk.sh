#!/bin/bash
# Turns a whole disk into a korvessa recording disk: a GPT table with one ext4 partition made for
# large video files (nothing reserved for root, few inodes), mounted for good by UUID at MOUNTPOINT
# with noatime,nofail,nosuid,nodev,noexec, and the recording folder MOUNTPOINT/DVR owned by the
# desktop user.
#
#   format_disk.sh DISK LABEL MOUNTPOINT UID GID SERIAL
#
# Runs as root through pkexec. Every argument is checked here, whatever the caller checked:
# DISK a whole disk /dev/<name>, LABEL [A-Za-z0-9_-]{1,16}, MOUNTPOINT /mnt/<name>, UID and GID
# decimal ids, SERIAL the disk's serial as the program listed it (the device name may have moved
# to another disk since). A disk that carries the running system is refused, also when the
# system sits in a volume, an encrypted mapping or a RAID array on it. All refusals come before
# anything needs root, so they can be tried as any user.
#
# Output, one whole line each: "STEP n text" (n = 1..6), "INFO text", "ERROR text", and on
# success "DONE <uuid> <MOUNTPOINT>/DVR". Exit status: 0 done, 2 refused arguments, 3 system disk,
# 1 any other failure; never 126 or 127, which the program reads as a dismissed authentication.
#
# KORVESSA_FSTAB names another fstab (tests); pkexec clears the environment, so a run through
# the program always edits /etc/fstab.

set -u
# Nothing from outside may cut the run off halfway (a wiped disk without its fstab line): not the
# program going away and closing the output pipe, not Ctrl+C or a hang-up of the terminal that
# started it. A write to a closed pipe then just fails; the tools run below inherit the same.
trap '' PIPE HUP INT
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export LC_ALL=C
# The caller cannot end a run that pkexec made root's, so the run bounds its own time: the script
# runs again under timeout, which at the limit sends TERM to every process of the run and KILL
# 5 s later. A tool cut off so fails like any failed tool (the script itself takes the TERM
# as a note, ends through its own error path and undoes what it must), and the caller's wait ends.
# KORVESSA_TIME_LIMIT (seconds) shortens it for tests; pkexec clears the environment.
TIME_LIMIT=270
[[ ${KORVESSA_TIME_LIMIT:-} =~ ^[1-9][0-9]{0,3}$ ]] && ((10#$KORVESSA_TIME_LIMIT < TIME_LIMIT)) &&
  TIME_LIMIT=$((10#$KORVESSA_TIME_LIMIT))
if [ "${KORVESSA_TIMED:-}" != 1 ]; then
  export KORVESSA_TIMED=1
  exec timeout --preserve-status -k 5 "$TIME_LIMIT" /bin/bash "$0" "$@"
fi
LATE=0
trap 'LATE=1' TERM
umask 022

OPTIONS=noatime,nofail,nosuid,nodev,noexec
SYSTEM_MOUNTS=("/" "/boot" "/boot/efi" "/home" "/usr" "/var" "[SWAP]")

die() {
  local code=$1
  shift
  if [ "$LATE" -eq 1 ]; then
    echo "ERROR Quá $TIME_LIMIT giây chưa xong: $*"
  else
    echo "ERROR $*"
  fi
  exit "$code"
}

# The last line a failed tool printed, on one line.
last_line() { printf '%s' "$1" | tr '\r' '\n' | sed '/^[[:space:]]*$/d' | tail -n 1; }

# Runs a tool quietly; on failure ends the run with its last line of output.
run() {
  local what=$1 out
  shift
  out=$("$@" 2>&1 </dev/null) || die 1 "$what: $(last_line "$out")"
}

# ---------------------------------------------------------------- arguments

[ $# -eq 6 ] || die 2 "Sai tham số: cần ổ, nhãn, điểm gắn, UID, GID và số sê-ri."
DISK=$1 LABEL=$2 MNT=$3 OWNER=$4 GROUP=$5 SERIAL=$6

[[ $DISK =~ ^/dev/[A-Za-z0-9_-]+$ ]] || die 2 "Tên ổ không hợp lệ."
[[ $LABEL =~ ^[A-Za-z0-9_-]{1,16}$ ]] || die 2 "Nhãn không hợp lệ (chỉ chữ không dấu, số, _ và -, tối đa 16 ký tự)."
[[ $MNT =~ ^/mnt/[A-Za-z0-9_-]+$ ]] || die 2 "Điểm gắn không hợp lệ (phải là /mnt/<tên>)."
for id in "$OWNER" "$GROUP"; do
  [[ $id =~ ^[0-9]{1,10}$ ]] && ((10#$id <= 4294967294)) || die 2 "UID/GID không hợp lệ."
done
OWNER=$((10#$OWNER)) GROUP=$((10#$GROUP))
[[ ${#SERIAL} -le 128 && ! $SERIAL =~ [[:cntrl:]] ]] || die 2 "Số sê-ri không hợp lệ."

echo "STEP 1 Kiểm tra ổ $DISK"

[ -b "$DISK" ] || die 2 "$DISK không phải là ổ đĩa."
type=$(lsblk -dno TYPE -- "$DISK" 2>/dev/null) || die 2 "Không đọc được thông tin ổ $DISK."
[[ $type == disk || $type == loop ]] || die 2 "$DISK không phải là một ổ nguyên vẹn (loại: $type)."

# Every mount of the disk, its partitions and whatever is nested below them.
mounts=$(lsblk -nlo MOUNTPOINTS -- "$DISK" 2>/dev/null) || die 1 "Không đọc được các điểm gắn của $DISK."
while IFS= read -r m; do
  for s in "${SYSTEM_MOUNTS[@]}"; do
    [[ $m == "$s" ]] && die 3 "$DISK chứa hệ thống Linux ($m) – không định dạng."
  done
done <<<"$mounts"

# Volumes, mappings and arrays on the disk are refused before anything of it is unmounted.
if lsblk -nlo TYPE -- "$DISK" 2>/dev/null | grep -qvxE 'disk|part|loop'; then
  die 1 "$DISK đang được LVM, RAID hoặc mã hóa sử dụng – hãy gỡ chúng trước."
fi

IFS= read -r actual < <(lsblk -dno SERIAL -- "$DISK" 2>/dev/null)
actual=${actual:-}
actual=${actual#"${actual%%[![:space:]]*}"}
actual=${actual%"${actual##*[![:space:]]}"}
[[ $actual == "$SERIAL" ]] || die 2 "Ổ $DISK không còn là ổ đã chọn (số sê-ri khác) – hãy làm mới danh sách ổ."

# The mount point may only be taken by this very disk (it is unmounted below).
devices=$(lsblk -nlpo NAME -- "$DISK" 2>/dev/null) || die 1 "Không đọc được các phân vùng của $DISK."
if src=$(findmnt -rno SOURCE --mountpoint "$MNT" 2>/dev/null); then
  while IFS= read -r s; do
    grep -qxF -- "$s" <<<"$devices" || die 2 "$MNT đang gắn một ổ khác ($s)."
  done <<<"$src"
elif [ -e "$MNT" ] || [ -L "$MNT" ]; then
  [ -d "$MNT" ] && [ ! -L "$MNT" ] || die 2 "$MNT không phải là thư mục."
  [ -z "$(ls -A -- "$MNT" 2>/dev/null)" ] || die 2 "Thư mục $MNT không trống – chọn điểm gắn khác."
fi

[ "$(id -u)" -eq 0 ] || die 1 "Cần quyền quản trị (chạy qua pkexec)."

# ---------------------------------------------------------------- the work, as root

FSTAB=${KORVESSA_FSTAB:-/etc/fstab}

# File systems on the disk now, read from the devices themselves: their fstab lines go with them.
# A UUID that a device elsewhere carries as well (a disk cloned from this machine's own) is not
# theirs alone: its lines stay.
old_uuids=""
while IFS= read -r dev; do
  [ -n "$dev" ] || continue
  u=$(blkid -p -s UUID -o value -- "$dev" 2>/dev/null) || continue
  [[ $u =~ ^[0-9A-Za-z-]+$ ]] || continue
  elsewhere=$(blkid -c /dev/null -o device -t "UUID=$u" 2>/dev/null | grep -vxF -f <(sed '/^$/d' <<<"$devices"))
  [ -z "$elsewhere" ] || continue
  old_uuids+="$u"$'\n'
done <<<"$devices"

# Rewrites FSTAB without the lines of the file systems in old_uuids and, given a new line, without
# the lines of MNT and with the new line at the end. Whole lines go; comments, every line of a
# system mount point and all else stay as they are. The first rewrite keeps the original as .bak.
backed_up=0
rewrite_fstab() {
  local add=${1:-} tmp="$FSTAB.korvessa.tmp"
  [ -e "$FSTAB" ] || : >"$FSTAB" || die 1 "Không tạo được $FSTAB."
  awk -v mnt="$MNT" -v add="$add" -v old="$old_uuids" -v sys="${SYSTEM_MOUNTS[*]}" '
    BEGIN {
      n = split(old, o, "\n"); for (i = 1; i <= n; i++) if (o[i] != "") gone["UUID=" o[i]] = 1
      n = split(sys, s, " "); for (i = 1; i <= n; i++) keep[s[i]] = 1
    }
    /^[[:space:]]*(#|$)/ || ($2 in keep) { print; next }
    ($1 in gone) || (add != "" && $2 == mnt) { next }
    { print }
    END { if (add != "") print add }
  ' "$FSTAB" >"$tmp" || die 1 "Không ghi được $tmp."
  chmod 644 "$tmp" && sync -- "$tmp" || die 1 "Không ghi được $tmp."
  if [ "$backed_up" -eq 0 ]; then
    cp -p -- "$FSTAB" "$FSTAB.korvessa.bak" || die 1 "Không ghi được $FSTAB.korvessa.bak."
    backed_up=1
  fi
  mv -f -- "$tmp" "$FSTAB" || die 1 "Không ghi được $FSTAB."
  if [ "$FSTAB" = /etc/fstab ] && [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
    systemctl daemon-reload >/dev/null 2>&1 || echo "INFO systemd chưa đọc lại fstab (không ảnh hưởng lần gắn này)."
  fi
}

# Unmount, children first (lsblk lists parents before children).
while IFS= read -r dev; do
  [ -n "$dev" ] || continue
  if findmnt -rn --source "$dev" >/dev/null 2>&1; then
    echo "INFO Tháo $dev"
    run "Không tháo được $dev" umount -A -- "$dev"
  fi
done < <(tac <<<"$devices")
# The disk may have been mounted at the mount point itself: the folder beneath must be free as
# well, and that can only be seen now, still before anything is wiped.
if [ -e "$MNT" ] || [ -L "$MNT" ]; then
  [ -d "$MNT" ] && [ ! -L "$MNT" ] || die 2 "$MNT không phải là thư mục."
  [ -z "$(ls -A -- "$MNT" 2>/dev/null)" ] || die 2 "Thư mục $MNT không trống – chọn điểm gắn khác."
fi

echo "STEP 2 Xóa dữ liệu cũ, tạo bảng phân vùng GPT"
# The old file systems leave fstab before they are wiped: a run that fails from here on must not
# leave a line that holds up the next start waiting for a file system that is gone.
if [ -n "$old_uuids" ]; then
  echo "INFO Bỏ các dòng của ổ cũ khỏi $FSTAB"
  rewrite_fstab
fi
while IFS= read -r dev; do
  [[ -n $dev && $dev != "$DISK" ]] && run "Không xóa được chữ ký trên $dev" wipefs -a -q -- "$dev"
done < <(tac <<<"$devices")
run "Không xóa được chữ ký trên $DISK" wipefs -a -q -- "$DISK"
command -v sfdisk >/dev/null || die 1 "Thiếu công cụ sfdisk (sudo apt install fdisk)."
out=$(printf 'label: gpt\n,,L\n' | sfdisk --quiet --wipe always --wipe-partitions always -- "$DISK" 2>&1) ||
  die 1 "Không tạo được bảng phân vùng: $(last_line "$out")"
command -v udevadm >/dev/null && udevadm settle >/dev/null 2>&1

PART=""
for i in $(seq 1 50); do
  PART=$(lsblk -nlpo NAME,TYPE -- "$DISK" 2>/dev/null | awk '$2 == "part" { print $1; exit }')
  [ -n "$PART" ] && [ -b "$PART" ] && break
  PART=""
  # A kernel that reads no GPT itself (some virtual machines) is told of the partition directly.
  [ "$i" -eq 5 ] && partx -a -- "$DISK" >/dev/null 2>&1
  sleep 0.2
done
[ -n "$PART" ] || die 1 "Không thấy phân vùng mới trên $DISK."
echo "INFO Phân vùng mới: $PART"

echo "STEP 3 Tạo hệ thống tệp ext4 (nhãn $LABEL)"
run "Không tạo được ext4" mkfs.ext4 -F -q -L "$LABEL" -m 0 -T largefile4 -- "$PART"
UUID=$(blkid -p -s UUID -o value -- "$PART" 2>/dev/null)
[[ $UUID =~ ^[0-9A-Fa-f-]{36}$ ]] || die 1 "Không đọc được UUID của $PART."

echo "STEP 4 Gắn ổ tại $MNT"
run "Không tạo được $MNT" mkdir -p -- "$MNT"
[ -z "$(ls -A -- "$MNT" 2>/dev/null)" ] || die 1 "Thư mục $MNT không trống."
run "Không gắn được $PART" mount -t ext4 -o "$OPTIONS" -- "$PART" "$MNT"

echo "STEP 5 Ghi $FSTAB (gắn cố định theo UUID)"
old_uuids+="$UUID"$'\n'
rewrite_fstab "UUID=$UUID $MNT ext4 $OPTIONS 0 2"

echo "STEP 6 Tạo thư mục bản ghi $MNT/DVR"
run "Không tạo được $MNT/DVR" mkdir -p -- "$MNT/DVR"
run "Không cấp quyền cho $MNT/DVR" chown -h -- "$OWNER:$GROUP" "$MNT/DVR"
run "Không cấp quyền cho $MNT/DVR" chmod 755 -- "$MNT/DVR"
sync

echo "INFO Xong: $PART (ext4, nhãn $LABEL) gắn tại $MNT"
echo "DONE $UUID $MNT/DVR"
exit 0
