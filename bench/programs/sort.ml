let rec randoms n seed = if n = 0 then [] else seed :: randoms (n - 1) ((seed * 1103515245 + 12345) mod 2147483648)

let rec split xs l r = match xs with [] -> (l, r) | x :: rest -> split rest r (x :: l)

let rec merge xs ys =
  match xs, ys with
  | [], _ -> ys
  | _, [] -> xs
  | x :: xt, y :: yt -> if x <= y then x :: merge xt ys else y :: merge xs yt

let rec msort = function
  | [] -> []
  | [x] -> [x]
  | xs -> let l, r = split xs [] [] in merge (msort l) (msort r)

let rec checksum xs i acc = match xs with [] -> acc | x :: rest -> checksum rest (i + 1) ((acc + x * i) mod 1000000007)

let () = print_endline (string_of_int (checksum (msort (randoms 200000 42)) 1 0))
