#!/usr/bin/env bash
# Builds the makers' tool for Linux and for Windows and packages each with the updater stub of
# the same build beside it, so that a maker can pack updates without building anything:
#   build/package/mkupdate-linux/      mkupdate, Updata.exe, README.txt, docs/install-env.md
#   build/package/mkupdate-windows.zip mkupdate.exe, Updata.exe, README.txt, docs/install-env.md
# Usage: bash scripts/package.sh. ZOLMIR_PACKAGE_JOBS sets the build's parallel jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${ZOLMIR_PACKAGE_JOBS:-2}

bash scripts/setup.sh
cmake --preset host >/dev/null
cmake --build --preset host -j"$jobs" --target mkupdate
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs" --target mkupdate Updata

out=build/package
linux=$out/mkupdate-linux
windows=$out/mkupdate-windows
rm -rf "$linux" "$windows" "$out/mkupdate-windows.zip"
mkdir -p "$linux/docs" "$windows/docs"

version=$(build/host/mkupdate --version | sed -n '1s/^mkupdate //p')
readme() {
  cat <<TEXT
mkupdate $version: the makers' tool for ZOLMIR updaters

This folder holds the tool ($1) and the bare updater Updata.exe of the same version. Keep them
together: mkupdate pack puts the Updata.exe beside it in front of every update it packs.

  $1 init MyUpdate                         a starter install.env and menu picture
  $1 check MyUpdate                        what the updater will make of the folder
  $1 pack --out Game_Update.exe MyUpdate   the updater, ready to hand out
  $1 --version                             the versions of the tool and of the Updata.exe beside it
  $1 COMMAND --help                        each command's options

A folder given as the only argument (on Windows: dropped on $1 in Explorer) is checked and
packed beside itself as FOLDER_Update.exe. pack --stub FILE packs behind another Updata.exe. The
settings file install.env is described in docs/install-env.md.
TEXT
}

# Windows' Notepad reads a text without a byte order mark in the system code page and wants CR LF:
# the Windows documents get both.
windows_text() {
  printf '\xEF\xBB\xBF'
  sed 's/\r$//; s/$/\r/'
}

# The host build keeps debugging information; the packaged tool does without it.
strip -o "$linux/mkupdate" build/host/mkupdate
cp build/windows/Updata.exe "$linux/"
cp docs/install-env.md "$linux/docs/"
{
  readme ./mkupdate
  echo
  echo "The Linux tool needs zlib and libdeflate (Debian: zlib1g, libdeflate0)."
} >"$linux/README.txt"

cp build/windows/mkupdate.exe build/windows/Updata.exe "$windows/"
windows_text <docs/install-env.md >"$windows/docs/install-env.md"
readme mkupdate.exe | windows_text >"$windows/README.txt"
(cd "$out" && zip -q -r -X mkupdate-windows.zip mkupdate-windows)
rm -rf "$windows"

"$linux/mkupdate" --version
echo "package: $linux/ and $out/mkupdate-windows.zip"
