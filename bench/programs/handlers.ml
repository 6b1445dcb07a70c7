(* The same loop with the handled computation as a free monad over the two operations
   (this OCaml has no effect handlers): each operation returns a request the handler answers. *)
type 'a comp = Done of 'a | Get of (int -> 'a comp) | Put of int * (unit -> 'a comp)

let rec count n = Get (fun s -> Put (s + 1, fun () -> if n = 0 then Done s else count (n - 1)))

let rec run c st = match c with
  | Done r -> r
  | Get k -> run (k st) st
  | Put (v, k) -> run (k ()) v

let () = print_endline (string_of_int (run (count 8000000) 0))
