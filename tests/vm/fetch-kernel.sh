#!/bin/sh
# tests/vm/fetch-kernel.sh DIR
# Fetches the Debian kernel that linux-image-amd64 depends on with
# apt-get download and unpacks it into DIR/root (DIR/root/boot/vmlinuz-*,
# DIR/root/lib/modules/*/kernel/drivers/usb: the rest is removed), never
# into the machine's /boot. An unpacked
# kernel of the same package is kept.
set -e
DIR=$1
mkdir -p "$DIR"
if ! command -v apt-get >/dev/null 2>&1; then
  echo "there is no apt-get to fetch a kernel package" >&2
  exit 1
fi
package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*-amd64\)$/\1/p' | head -n 1)
if [ -z "$package" ] && [ "$(id -u)" = 0 ]; then
  apt-get update -q >/dev/null 2>&1 || true
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*-amd64\)$/\1/p' | head -n 1)
fi
if [ -z "$package" ]; then
  echo "the package lists name no kernel for linux-image-amd64 (apt-get update as root?)" >&2
  exit 1
fi
if [ -f "$DIR/package" ] && [ "$(cat "$DIR/package")" = "$package" ] && ls "$DIR"/root/boot/vmlinuz-* >/dev/null 2>&1; then
  exit 0
fi
rm -rf "$DIR/root" "$DIR"/*.deb "$DIR/package"
echo "Fetching $package (apt-get download) into $DIR"
( cd "$DIR" && apt-get download -q "$package" ) || {
  echo "apt-get download $package failed" >&2
  exit 1
}
dpkg-deb -x "$DIR"/"$package"_*.deb "$DIR/root"
rm -f "$DIR"/"$package"_*.deb
# Of the 400 MB unpacked, the guest needs the kernel and the USB modules.
for modules in "$DIR"/root/lib/modules/*; do
  find "$modules/kernel" -mindepth 1 -maxdepth 1 ! -name drivers -exec rm -rf {} +
  find "$modules/kernel/drivers" -mindepth 1 -maxdepth 1 ! -name usb -exec rm -rf {} +
done
echo "$package" > "$DIR/package"
