-- The Idris dialect: visibility words, aliases, instances, directives.
%default total
Vect : Type
Vect = List Int
Alias : Type
  = Int
Show Colour where
  show _ = "c"
export
f : Int
private
g : Int
public export
h : Int
%runElab derive "T" [Eq, Show]
%runElab deriveMutual ["A", "B"] [Eq, Show]
%runElab derive T [Eq, 3]
%runElab other stuff
partial
p : Int
import public Data.List
