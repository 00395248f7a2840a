#!/bin/sh
# Installs the build tools the project needs when they are missing:
# a C++17 compiler, CMake, make and GoogleTest; groff and man-db, with which
# the tests check the manual pages; dpkg-dev, whose dpkg-shlibdeps finds the
# package's dependencies. Uses apt-get as root.
set -e
missing=""
command -v c++ >/dev/null 2>&1 || missing="$missing g++"
command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
command -v make >/dev/null 2>&1 || missing="$missing make"
[ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
[ -f /usr/include/gmock/gmock.h ] || missing="$missing libgmock-dev"
command -v groff >/dev/null 2>&1 || missing="$missing groff-base"
command -v man >/dev/null 2>&1 || missing="$missing man-db"
command -v dpkg-shlibdeps >/dev/null 2>&1 || missing="$missing dpkg-dev"
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" = 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "These packages are missing:$missing. Install them as root (apt-get install$missing)." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q $missing
