# The teacher walk-through in English.
L=""
. "$CASES/walkthrough.inc"
