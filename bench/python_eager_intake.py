"""What the intake of `_lower_eager_runtime_v1` costs against SHA-256 over the same column bytes.

Generates an eager lowering input of about 256 MiB: every table of the ABI v1 schema file with about 4 MiB of
random column bytes (the intake checks the layout and the digests, not the rows' meaning), then times, in the same
run, the test seam `_testing.eager_lowering_intake` (the intake with its input digest and schema digest, without
lowering) against `hashlib.sha256` over the bytes of every column. The columns own their memory, so the intake
copies nothing and hashes every byte once: the ratio intake / hash should be at most 1.3.

Run with the module installed from a build with the tests: python bench/python_eager_intake.py
"""

import pathlib
import sys
import time
import types

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
from writer import lowering_input  # noqa: E402
import sha256_baseline  # noqa: E402
import velmorra._trindle as trindle  # noqa: E402

MIB = sha256_baseline.MIB
TABLE_BYTES = 4 * MIB


def random_column(rng, dtype, shape):
    """A read-only array owning its memory, of random bytes."""
    array = np.empty(shape, dtype=dtype)
    array.reshape(-1).view(np.uint8)[:] = rng.integers(0, 255, size=array.nbytes, dtype=np.uint8, endpoint=True)
    array.flags.writeable = False
    return array


def generated_input(rng):
    tables = []
    for table in lowering_input.schema():
        layout = [(c["name"], np.dtype(c["dtype"]), tuple(c.get("trailing_dims", []))) for c in table["columns"]]
        row_bytes = sum(dtype.itemsize * int(np.prod(trailing, dtype=np.int64)) for _, dtype, trailing in layout)
        rows = max(1, TABLE_BYTES // max(1, row_bytes))
        tables.append(types.SimpleNamespace(name=table["name"], row_count=rows, columns=[
            types.SimpleNamespace(name=name, values=random_column(rng, dtype, (rows, *trailing)))
            for name, dtype, trailing in layout]))
    handed = types.SimpleNamespace(abi=lowering_input.ABI, process_key="generated", model_name="generated",
                                   string_catalog=["a", "b"], canonical_ir_catalog=["ir:none"],
                                   semantic_limitations=["generated columns"], tables=tables)
    handed.digest = lowering_input.input_digest(handed)
    return handed


def intake_seconds(handed):
    start = time.perf_counter()
    digest = trindle._testing.eager_lowering_intake(handed)
    seconds = time.perf_counter() - start
    assert digest == handed.digest
    return seconds



def main():
    handed = generated_input(np.random.default_rng(116))
    arrays = [column.values for table in handed.tables for column in table.columns]
    sha256_baseline.compare("intake", lambda: intake_seconds(handed), arrays, "1.3")


if __name__ == "__main__":
    main()
