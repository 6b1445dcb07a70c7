# Sourced by the harnesses that run zorv at an optimisation level (levels_agree.sh,
# tests/prelude/image_agree.sh); they set $zorv, $work and $per_run.
#
# bounded COMMAND...: COMMAND with at most $per_run seconds of CPU time, which does not move
# with the machine's load (past it the command gets SIGXCPU, status 152, and 5 s later
# SIGKILL, 137), and a wall-clock backstop ten times longer for a run that waits without
# computing (status 124). Call it inside a subshell: the limits stay on the shell that sets
# them.
bounded() {
  ulimit -S -t "$per_run"
  ulimit -H -t $((per_run + 5))
  timeout -k 5 $((per_run * 10)) "$@"
}

# over_limit STATUS: whether STATUS is one of bounded's limits.
over_limit() {
  [ "$1" -eq 124 ] || [ "$1" -eq 137 ] || [ "$1" -eq 152 ]
}
#
# at_level LEVEL COMMAND FILE INPUT OUT_PREFIX [NAME=VALUE...]: `zorv COMMAND FILE` at LEVEL
# (none: ZORV_NO_OPT=1; default: no flag; size or speed: --opt LEVEL), from a fresh home
# $work/home, with the environment's ZORV_NO_OPT removed and the NAME=VALUE pairs added,
# reading INPUT; its outputs in OUT_PREFIX.{out,err,status}. It sets dir and variables
# named opt_* and al_* only.
at_level() {
  dir=$work/home
  rm -rf "$dir"
  mkdir -p "$dir"
  case $1 in
    none) opt_env=ZORV_NO_OPT=1 opt_flag= ;;
    default) opt_env= opt_flag= ;;
    *) opt_env= opt_flag="--opt $1" ;;
  esac
  al_command=$2 al_file=$3 al_input=$4 al_prefix=$5
  shift 5
  # $opt_flag and $opt_env are unquoted on purpose: empty, or the words they hold.
  (cd "$dir" && bounded env -u ZORV_NO_OPT HOME="$dir" "$@" $opt_env \
     "$zorv" "$al_command" $opt_flag "$al_file" < "$al_input" > "$al_prefix.out" 2> "$al_prefix.err")
  echo $? > "$al_prefix.status"
}
