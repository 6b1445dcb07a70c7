let rec safe q d = function
  | [] -> true
  | c :: rest -> q <> c && q <> c + d && q <> c - d && safe q (d + 1) rest

let rec place n col qs =
  if col > n then 0 else (if safe col 1 qs then solve n (col :: qs) else 0) + place n (col + 1) qs
and solve n qs = if List.length qs = n then 1 else place n 1 qs

let () = print_endline (string_of_int (solve 11 []))
