# The teacher walk-through in French.
L="--lang fr"
. "$CASES/walkthrough.inc"
