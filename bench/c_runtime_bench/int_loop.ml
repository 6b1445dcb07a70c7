(* The twin of int_loop.c. *)
let () =
  let n = if Array.length Sys.argv > 1 then int_of_string Sys.argv.(1) else 100000000 in
  let acc = ref 0 in
  for i = 0 to n - 1 do
    acc := ((!acc * 3) + (i land 7)) land 0xFFFFF
  done;
  Printf.printf "%d\n" !acc
