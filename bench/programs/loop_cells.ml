(* Collatz step counts and greatest common divisors over int references (twin of
   loop_cells.zorv). *)
let steps start =
  let k = ref start and c = ref 0 in
  while !k <> 1 do
    if !k mod 2 = 0 then k := !k / 2 else k := 3 * !k + 1;
    incr c
  done;
  !c

let gcd x y =
  let a = ref x and b = ref y and r = ref 0 in
  while !b <> 0 do
    r := !a mod !b;
    a := !b;
    b := !r
  done;
  !a

let kernel n =
  let total = ref 0 in
  List.iter (fun i -> total := !total + steps i + gcd i n) (List.init n (fun i -> i + 1));
  !total

let () = print_endline (string_of_int (kernel 300000))
