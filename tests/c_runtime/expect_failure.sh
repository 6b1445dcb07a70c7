#!/bin/sh
# expect_failure.sh STATUS TEXT COMMAND...: passes when COMMAND exits with STATUS and its
# standard error contains TEXT.
status=$1 text=$2
shift 2
err=$("$@" 2>&1 >/dev/null)
got=$?
if [ "$got" != "$status" ]; then echo "exit status $got, expected $status; stderr: $err"; exit 1; fi
case "$err" in
  *"$text"*) exit 0 ;;
  *) echo "stderr lacks the expected text: $err"; exit 1 ;;
esac
