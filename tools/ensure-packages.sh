#!/usr/bin/env bash
# Makes sure the Debian packages named in the given list files are installed. As root it
# installs the missing ones with apt-get; otherwise it stops at once and prints the exact
# command that would. Lists hold one package a line; # starts a comment.
# Usage: tools/ensure-packages.sh <list-file>...   (e.g. tools/packages.txt)
set -euo pipefail
# shellcheck source=tools/lib.sh
source "$(dirname "$0")/lib.sh"
wanted=$(sed 's/#.*//' "$@" | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
missing=()
for package in $wanted; do
  dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
((${#missing[@]})) || exit 0
if [[ $EUID != 0 ]]; then
  complain "missing packages; install them as root with:"
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "${missing[@]}"
