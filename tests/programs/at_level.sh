# Sourced by the harnesses that run zorv at an optimisation level (levels_agree.sh,
# tests/prelude/image_agree.sh); they set $zorv, $work and $per_run.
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
  (cd "$dir" && env -u ZORV_NO_OPT HOME="$dir" "$@" $opt_env timeout -k 5 "$per_run" \
     "$zorv" "$al_command" $opt_flag "$al_file" < "$al_input" > "$al_prefix.out" 2> "$al_prefix.err")
  echo $? > "$al_prefix.status"
}
