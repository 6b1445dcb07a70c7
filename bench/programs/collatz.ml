(* Collatz step counts with a mutable loop: the total number of steps for 1..n. *)
let steps n =
  let k = ref n and c = ref 0 in
  while !k <> 1 do
    if !k mod 2 = 0 then k := !k / 2 else k := 3 * !k + 1;
    incr c
  done;
  !c

let () =
  let total = ref 0 in
  for i = 1 to 230000 do total := !total + steps i done;
  print_endline (string_of_int !total)
