#!/bin/sh
# expect.sh STATUS STDOUT-FILE STDERR-FILE: the text an .expected file holds.
printf 'status %s\n--- stdout\n' "$1"
cat "$2"
printf -- '--- stderr\n'
cat "$3"
