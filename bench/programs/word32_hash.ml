(* Twin of word32_hash.zorv: FNV-1a over the low bytes of 0 .. n-1, wrapping at 2^32. *)
let rec fnv i n h =
  if i = n then h else fnv (i + 1) n (((h lxor (i mod 256)) * 16777619) land 0xFFFFFFFF)

let () = print_endline (string_of_int (fnv 0 20000000 2166136261))
