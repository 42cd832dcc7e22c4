#!/usr/bin/env bash
# Draws the launcher icon's fixed sizes from the product icon's SVG (the launch screen's logo), into the icon theme
# folders that the install and the running client's window icon use. Run after changing the SVG; the PNGs are kept
# in the repository so a build needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")/.."
source_svg=resources/images/AppIcon.svg
for size in 48 128 256; do
  folder="resources/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$folder"
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio "$source_svg" -o "$folder/com.kzcloud.desktop.png"
done
