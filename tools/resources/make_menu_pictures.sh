#!/bin/sh
# Writes the menu pictures of the pop-ups whose choices have no titles (format, size,
# quality, advanced sharpness, extended bracketing and its steps, the alarm tone) into
# app/Resources: each picture names its value, as the button picture of the same number
# does ("D1049" and "D2049"), so that the open menu tells the choices apart. Needs ImageMagick's convert and
# the DejaVu Sans font. Run from the source tree's top: sh tools/resources/make_menu_pictures.sh
set -eu
out=app/Resources
# name|text|point size (11 when empty)|vertical shift
while IFS='|' read -r name text size shift; do
  [ -n "$name" ] || continue
  # -strip: no time stamps, so that the same text gives the same file.
  convert -size 96x16 'xc:rgb(47,95,159)' -font DejaVu-Sans -pointsize "${size:-11}" -fill white \
    -gravity center -annotate "+0+${shift:-0}" "$text" -strip "PNG24:$out/$name.png"
done <<'TABLE'
D1049|JPEG
D1050|RAW
D1051|DNG
D1052|RAW+JPEG
D1053|DNG+JPEG
D1112|XL
D1054|L
D1055|M
D1056|S
D1109|****|17|4
D1057|***|17|4
D1058|**|17|4
D1059|*|17|4
D1069|Sharpness
D1117|Fine sharp.
D1084|OFF
D1071|WB
D1072|Saturation
D1073|Sharpness
D1074|Contrast
D1116|Hue
D1077|BA 1
D1076|BA 2
D1075|BA 3
D1080|GM 1
D1079|GM 2
D1078|GM 3
D1081|Step 1
D1082|Step 2
D1083|Step 3
D1110|Step 4
E1001|Beep on
E1002|Beep off
TABLE
