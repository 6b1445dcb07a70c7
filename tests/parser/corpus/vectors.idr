module Data.Vectors

import public Data.List
import Data.Nat

%default total

export
data Vect n a where
  Nil : Vect Z a
  Cons : a -> Vect k a -> Vect (S k) a
  Tagged : forall k . Show a => a -> Vect k a

Matrix : Type
Matrix = List (List Int)

public export
length : Vect n a -> Nat
length [] = Z
length (_ :: xs) = S (length xs)

private
helper : Int -> Int
helper x = x + 1

interface Shape s where
  area : s -> Double

Show Colour where
  show Red = "red"
  show _ = "other"

%runElab derive "Colour" [Eq, Show]

%runElab deriveMutual ["Tree", "Forest"] [Show]

covering
loop : Int -> Int
loop n = loop (n + 1)

partial
headOf : List a -> a
headOf (x :: _) = x

main : IO ()
main = do
  let v = 3
  printLn (helper v)
  pure ()
