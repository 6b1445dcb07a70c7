# The same loop with a generator as the handled computation: each operation is a yield
# the handler answers.
def count(n):
    while True:
        s = yield ("get",)
        yield ("put", s + 1)
        if n == 0:
            return s
        n -= 1

def run_state(comp, st):
    try:
        op = next(comp)
        while True:
            if op[0] == "get":
                op = comp.send(st)
            else:
                st = op[1]
                op = comp.send(None)
    except StopIteration as stop:
        return stop.value

print(run_state(count(8000000), 0))
