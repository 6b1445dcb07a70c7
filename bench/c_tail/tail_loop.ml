(* A self tail loop of two accumulators, 10^8 turns. *)
let rec loop n acc k = if n = 0 then acc + k else loop (n - 1) (acc + n) (k + 1)

let () = print_endline (string_of_int (loop 100000000 0 0))
