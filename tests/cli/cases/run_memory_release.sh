# Once a run has taken a quarter of a megabyte from the heap, the pages the compilation left
# resident (the allocator's free pages, the code and read-only data read so far) go back to
# the system, from inside an allocation: the run must go on exactly as without that
# (ZORV_NO_RUN_RELEASE=1 keeps them), its output, steps, run-time errors with their excerpt
# and the library's note, and a depth stop with its culprit. The memory report
# (ZORV_MEM_DEBUG=1) shows the release made in a run that allocates, and none in one that
# does not.
cat > alloc.zorv <<'ZORV'
-- Builds a list of 100,000 cells (a few megabytes taken from the heap), then takes the head
-- of an empty one: the run's error, its place and its note into the library's code.
build : Int -> List Int -> List Int
build n acc = if n == 0 then acc else build (n - 1) (n :: acc)

main : Unit with Stdout
main =
  xs = build 100000 []
  print (List.foldl (\a x -> a + x) 0 xs)
  print (List.head (List.filter (\x -> x > 100000) xs))
ZORV
cat > deep.zorv <<'ZORV'
count : Int -> Int
count n = if n == 0 then 0 else 1 + count (n - 1)

main : Unit with Stdout
main = print (count 1000000)
ZORV
cat > small.zorv <<'ZORV'
main : Unit with Stdout
main = print (List.length [1, 2, 3])
ZORV
. "$(dirname "$0")/../fast_path_stops.sh"
same_runs ZORV_NO_RUN_RELEASE alloc.zorv small.zorv
same_depth_stop ZORV_NO_RUN_RELEASE deep.zorv 50000
for p in alloc.zorv small.zorv; do
  echo "$p: $(ZORV_MEM_DEBUG=1 "$ZORV" run "$p" 2>&1 >/dev/null | grep -c 'run: after the release') release"
done
