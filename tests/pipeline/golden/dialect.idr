module Main

f : int -> Int
f x = (x)

insert : Int -> List Int -> List Int
insert x xs = x :: xs
  properties
    insert y ys = ys

implementation Read Int where
  read s = 0
