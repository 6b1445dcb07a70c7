(* The text of a list of 30,000 Ints. *)
let () = print_endline ("[" ^ String.concat ", " (List.init 30000 (fun i -> string_of_int (i + 1))) ^ "]")
