module Etudiant

pub double : Int -> Int
double x = x + x
  examples
    double 2 === 4
