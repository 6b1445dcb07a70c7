#!/usr/bin/env python3
"""bench/lsp_symbols.py [--zorv PATH] [--sizes N,M,...]

Time of the language server's textDocument/documentSymbol through the real protocol, at
doubling sizes, with the ratio of each size to the one before (linear: about 2 per doubling).
Two shapes: `lines`, one documented function a few lines long per definition, and `one-line`,
a data type whose constructors all stand on one line (symbols sharing a long line). Each
figure is the best of 3 requests on an open document, so the compilation of didOpen is not
counted. Use an optimised build; this is a measurement, never a test.
"""

import argparse
import json
import subprocess
import time


def program(shape, n):
    if shape == 'lines':
        body = ''.join(f'-- | Doc {k}.\nf{k} : Int -> Int\nf{k} x = x * {k} + 1\n\n' for k in range(n))
    else:
        body = 'data Big = ' + ' | '.join(f'A{k} Int' for k in range(n)) + '\n\n'
    return body + 'main : Unit with Stdout\nmain = printLine "x"\n'


def frame(message):
    body = json.dumps(message).encode()
    return b'Content-Length: %d\r\n\r\n' % len(body) + body


def read(p):
    length = None
    while True:
        line = p.stdout.readline()
        if not line:
            raise SystemExit('the server ended')
        if line in (b'\r\n', b'\n'):
            break
        if line.lower().startswith(b'content-length:'):
            length = int(line.split(b':')[1])
    return json.loads(p.stdout.read(length))


def symbols_time(zorv, text):
    uri = 'untitled:bench'
    p = subprocess.Popen([zorv, 'lsp'], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p.stdin.write(frame({'jsonrpc': '2.0', 'method': 'textDocument/didOpen',
                         'params': {'textDocument': {'uri': uri, 'text': text}}}))
    p.stdin.flush()
    while read(p).get('method') != 'textDocument/publishDiagnostics':
        pass
    best = None
    for k in range(3):
        t0 = time.perf_counter()
        p.stdin.write(frame({'jsonrpc': '2.0', 'id': k, 'method': 'textDocument/documentSymbol',
                             'params': {'textDocument': {'uri': uri}}}))
        p.stdin.flush()
        while 'id' not in (answer := read(p)):
            pass
        elapsed = time.perf_counter() - t0
        best = elapsed if best is None else min(best, elapsed)
    p.stdin.close()
    p.wait()
    return best, len(answer['result'])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--zorv', default='build/bin/zorv')
    ap.add_argument('--sizes', default='1000,2000,4000,8000,16000')
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(',')]
    for shape in ('lines', 'one-line'):
        print(f'{shape}:')
        print(f'{"definitions":>12} {"symbols":>8} {"seconds":>9} {"ratio":>6}')
        previous = None
        for n in sizes:
            seconds, count = symbols_time(args.zorv, program(shape, n))
            ratio = f'{seconds / previous:.2f}' if previous else ''
            print(f'{n:>12} {count:>8} {seconds:>9.4f} {ratio:>6}', flush=True)
            previous = seconds


if __name__ == '__main__':
    main()
