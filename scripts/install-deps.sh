#!/bin/sh
# Installs the build tools the project needs when they are missing:
# a C++17 compiler, CMake, make and GoogleTest; groff and man-db, with which
# the tests check the manual pages; dpkg-dev, whose dpkg-shlibdeps finds the
# package's dependencies. Uses apt-get as root.
# Also, when the system offers them: clang with libFuzzer, for the fuzz
# targets (without it they only run on their seeds, and nothing fails), and
# lintian, which checks the package in make test's install step (without it
# that check is not run); bash-completion, with which the install check
# loads the completion as a shell does; sqlite3, with which the tests run the
# report guide's database example (without it that test is skipped);
# liburing-dev, with which the benchmark of tty writes batched in io_uring
# is built (without it that benchmark is not built).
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
optional=""
command -v clang++ >/dev/null 2>&1 || optional=" clang"
command -v lintian >/dev/null 2>&1 || optional="$optional lintian"
[ -f /usr/share/bash-completion/bash_completion ] || optional="$optional bash-completion"
command -v sqlite3 >/dev/null 2>&1 || optional="$optional sqlite3"
[ -f /usr/include/liburing.h ] || optional="$optional liburing-dev"
[ -z "$missing" ] && [ -z "$optional" ] && exit 0

if [ "$(id -u)" = 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1 && { [ -n "$missing" ] || sudo -n true 2>/dev/null; }; then
  SUDO="sudo"
else
  if [ -n "$missing" ]; then
    echo "These packages are missing:$missing. Install them as root (apt-get install$missing)." >&2
    exit 1
  fi
  echo "Not installed:$optional (apt-get install$optional as root). Without clang the fuzz"
  echo "targets only run on their seeds; without lintian the package is not checked by it;"
  echo "without bash-completion the completion is not loaded as a shell loads it;"
  echo "without sqlite3 the report guide's database example is not run; without liburing-dev"
  echo "the io_uring benchmark is not built."
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q $missing
else
  $SUDO apt-get update -q >/dev/null 2>&1 || true
fi
for package in $optional; do
  if command -v apt-cache >/dev/null 2>&1 && apt-cache show "$package" >/dev/null 2>&1 &&
     $SUDO apt-get install -y -q "$package"; then
    :
  elif [ "$package" = clang ]; then
    echo "clang is not available here: the fuzz targets only run on their seeds."
  else
    echo "$package is not available here: make test does not run it."
  fi
done
