#!/usr/bin/env bash
# Rebuilds package_configs_1005.rcc, the key-mapping plan package the client ships, from the text files in
# package_configs_1005/. The archive is a plain tar with the index and the plans at its top level; names, owners and
# times are fixed so that the same files always give the same bytes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_folder="$here/package_configs_1005"
(cd "$source_folder" && ls dir_kmps.dir *.kmp) | LC_ALL=C sort |
  tar --create --file "$here/package_configs_1005.rcc" --directory "$source_folder" --format=ustar \
      --owner=0 --group=0 --numeric-owner --mtime=@0 --mode=0644 --no-recursion --files-from=-
echo "wrote $here/package_configs_1005.rcc"
