# A loop whose tail call's argument is a tree of Double, fixed-width and Int arithmetic on the
# parameters (`fnv (i + 1) n (bitXor h (toWord32 (mod i 256)) * 16777619)`) makes its turns
# at once, the tree computed by the host turn after turn. A turn the tree cannot compute (a
# Word64 value past int64, an Int overflow, a division by zero) goes back to the call's code;
# so does a turn whose let before the call binds such a tree (`x = (toDouble i + 0.5) * h`):
# the values, the step counts, the place and text of run-time errors and of step-budget stops
# must be those of the call's code (ZORV_EVAL_NO_LOOP_CALLS=1), of the instructions one by
# one (ZORV_EVAL_NO_NUM_OPS=1) and of the general path (ZORV_EVAL_NO_REGISTERS=1).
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
. "$(dirname "$0")/../fast_path_stops.sh"
for sw in ZORV_EVAL_NO_LOOP_CALLS ZORV_EVAL_NO_NUM_OPS ZORV_EVAL_NO_REGISTERS; do
  same_runs "$sw" num_loops.zorv num_loop_div.zorv num_let_floor.zorv
done
# Step-budget stops at every step of the first turns, then all over the runs.
same_stops num_loops.zorv 1 150 1 ZORV_EVAL_NO_LOOP_CALLS
same_stops num_loops.zorv 150 110000 257 ZORV_EVAL_NO_LOOP_CALLS
same_stops num_loops.zorv 150 110000 1009 ZORV_EVAL_NO_NUM_OPS
same_stops num_loop_div.zorv 1 1200 3 ZORV_EVAL_NO_LOOP_CALLS
same_stops num_let_floor.zorv 1 260 1 ZORV_EVAL_NO_LOOP_CALLS
