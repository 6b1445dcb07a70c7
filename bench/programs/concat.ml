(* One text joined from 100,000 two-character pieces. *)
let () = print_endline (string_of_int (String.length (String.concat "" (List.init 100000 (fun _ -> "ab")))))
