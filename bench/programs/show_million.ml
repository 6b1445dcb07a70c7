(* The text of a list of a million Ints. *)
let () = print_endline ("[" ^ String.concat ", " (List.init 1000000 (fun i -> string_of_int (i + 1))) ^ "]")
