(* Binary trees: a long-lived tree of depth 20 while trees of depth 4 to 20 are built,
   checked and dropped, 2^(20-d) of each depth (argv.(1) = the maximal depth). *)
type tree = Leaf | Node of tree * tree

let rec make d = if d = 0 then Node (Leaf, Leaf) else Node (make (d - 1), make (d - 1))
let rec check = function Leaf -> 0 | Node (l, r) -> 1 + check l + check r

let () =
  let max = if Array.length Sys.argv > 1 then int_of_string Sys.argv.(1) else 20 in
  Printf.printf "stretch tree of depth %d\t check: %d\n" (max + 1) (check (make (max + 1)));
  let long_lived = make max in
  let d = ref 4 in
  while !d <= max do
    let iters = 1 lsl (max - !d) in
    let total = ref 0 in
    for _ = 1 to iters do total := !total + check (make !d) done;
    Printf.printf "%d\t trees of depth %d\t check: %d\n" iters !d !total;
    d := !d + 2
  done;
  Printf.printf "long lived tree of depth %d\t check: %d\n" max (check long_lived)
