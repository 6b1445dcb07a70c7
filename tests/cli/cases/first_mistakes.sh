# Forty-one mistakes of a first-year student, one small program each (first_mistakes.files/):
# the first message of `check`, in English and in French, with its key, its place and its
# first note or hint, then that of `run` when it is another one. The first message is the one
# a student reads: it must name the right place, say what is wrong in the student's words and
# never point the wrong way.
first() {
  awk '/^#zorv-key/ { if (key) exit; key = $2; sub(/\.[a-z]+$/, "", key); next }
       key && head == "" { head = $0; next }
       key && place == "" && /^ --> / { place = $2; sub(/^[^:]*:/, "", place); next }
       key && note == "" && /^  = / { note = $0 }
       END { if (!key) { print "(nothing)"; exit }
             printf "%s %s\n      %s\n", key, place, head; if (note != "") printf "    %s\n", note }'
}
for f in *.zorv; do
  echo "${f%.zorv}"
  for lang in en fr; do
    c=$(ZORV_DIAG_KEYS=1 "$ZORV" --lang $lang check "$f" 2>&1 >/dev/null | first)
    echo "  check $lang $c"
    r=$(ZORV_DIAG_KEYS=1 "$ZORV" --lang $lang run "$f" 2>&1 >/dev/null </dev/null | first)
    [ "$r" = "$c" ] || echo "  run $lang $r"
  done
done
