#!/bin/sh
# Installs what make vm-test needs when it is missing: QEMU for x86
# (qemu-system-x86) and the static busybox of the guest (busybox-static),
# without the packages they only recommend. Uses apt-get as root, as
# install-deps.sh does. The guest's kernel is fetched by tests/vm/fetch-kernel.sh.
# Exit status 1, with the reason, when they are missing and cannot be installed.
missing=""
command -v qemu-system-x86_64 >/dev/null 2>&1 || missing="$missing qemu-system-x86"
if ! command -v busybox >/dev/null 2>&1 || ldd "$(command -v busybox)" >/dev/null 2>&1; then
  missing="$missing busybox-static"
fi
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  SUDO="sudo"
else
  echo "These packages are missing:$missing. Install them as root (apt-get install$missing)." >&2
  exit 1
fi
if ! command -v apt-get >/dev/null 2>&1; then
  echo "These packages are missing:$missing, and there is no apt-get to install them." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing:$missing"
$SUDO apt-get update -q >/dev/null 2>&1 || true
$SUDO apt-get install -y -q --no-install-recommends $missing || {
  echo "apt-get could not install$missing." >&2
  exit 1
}
