"""Times a call against SHA-256 over the same column bytes, in alternating pairs of one run."""

import hashlib
import statistics
import time

MIB = 2**20
REPETITIONS = 5


def hash_seconds(arrays):
    start = time.perf_counter()
    hash_ = hashlib.sha256()
    for array in arrays:
        hash_.update(array.data)
    hash_.digest()
    return time.perf_counter() - start


def compare(label, call_seconds, arrays, goal):
    """Prints the best call and hash times, their ratio and the median ratio of the pairs."""
    size = sum(a.nbytes for a in arrays)
    call_seconds()  # warm-up
    hash_seconds(arrays)
    pairs = [(call_seconds(), hash_seconds(arrays)) for _ in range(REPETITIONS)]
    call = min(c for c, _ in pairs)
    digest = min(h for _, h in pairs)
    typical = statistics.median(c / h for c, h in pairs)
    print(f"{len(arrays)} columns, {size / MIB:.1f} MiB: {label} {call * 1e3:8.1f} ms   sha256 {digest * 1e3:8.1f} ms"
          f"   {label}/sha256 {call / digest:5.2f} (best of {REPETITIONS}; median of pairs {typical:5.2f};"
          f" at most {goal} expected)")
