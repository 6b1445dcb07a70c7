let piece i = string_of_int i ^ "," ^ string_of_int (i * 2) ^ ";"

let rec total i n acc = if i > n then acc else total (i + 1) n (acc + String.length (piece i))

let () = print_endline (string_of_int (total 1 2500000 0))
