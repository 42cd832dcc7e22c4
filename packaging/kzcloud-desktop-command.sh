#!/bin/bash
# The kzcloud-desktop command: starts the client in the app folder ../lib/kzcloud-desktop beside it.
#
# Only the command's own links are followed (a link to it from another bin folder leads to its prefix); the folders
# above it are taken as written, so a prefix whose bin/ links elsewhere (a dotfiles layout) still finds its own lib/.
command=$0
case $command in /*) ;; *) command=$PWD/$command ;; esac
while [ -L "$command" ]; do
  target=$(readlink -- "$command") || exit 127
  case $target in
    /*) command=$target ;;
    # The system reads a relative link from the folder the link really lies in.
    *) command=$(cd -P -- "${command%/*}" 2>/dev/null && pwd -P)/$target || exit 127 ;;
  esac
done
command=$(realpath --no-symlinks --canonicalize-missing -- "$command") || exit 127
app="${command%/bin/*}/lib/kzcloud-desktop"

# On a file system that cannot exchange two folders in one step, a self-update moves the install aside to
# kzcloud-desktop.backup and then renames the new one into its place; a kill in between leaves no install at all.
# The old install is put back here, so this command always starts a client, which tidies up the rest itself.
if [ ! -e "$app" ] && [ ! -L "$app" ] && [ -d "$app.backup" ] && [ ! -L "$app.backup" ]; then
  # Another start may have put it back first; either way the install is there afterwards.
  mv -T -- "$app.backup" "$app" 2>/dev/null
fi
if [ ! -x "$app/kzcloud-desktop" ]; then
  echo "$0: the client is not installed in $app" >&2
  exit 127
fi
# The client names itself by the command the user typed, in its usage and its errors.
exec -a "$0" "$app/kzcloud-desktop" "$@"
