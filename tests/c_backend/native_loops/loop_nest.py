"""A nest of counted loops in one mutable region, `depth` loops deep, each turning `m` times
(the argument `main` gives `f`); the native-loop checks and bench/growth.py generate it."""


def loop_nest(depth, main):
    lines = ["f : Int -> Int", "f m =", "  var s := 0"]
    ind = "  "
    for d in range(depth):
        lines += [f"{ind}var i{d} := 0", f"{ind}while i{d} < m"]
        ind += "  "
    lines.append(f"{ind}s := s + 1")
    for d in reversed(range(depth)):
        ind = ind[:-2]
        lines.append(f"{ind}  i{d} := i{d} + 1")
    return "\n".join(lines + ["  s", "", main, ""])
