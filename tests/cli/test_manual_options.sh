#!/usr/bin/env bash
# The manual page and --help name the same options: every option --help prints is described in
# the page's OPTIONS section, and every option described there is printed by --help. Both are
# read as they are now, so an option added to one and not the other fails here.
#   test_manual_options.sh PROGRAM MANUAL_PAGE
set -uo pipefail

program=$1
page=$2

# Options that --help describes: those at the start of its indented option lines
# ("  -o, --output=FILE  ...", "      --plan  ...").
help_options=$("$program" --help | grep -E '^ +-' | sed -E 's/^ +//; s/  .*//' |
    grep -oE '(^|[ ,])--?[A-Za-z0-9@][A-Za-z0-9-]*' | tr -d ' ,' | sort -u)

# Options that the page describes: those in the tag line after each .TP of its OPTIONS section
# (".BR \-y \", \" \-\-yes", ".BI \-o \" OUT.ogg\"").
page_options=$(awk '/^\.SH / { inside = ($2 == "OPTIONS") } inside && tag { print; tag = 0 }
                    inside && /^\.TP/ { tag = 1 }' "$page" | sed 's/\\-/-/g' |
    grep -oE '(^|[ ,"])--?[A-Za-z0-9@][A-Za-z0-9-]*' | tr -d ' ,"' | sort -u)

failures=0
if [[ -z $help_options || -z $page_options ]]; then
    echo "FAIL: no options read (--help: '$help_options'; page: '$page_options')"
    exit 1
fi
while read -r option; do
    echo "FAIL: --help prints $option; the manual page does not describe it"
    failures=$((failures + 1))
done < <(comm -23 <(echo "$help_options") <(echo "$page_options"))
while read -r option; do
    echo "FAIL: the manual page describes $option; --help does not print it"
    failures=$((failures + 1))
done < <(comm -13 <(echo "$help_options") <(echo "$page_options"))
((failures == 0)) && echo "$(basename "$program"): --help and the manual page agree:" $help_options
exit $((failures > 0))
