(* Folds over a list of a million Ints: a sum, a strict left fold, the length, the maximum. *)
let xs = List.init 1000000 (fun i -> i + 1)

let () =
  print_endline (string_of_int (List.fold_left (fun acc x -> acc + x * x) 0 xs));
  print_endline (string_of_int (List.fold_left ( + ) 0 xs));
  print_endline (string_of_int (List.length xs));
  print_endline (string_of_int (List.fold_left max (List.hd xs) xs))
