# A loop whose tail call's argument is a tree of Double, fixed-width and Int arithmetic on the
# parameters (`fnv (i + 1) n (bitXor h (toWord32 (mod i 256)) * 16777619)`) makes its turns
# at once, the tree computed by the host turn after turn. A turn the tree cannot compute (a
# Word64 value past int64, an Int overflow, a division by zero) goes back to the call's code;
# so does a turn whose let before the call binds such a tree (`x = (toDouble i + 0.5) * h`):
# the values, the step counts, the place and text of run-time errors and of step-budget stops
# must be those of the call's code (ZORV_EVAL_NO_LOOP_CALLS=1), of the instructions one by
# one (ZORV_EVAL_NO_NUM_OPS=1) and of the general path (ZORV_EVAL_NO_REGISTERS=1). The
# trees of num_fused.zorv leave out a wrap of a remainder within its width and fuse an xor
# with the multiplication of it: against ZORV_EVAL_NO_NUM_FUSE=1 too.
cat > num_loops.zorv <<'ZORV'
-- Loops whose turn's argument is a tree of typed arithmetic on the parameters, made by the
-- host turn after turn, and turns it cannot make: a Word64 product past int64 in some turns,
-- an Int sum that overflows into a big number and stays one, an Int8 wrap, a Bool and a
-- Double as the argument, a parameter forced in the tree.
import Data.Word
import Data.Int

fnv32 : Int -> Int -> Word32 -> Word32
fnv32 i n h =
  if i == n then h
  else fnv32 (i + 1) n (Data.Word.Word32.bitXor h (toWord32 (mod i 256)) * 16777619)

fnv64 : Int -> Int -> Word64 -> Word64
fnv64 i n h =
  if i == n then h
  else fnv64 (i + 1) n (Data.Word.Word64.bitXor h (toWord64 (mod i 256)) * 1099511628211)

sums : Int -> Int -> Int -> Int
sums i n s =
  if i == n then s
  else sums (i + 1) n (s + floor (toDouble i * 1.0e17))

mix8 : Int -> Int -> Int8 -> Int8
mix8 i n h =
  if i == n then h
  else mix8 (i + 1) n (h * 3 + toInt8 i)

last : Int -> Int -> Bool -> Bool
last i n b =
  if i == n then b
  else last (i + 1) n (toDouble i < 3.5)

grow : Int -> Int -> Double -> Double
grow i n x =
  if i >= n then x
  else grow (i + 1) n (x * 1.5 + toDouble i)

-- A let of a tree before the call, its value read by the argument's tree.
integrate : Int -> Int -> Double -> Double -> Double
integrate i n h acc =
  if i == n then acc
  else
    x = (toDouble i + 0.5) * h
    integrate (i + 1) n h (acc + 4.0 / (1.0 + x * x))

-- The let's value past int64 from some turn on (`floor` of a huge Double is a big number).
scale : Int -> Int -> Double -> Int -> Int
scale i n x s =
  if i == n then s
  else
    k = floor (x * 1000.0)
    scale (i + 1) n (x * 10.0) (s + k)

main : Unit with Stdout
main =
  print (Data.Word.Word32.toInt (fnv32 0 5000 2166136261))
  print (fnv64 0 300 7)
  print (fnv64 0 300 14695981039346656037)
  print (sums 0 200 0)
  print (Data.Int.Int8.toInt (mix8 0 300 1))
  print (last 0 10 True)
  print (last 0 2 False)
  print (grow 0 2000 1.0)
  print (grow 0 60 1.0)
  print (integrate 0 1000 0.001 0.0 * 0.001)
  print (scale 0 30 1.0 0)
ZORV
cat > num_loop_div.zorv <<'ZORV'
-- A turn whose tree divides by zero after some turns made by the host: the error keeps its
-- place and text.
import Data.Word

shares : Int -> Int -> Word32 -> Word32
shares i n h =
  if i == n then h
  else shares (i + 1) n (div (h * 7) (toWord32 (40 - i)) + 3)

main : Unit with Stdout
main =
  print (Data.Word.Word32.toInt (shares 0 30 1000))
  print (Data.Word.Word32.toInt (shares 0 60 1000))
ZORV
cat > num_let_floor.zorv <<'ZORV'
-- `floor` of a value that is not finite in a let before a loop's call, after turns made at
-- once: the error keeps its place and text.
edge : Int -> Int -> Double -> Int -> Int
edge i n x s =
  if i == n then s
  else
    k = floor (1.0 / x)
    edge (i + 1) n (x - 0.25) (s + k)

main : Unit with Stdout
main =
  print (edge 0 4 1.0 0)
  print (edge 0 9 1.0 0)
ZORV
cat > num_fused.zorv <<'ZORV'
-- Wraps of remainders by powers of two within the width or not (unsigned and signed, from
-- negative numbers), a fixed-width value's Int, xor then multiply at each width (the xor
-- either operand, its other operand computed before it or after), and a Word64 product
-- (not fused), in loops and in trees on their own.
import Data.Word
import Data.Int

w8 : Int -> Int -> Word8 -> Word8
w8 i n h =
  if i == n then h
  else w8 (i + 1) n (Data.Word.Word8.bitXor h (toWord8 (mod i 256)) * 31)

w8wide : Int -> Int -> Word8 -> Word8
w8wide i n h =
  if i == n then h
  else w8wide (i + 1) n (h + toWord8 (mod i 512))

i8 : Int -> Int -> Int8 -> Int8
i8 i n h =
  if i == n then h
  else i8 (i + 1) n (h + toInt8 (mod i 256) + toInt8 (mod i 128))

w16 : Int -> Int -> Word16 -> Word16
w16 i n h =
  if i == n then h
  else w16 (i + 1) n (toWord16 (mod i 65536 * 3) * Data.Word.Word16.bitXor h 40503)

i32 : Int -> Int -> Int32 -> Int32
i32 i n h =
  if i == n then h
  else i32 (i + 1) n (Data.Int.Int32.bitXor (h + 1) (toInt32 (mod i 4)) * (h - 977))

w64 : Int -> Int -> Word64 -> Word64
w64 i n h =
  if i == n then h
  else w64 (i + 1) n (Data.Word.Word64.bitXor h (toWord64 (mod i 256)) * 1099511628211)

odd : Int -> Int -> Word32 -> Word32
odd i n h =
  if i == n then h
  else odd (i + 1) n (h + toWord32 (mod i 3) + toWord32 (mod i (-8)))

main : Unit with Stdout
main =
  print (Data.Word.Word8.toInt (w8 (-300) 300 7))
  print (Data.Word.Word8.toInt (w8wide (-700) 700 0))
  print (Data.Int.Int8.toInt (i8 (-300) 300 0))
  print (Data.Word.Word16.toInt (w16 (-70000) 70000 1))
  print (Data.Int.Int32.toInt (i32 (-100) 100 5))
  print (w64 (-100) 100 7)
  print (Data.Word.Word32.toInt (odd (-50) 50 4000000000))
  k = 123456789
  print (Data.Word.Word32.toInt (Data.Word.Word32.bitXor (toWord32 k) (toWord32 (mod k 1024)) * 16777619))
  print (Data.Int.Int16.toInt (toInt16 (mod (0 - k) 65536)))
  print (Data.Int.Int16.toInt (toInt16 (mod (0 - k) 32768)))
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
for sw in ZORV_EVAL_NO_LOOP_CALLS ZORV_EVAL_NO_NUM_OPS ZORV_EVAL_NO_REGISTERS; do
  same_runs "$sw" num_loops.zorv num_loop_div.zorv num_let_floor.zorv num_fused.zorv
done
same_runs ZORV_EVAL_NO_NUM_FUSE num_loops.zorv num_fused.zorv
# Step-budget stops at every step of the first turns, then all over the runs.
same_stops num_loops.zorv 1 150 1 ZORV_EVAL_NO_LOOP_CALLS
same_stops num_loops.zorv 150 110000 257 ZORV_EVAL_NO_LOOP_CALLS
same_stops num_loops.zorv 150 110000 1009 ZORV_EVAL_NO_NUM_OPS
same_stops num_loop_div.zorv 1 1200 3 ZORV_EVAL_NO_LOOP_CALLS
same_stops num_let_floor.zorv 1 260 1 ZORV_EVAL_NO_LOOP_CALLS
same_stops num_fused.zorv 1 120 1 ZORV_EVAL_NO_NUM_FUSE
same_stops num_fused.zorv 120 30000 233 ZORV_EVAL_NO_NUM_FUSE
