let rec upto a b = if a > b then [] else a :: upto (a + 1) b

let rec sieve xs count =
  match xs with
  | [] -> count
  | p :: rest -> sieve (List.filter (fun x -> x mod p <> 0) rest) (count + 1)

let () = print_endline (string_of_int (sieve (upto 2 40000) 0))
