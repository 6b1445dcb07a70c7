(* The twin of handlers.c: the handled computation as a free monad over the two operations
   (this OCaml has no effect handlers), as bench/programs/handlers.ml. *)
type 'a comp = Done of 'a | Get of (int -> 'a comp) | Put of int * (unit -> 'a comp)

let rec count n = Get (fun s -> Put (s + 1, fun () -> if n = 0 then Done s else count (n - 1)))

let rec run c st = match c with
  | Done r -> r
  | Get k -> run (k st) st
  | Put (v, k) -> run (k ()) v

let () =
  let n = if Array.length Sys.argv > 1 then int_of_string Sys.argv.(1) else 500000 in
  print_endline (string_of_int (run (count n) 0))
