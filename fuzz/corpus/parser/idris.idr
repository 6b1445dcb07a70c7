%default total
export
f : Int
Show T where
  show _ = "t"
%runElab derive "T" [Eq]
