#!/bin/bash
# Runs one command inside a virtual machine that can execute 32-bit Windows
# programs, prints its output as it goes and exits with its status.
#
#   scripts/vm-run.sh COMMAND [ARG...]
#
# This machine's kernel refuses 32-bit code; Debian's own amd64 kernel, booted
# under qemu's software emulation, does not. No disk image is made: a small
# initramfs mounts the host's root read-only over 9p and chroots into it, so the
# VM sees the host's Wine and tools as they are. Inside, the command runs as
# root in the caller's current directory, with this project tree shared
# writable at its own path and a fresh tmpfs on /tmp (wineserver cannot bind
# its socket on 9p). The environment is not carried over: the command sets
# what it needs.
#
# Settings: VM_MEMORY (MiB, default 4096), VM_TIMEOUT (seconds, default 3600).
# A VM that cannot boot or run the command ends this script with one line
# saying why, and status 125.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
VM_DIR="$ROOT/build/vm"
MEMORY="${VM_MEMORY:-4096}"
TIMEOUT="${VM_TIMEOUT:-3600}"

fail() {
  echo "vm-run: $*" >&2
  exit 125
}

[ $# -gt 0 ] || fail "usage: scripts/vm-run.sh COMMAND [ARG...]"
command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is missing: run scripts/install-deps.sh"
[ -x /bin/busybox ] || fail "busybox is missing: run scripts/install-deps.sh"
[ -x /usr/lib/wine/wine ] || fail "32-bit Wine (/usr/lib/wine/wine) is missing: run scripts/install-deps.sh"

# The newest installed kernel whose modules are present.
kernel_version=""
for image in $(ls /boot/vmlinuz-* 2>/dev/null | sort -V); do
  version="${image#/boot/vmlinuz-}"
  [ -d "/lib/modules/$version" ] && kernel_version="$version"
done
[ -n "$kernel_version" ] || fail "no kernel in /boot with modules in /lib/modules: install linux-image-amd64"
KERNEL="/boot/vmlinuz-$kernel_version"

# What the initramfs needs to reach the host's files: the 9p file system and
# its virtio transport, in the order their dependencies ask for.
module_files() {
  for module in 9p 9pnet_virtio virtio_pci; do
    modprobe -S "$kernel_version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
  done | awk '!seen[$0]++'
}

build_initramfs() {
  local staging="$VM_DIR/initramfs.tmp"
  rm -rf "$staging"
  mkdir -p "$staging"/{bin,proc,sys,dev,mnt,modules}
  cp /bin/busybox "$staging/bin/busybox"
  local order=""
  for path in $(module_files); do
    local name
    name="$(basename "$path")"
    case "$name" in
      *.ko.xz) xz -dc "$path" > "$staging/modules/${name%.xz}"; name="${name%.xz}" ;;
      *.ko.zst) zstd -qdc "$path" > "$staging/modules/${name%.zst}"; name="${name%.zst}" ;;
      *) cp "$path" "$staging/modules/$name" ;;
    esac
    order="$order $name"
  done
  cat > "$staging/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in $order; do insmod /modules/\$module || echo "vm: insmod \$module failed"; done
# multidevs=remap (on the host side) keeps inode numbers unique across the
# host's file systems; 32-bit Wine fails to load ntdll without it.
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot /mnt || echo "vm: no host root"
for fs in proc sys dev; do mount -o bind /\$fs /mnt/\$fs; done
mount -t devpts devpts /mnt/dev/pts 2>/dev/null
mount -t tmpfs -o size=75% tmpfs /mnt/tmp
mount -t tmpfs tmpfs /mnt/dev/shm 2>/dev/null
mkdir -p /mnt/tmp/vm-share
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 work /mnt/tmp/vm-share
project="\$(cat /mnt/tmp/vm-share/project)"
mkdir -p "/mnt\$project" 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,cache=loose project "/mnt\$project"
chroot /mnt /bin/sh /tmp/vm-share/command > /mnt/tmp/vm-share/output 2>&1
echo \$? > /mnt/tmp/vm-share/status
sync
poweroff -f
EOF
  chmod +x "$staging/init"
  (cd "$staging" && find . | cpio -o -H newc --quiet | gzip -1) > "$INITRAMFS.tmp"
  mv "$INITRAMFS.tmp" "$INITRAMFS"
  rm -rf "$staging"
}

mkdir -p "$VM_DIR"
INITRAMFS="$VM_DIR/initramfs-$kernel_version.cpio.gz"
if [ ! -f "$INITRAMFS" ] || [ "$INITRAMFS" -ot "$0" ]; then
  build_initramfs
fi

# The share through which the command goes in and its output and status come out.
RUN="$(mktemp -d "$VM_DIR/run.XXXXXX")"
trap 'rm -rf "$RUN"' EXIT
echo "$ROOT" > "$RUN/project"
{
  echo "export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp LANG=C.UTF-8"
  printf 'cd %q || exit 125\n' "$PWD"
  printf 'exec'
  printf ' %q' "$@"
  printf '\n'
} > "$RUN/command"
: > "$RUN/output"

# -cpu qemu64: with -cpu max the guest kernel oopses when 32-bit Wine returns
# from an exception with iret (Debian 12, qemu 7.2).
timeout "$TIMEOUT" qemu-system-x86_64 -machine q35 -cpu qemu64 -smp "$(nproc)" -m "$MEMORY" \
  -nographic -no-reboot -kernel "$KERNEL" -initrd "$INITRAMFS" \
  -append "console=ttyS0 quiet panic=-1 rdinit=/init" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$RUN,mount_tag=work,security_model=none" \
  -virtfs "local,path=$ROOT,mount_tag=project,security_model=none,multidevs=remap" \
  </dev/null > "$RUN/console.log" 2>&1 &
qemu=$!

# The output file is read from the share, never from the serial console,
# which carries the kernel's messages and Wine's terminal codes.
tail -n +1 -f --pid="$qemu" "$RUN/output" &
follower=$!
qemu_status=0
wait "$qemu" || qemu_status=$?
wait "$follower" 2>/dev/null || true

if [ ! -s "$RUN/status" ]; then
  last="$(tr -d '\r' < "$RUN/console.log" | grep -v '^\s*$' | tail -n 1)"
  if [ "$qemu_status" = 124 ]; then
    fail "the VM did not finish within ${TIMEOUT} s"
  fi
  fail "the VM stopped (qemu status $qemu_status) before the command ended; last console line: ${last:-none}"
fi
exit "$(cat "$RUN/status")"
