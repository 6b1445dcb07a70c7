(* The primes up to a bound, by crossing out multiples in a mutable array. *)
let count_primes n =
  let arr = Array.make (n + 1) true in
  let count = ref 0 in
  for i = 2 to n do
    if arr.(i) then begin
      incr count;
      let j = ref (i * i) in
      while !j <= n do arr.(!j) <- false; j := !j + i done
    end
  done;
  !count

let () = print_endline (string_of_int (count_primes 200000))
