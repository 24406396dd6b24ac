#!/usr/bin/env bash
# Installs, on Debian or Ubuntu, what a job of this tree needs and the machine
# lacks:
#
#   scripts/deps.sh demo   cmake, g++, make, dosfstools, mtools (make demo,
#                          make install)
#   scripts/deps.sh test   the above, python3, GoogleTest, GoogleMock,
#                          mandoc, QEMU and syslinux (the boot tests),
#                          fusefat and fuse3 (the FUSE tests) (make test)
#   scripts/deps.sh ci     the above, clang and its libFuzzer runtime (.ci/run)
#
# As root it runs apt-get; as another user it prints the one command to run
# and fails. With nothing missing it does nothing and prints nothing.
# `--check` in front of the mode only reports: the command and a failure
# when something is missing, whoever runs it.
#
# Only shell built-ins are used to look, so the answer does not depend on
# the very tools being looked for.
set -euo pipefail

usage() {
  echo "usage: scripts/deps.sh [--check] demo|test|ci" >&2
  exit 2
}

check_only=0
if [ "${1:-}" = "--check" ]; then
  check_only=1
  shift
fi
[ $# -eq 1 ] || usage
mode=$1

need=()
want_command() {  # want_command COMMAND PACKAGE
  command -v "$1" >/dev/null 2>&1 || need+=("$2")
}
want_file() {  # want_file PACKAGE PATH_PATTERN...
  local package=$1 path
  shift
  for path in "$@"; do
    [ -e "$path" ] && return 0
  done
  need+=("$package")
}

case "$mode" in
  demo | test | ci) ;;
  *) usage ;;
esac

want_command cmake cmake
want_command g++ g++
want_command make make
want_command mkfs.fat dosfstools
want_command fsck.fat dosfstools
want_command mcopy mtools
if [ "$mode" != demo ]; then
  want_command python3 python3
  want_command mandoc mandoc
  # A FAT file system mounted from an image through FUSE, for the tests of
  # the refusal of a volume another program has open.
  want_command fusefat fusefat
  want_command fusermount3 fuse3
  want_file libgtest-dev /usr/include/gtest/gtest.h
  want_file libgmock-dev /usr/include/gmock/gmock.h
  # Boot floppies are made with syslinux and its modules and booted in
  # QEMU; looked for at the packages' own places, as the libraries are.
  want_file qemu-system-x86 /usr/bin/qemu-system-i386
  want_file syslinux /usr/bin/syslinux
  want_file syslinux-common /usr/lib/syslinux/modules/bios/reboot.c32
fi
if [ "$mode" = ci ]; then
  # The fuzz target is built with clang and its libFuzzer runtime; the
  # unversioned package follows the distribution's default clang.
  want_command clang++ clang
  shopt -s nullglob
  runtime=(/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
  shopt -u nullglob
  [ ${#runtime[@]} -gt 0 ] || need+=(libclang-rt-dev)
fi

[ ${#need[@]} -eq 0 ] && exit 0

# Each package once, in the order asked for.
declare -A seen=()
packages=()
for package in "${need[@]}"; do
  [ -n "${seen[$package]:-}" ] && continue
  seen[$package]=1
  packages+=("$package")
done

install=(apt-get install -y --no-install-recommends "${packages[@]}")
if [ "$check_only" -eq 1 ] || [ "$EUID" -ne 0 ]; then
  echo "deps: missing for 'make $mode': ${packages[*]}" >&2
  echo "deps: install them with:" >&2
  echo "sudo ${install[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
"${install[@]}"
