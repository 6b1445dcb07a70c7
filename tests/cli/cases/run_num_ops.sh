# Double and fixed-width arithmetic in register code: a tree of those operations (and Int
# arithmetic among them) on variables and literals is computed at once by one instruction,
# a primitive on literals once when the function is compiled. The values (NaN, -0.0, the
# infinities, 2^53, wraps at each width, numbers past int64), the step counts, the place and
# text of run-time errors and step-budget stops must be those of the instructions one by one
# (ZORV_EVAL_NO_NUM_OPS=1) and of the general path (ZORV_EVAL_NO_REGISTERS=1).
cat > dbl_ops.zorv <<'ZORV'
-- Double arithmetic in register code: the midpoint rule as a tail-recursive loop (`toDouble`,
-- literals, a let read twice), and a table of edge values through every operation: NaN,
-- -0.0, the infinities, 2^53 and its neighbour, the rounding of a sum and of huge values.
integrate : Int -> Int -> Double -> Double -> Double
integrate i n h acc =
  if i == n then acc
  else
    x = (toDouble i + 0.5) * h
    integrate (i + 1) n h (acc + 4.0 / (1.0 + x * x))

ops : Double -> Double -> List Double
ops x y = [x + y, x - y, x * y, x / y, 0.0 - x, 1.0 / x, (x + y) * 0.5 - y / 3.0]

-- Every digit of a Double, and the sign of a zero.
exact : List Double -> List String
exact xs = List.map (\d -> prim.doubleShortest d) xs

tests : Double -> Double -> List Bool
tests x y = [x == y, x /= y, x < y, x <= y, x > y, x >= y]

near : Double -> Int
near x = floor (x * 8.0) + round x + ceiling x + truncate (x / 3.0)

big : Int -> Double
big k = toDouble (k * k) + 1.0

main : Unit with Stdout
main =
  n = 1000
  h = 1.0 / toDouble n
  print (integrate 0 n h 0.0 * h)
  nan = 0.0 / 0.0
  inf = 1.0 / 0.0
  two53 = 9007199254740992.0
  cases = [(nan, 1.0), ((0.0 - 1.0) * 0.0, 0.0), (inf, 0.0 - inf), (inf, 2.0), (two53, 1.0), (0.1, 0.2), (1.0e308, 1.0e308), (0.0 - 2.5, 0.0)]
  forEach cases (\(x, y) -> print (exact (ops x y)))
  forEach cases (\(x, y) -> print (tests x y))
  forEach [0.0 - 2.5, 2.5, 0.49999999999999994, 1.0e15 + 0.5, 0.0 - 0.0] (\x -> print (near x))
  print (near 1.0e300)
  print (exact [big 94906267, big 94906265, big 3037000500])
ZORV
cat > dbl_floor.zorv <<'ZORV'
-- `floor` of a value that is not finite: the error keeps its place and text.
scaled : Double -> Double -> Int
scaled x y = floor (x / y) + 1

main : Unit with Stdout
main =
  print (scaled 7.0 2.0)
  print (scaled 1.0 0.0)
ZORV
cat > word_ops.zorv <<'ZORV'
-- Fixed-width arithmetic in register code: FNV-1a over Word32 as a tail-recursive loop, and
-- the wraps at the edges of Word8, Word32, Word64 and Int8 (2^32 - 1 + 1, 0 - 1, products
-- past the width, 2^64 - 1 beyond int64).
import Data.Word
import Data.Int

fnv : Int -> Int -> Word32 -> Word32
fnv i n h =
  if i == n then h
  else fnv (i + 1) n (Data.Word.Word32.bitXor h (toWord32 (mod i 256)) * 16777619)

w32 : Word32 -> Word32 -> List Int
w32 x y = List.map Data.Word.Word32.toInt [x + y, x - y, x * y, Data.Word.Word32.bitAnd x y, Data.Word.Word32.bitOr x y, Data.Word.Word32.complement x, div x y, mod x y]

w8 : Word8 -> Word8 -> List Int
w8 x y = List.map Data.Word.Word8.toInt [x + y, x - y, x * y]

w64 : Word64 -> Word64 -> List Word64
w64 x y = [x + y, x - y, x * y]

i8 : Int8 -> Int8 -> List Int
i8 x y = List.map Data.Int.Int8.toInt [x + y, x - y, x * y, negate x]

main : Unit with Stdout
main =
  print (Data.Word.Word32.toInt (fnv 0 3000 2166136261))
  print (w32 4294967295 1)
  print (w32 0 4294967295)
  print (w32 3000000000 7)
  print (w8 255 2)
  print (w64 18446744073709551615 1)
  print (w64 9223372036854775807 2)
  print (i8 127 1)
  print (i8 (toInt8 (0 - 128)) 3)
ZORV
cat > word_div.zorv <<'ZORV'
-- A Word32 division by zero in register code: the error keeps its place and text.
import Data.Word

share : Word32 -> Word32 -> Word32
share x y = div (x * 3) y + 1

main : Unit with Stdout
main =
  print (Data.Word.Word32.toInt (share 10 4))
  print (Data.Word.Word32.toInt (share 10 0))
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_EVAL_NO_NUM_OPS dbl_ops.zorv dbl_floor.zorv word_ops.zorv word_div.zorv
same_runs ZORV_EVAL_NO_REGISTERS dbl_ops.zorv dbl_floor.zorv word_ops.zorv word_div.zorv
# Step-budget stops at every step of the first turns of the loops, then all over the runs.
same_stops dbl_ops.zorv 1 160 1 ZORV_EVAL_NO_NUM_OPS
same_stops dbl_ops.zorv 1 160 1 ZORV_EVAL_NO_REGISTERS
same_stops dbl_ops.zorv 160 64200 997 ZORV_EVAL_NO_NUM_OPS
same_stops word_ops.zorv 1 120 1 ZORV_EVAL_NO_NUM_OPS
same_stops word_ops.zorv 200 34100 499 ZORV_EVAL_NO_NUM_OPS
same_stops word_ops.zorv 200 34100 499 ZORV_EVAL_NO_REGISTERS
