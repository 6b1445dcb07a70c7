let rec nfib n = if n < 2 then 1 else nfib (n - 1) + nfib (n - 2) + 1

let () = print_endline (string_of_int (nfib 33))
