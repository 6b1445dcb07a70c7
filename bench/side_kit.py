"""What the side-by-side bench scripts share (bench/c_compile_side.sh, bench/c_run_side.py)."""
import resource
import subprocess
import sys


def cpu(cmd, **kw):
    """(user+system CPU seconds of one run of cmd, its standard output); stops on a failure."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    p = subprocess.run(cmd, capture_output=True, **kw)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode != 0:
        sys.exit(f"{' '.join(cmd)}: status {p.returncode}: {p.stderr.decode(errors='replace')[:300]}")
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime, p.stdout
