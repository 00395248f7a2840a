#!/bin/sh
# tests/vm/make-initramfs.sh BUILD-DIR KERNEL-DIR WORK-DIR
# Makes WORK-DIR/initramfs.gz for the VM test: busybox, dwl, dwl-ports and
# dwl-vm-icount with their shared libraries (as ldd lists them), the kernel modules of the
# USB serial port with the modules they depend on (the 8250 driver, ISA and
# PCI, is built into Debian's kernel), the guest's init and cases, and the
# cases' files, which stay in WORK-DIR/files for the host's comparisons.
set -e
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$1
KERNEL=$2
WORK=$3
TREE="$WORK/initramfs"
rm -rf "$TREE"
mkdir -p "$TREE/bin" "$TREE/vm/modules" "$TREE/proc" "$TREE/sys" "$TREE/dev" "$TREE/tmp"
cp "$(command -v busybox)" "$TREE/bin/busybox"
cp "$ROOT/tests/vm/guest-init.sh" "$TREE/init"
cp "$ROOT/tests/vm/cases.sh" "$TREE/vm/cases.sh"
chmod 755 "$TREE/init"

for program in dwl dwl-ports vm/dwl-vm-icount; do
  cp "$BUILD/$program" "$TREE/bin/$(basename "$program")"
  strip --strip-debug "$TREE/bin/$(basename "$program")"
  # Lines "name => /path (addr)" and "/lib64/ld-linux-x86-64.so.2 (addr)".
  for lib in $(ldd "$BUILD/$program" | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) .*/\1/p'); do
    mkdir -p "$TREE$(dirname "$lib")"
    cp -L "$lib" "$TREE$lib"
  done
done

# The modules, each after those it depends on (their "depends=" field).
MODULES=$(ls -d "$KERNEL"/root/lib/modules/* | head -n 1)
: > "$WORK/modules.order"
add_module() {
  local file dep name
  grep -qx "$1.ko" "$WORK/modules.order" && return 0
  file=$(find "$MODULES/kernel" -name "$1.ko" | head -n 1)
  [ -n "$file" ] || file=$(find "$MODULES/kernel" -name "$(echo "$1" | tr _ -).ko" | head -n 1)
  [ -n "$file" ] || { echo "make-initramfs: no module $1 in $MODULES" >&2; exit 1; }
  for dep in $(strings -a "$file" | sed -n 's/^depends=//p' | tr ',' ' '); do
    add_module "$dep"
  done
  name=$(basename "$file")
  grep -qx "$name" "$WORK/modules.order" && return 0
  cp "$file" "$TREE/vm/modules/$name"
  echo "$name" >> "$WORK/modules.order"
}
for module in xhci-pci ftdi_sio; do
  add_module "$module"
done
cp "$WORK/modules.order" "$TREE/vm/modules.order"

# The cases' files: programs and images of the sizes the cases name, a
# downloader, parameters, scenarios.
FILES="$WORK/files"
rm -rf "$FILES"
mkdir -p "$FILES"
head -c 1000 /dev/urandom > "$FILES/ram1000.bin"
head -c 65536 /dev/urandom > "$FILES/ram64k.bin"
head -c 2048 /dev/urandom > "$FILES/dwltgt.bin"
head -c 4096 /dev/urandom > "$FILES/flash4k.bin"
head -c 8192 /dev/urandom > "$FILES/flash8k.bin"
head -c 16384 /dev/urandom > "$FILES/flash16k.bin"
[ -d "$ROOT/tests/vm/files" ] && cp "$ROOT"/tests/vm/files/* "$FILES/"
cp -r "$FILES" "$TREE/vm/files"

( cd "$TREE" && find . | busybox cpio -o -H newc 2>/dev/null ) | gzip -1 > "$WORK/initramfs.gz"
