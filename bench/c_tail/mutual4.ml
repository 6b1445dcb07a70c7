(* Four functions calling each other in tail position, 10^7 deep. *)
let rec s0 n acc = if n = 0 then acc else s1 (n - 1) (acc + 1)
and s1 n acc = if n = 0 then acc else s2 (n - 1) (acc + 2)
and s2 n acc = if n = 0 then acc else s3 (n - 1) (acc + 3)
and s3 n acc = if n = 0 then acc else s0 (n - 1) (acc + 4)

let () = print_endline (string_of_int (s0 10000000 0))
