(* Prefix sums and a sieve of Eratosthenes over one int array (twin of loop_array.zorv). *)
let kernel n =
  let arr = Array.make n 0 in
  for i = 0 to n - 1 do arr.(i) <- i mod 7 done;
  for j = 1 to n - 1 do arr.(j) <- arr.(j - 1) + arr.(j) done;
  let last = arr.(n - 1) in
  for k = 0 to n - 1 do arr.(k) <- 1 done;
  arr.(0) <- 0;
  arr.(1) <- 0;
  let p = ref 2 in
  while !p * !p < n do
    if arr.(!p) = 1 then begin
      let top = (n - 1) / !p in
      for m = !p to top do arr.(m * !p) <- 0 done
    end;
    incr p
  done;
  let count = ref 0 in
  for q = 0 to n - 1 do count := !count + arr.(q) done;
  last + !count

let () = print_endline (string_of_int (kernel 10000000))
