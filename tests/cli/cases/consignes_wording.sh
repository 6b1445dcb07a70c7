# The wording of instruction verdicts: counts agree with their noun, an instruction without
# arguments ends at its key, a heading's colon is spaced as its language writes it.
cat > f.zorv <<'ZORV'
isZero : Int -> Bool
isZero n = n == 0
  examples
    isZero 0 ≡ True
  consignes
    @clauses 2
    @use filter
    @not-recursive
ZORV
printf '[consignes]\ndefaut = ["@pattern-matching"]\n' > zorv.toml
"$ZORV" consignes --function isZero f.zorv
"$ZORV" --lang fr consignes --function isZero f.zorv
"$ZORV" consignes f.zorv
"$ZORV" --lang fr consignes f.zorv
