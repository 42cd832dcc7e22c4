#!/bin/sh
# The kzcloud-desktop command: starts the client in the app folder ../lib/kzcloud-desktop beside it.
#
# On a file system that cannot exchange two folders in one step, a self-update moves the install aside to
# kzcloud-desktop.backup and then renames the new one into its place; a kill in between leaves no install at all.
# The old install is put back here, so this command always starts a client, which tidies up the rest itself.
command=$(readlink -f -- "$0") || exit 127
app="${command%/bin/*}/lib/kzcloud-desktop"
if [ ! -e "$app" ] && [ ! -L "$app" ] && [ -d "$app.backup" ] && [ ! -L "$app.backup" ]; then
  # Another start may have put it back first; either way the install is there afterwards.
  mv -T -- "$app.backup" "$app" 2>/dev/null
fi
exec "$app/kzcloud-desktop" "$@"
