-- The Idris dialect: do blocks stay EBlock, let without in is accepted.
main = do
  let x = 1
  printLn x
f = \x => x
