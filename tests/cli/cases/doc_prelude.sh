# Without a file, doc documents the Prelude it finds.
cat > P.zorv <<'ZORV'
-- | Yes or no.
data Bool = False | True
ZORV
ZORV_PRELUDE=P.zorv "$ZORV" doc; echo "exit $?"
