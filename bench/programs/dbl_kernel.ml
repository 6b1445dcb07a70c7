(* Twin of dbl_kernel.zorv: the midpoint rule for pi, printed as floor(pi * 10^9). *)
let rec integrate i n h acc =
  if i = n then acc
  else
    let x = (float_of_int i +. 0.5) *. h in
    integrate (i + 1) n h (acc +. 4.0 /. (1.0 +. x *. x))

let () =
  let n = 10000000 in
  let h = 1.0 /. float_of_int n in
  print_endline (string_of_int (int_of_float (floor (integrate 0 n h 0.0 *. h *. 1000000000.0))))
