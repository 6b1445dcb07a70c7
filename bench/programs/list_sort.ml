(* The library's sort on 100,000 pseudo-random Ints (a linear congruential sequence). *)
let rec randoms n seed acc =
  if n = 0 then List.rev acc else randoms (n - 1) ((seed * 1103515245 + 12345) mod 2147483648) (seed :: acc)

let () =
  let ys = List.sort compare (randoms 100000 42 []) in
  print_endline (string_of_int (List.fold_left (fun acc x -> (acc * 31 + x) mod 1000000007) 0 ys))
