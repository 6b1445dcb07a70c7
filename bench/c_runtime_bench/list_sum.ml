(* Builds a list of the Ints 1..n, sums it and drops it (argv.(1) = n). *)
let () =
  let n = if Array.length Sys.argv > 1 then int_of_string Sys.argv.(1) else 10_000_000 in
  let rec build i acc = if i = 0 then acc else build (i - 1) (i :: acc) in
  let l = build n [] in
  let s = List.fold_left ( + ) 0 l in
  print_endline (string_of_int s)
