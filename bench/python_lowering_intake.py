"""What the intake of `_lower_recurrence_direct_v2` costs against copying the same arrays with NumPy.

Generates a recurrence builder input of about 256 MiB (large value tables: u32 sequences, bitset words, string
bytes and 32-byte digest rows, with the 19 fermion-pairing tables) and an empty template input, then times, in the
same run, one call of `_lower_recurrence_direct_v2` up to its lowering driver (which is not part of this build yet
and refuses at once) against `numpy.copy` of every column array of both inputs. The intake copies each column
once, so the ratio intake / copy should be at most 1.5.

Run with the module installed from a build with the tests: python bench/python_lowering_intake.py
"""

import pathlib
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
import builder_input_tables as builder_tables  # noqa: E402
from template_tables import TemplateBuilder  # noqa: E402
import velmorra._trindle as trindle  # noqa: E402

MIB = 2**20
REPETITIONS = 5
ROWS = {
    "u32_sequence_values": 24 * MIB,  # 96 MiB
    "bitset_words": 8 * MIB,          # 64 MiB
    "string_bytes": 48 * MIB,         # 48 MiB
    "digest_catalog": 1 * MIB,        # 36 MiB: ids and 32-byte rows
    "source_states": 64 * 1024,       # 2.25 MiB over nine columns
}
PAIRING_ROWS = {"exact_integer_limbs": 1 * MIB, "string_bytes": 1 * MIB}  # 9 MiB


def generated(rng):
    def fill(table, column, dtype, shape):
        info = np.iinfo(np.dtype(dtype))
        return rng.integers(info.min, info.max, size=shape, dtype=np.dtype(dtype), endpoint=True)
    return fill


def template_input():
    return TemplateBuilder(compiled_model_digest=bytes([0xC1]) * 32, prepared_kernel_pack_digest=bytes([0xC2]) * 32,
                           catalog_digest=bytes([0xC3]) * 32).finish()


def intake_seconds(builder, template):
    start = time.perf_counter()
    try:
        trindle._lower_recurrence_direct_v2(
            builder, template, b"{}", "c2" * 32, "5e" * 32, "unused-destination", point_tile_size=64,
            workspace_mib=16, relation_discovery_mode="off", relation_discovery_precision_digits=96,
            relation_discovery_probe_count=4, relation_discovery_verification_probe_count=4,
            relation_discovery_relative_tolerance=1e-70, relation_discovery_absolute_tolerance=1e-80,
            relation_discovery_seed=0x56454C4D, color_accuracy="lc")
    except trindle.CompatibilityError:
        pass  # the driver's refusal: the intake is complete
    return time.perf_counter() - start


def copy_seconds(arrays):
    start = time.perf_counter()
    copies = [np.copy(a) for a in arrays]
    del copies
    return time.perf_counter() - start


def main():
    rng = np.random.default_rng(105)
    builder = builder_tables.builder_input(ROWS, fermion_pairing=PAIRING_ROWS, fill=generated(rng))
    template = template_input()
    tables = [*builder.tables, *builder.fermion_pairing_tables, *template.tables]
    arrays = [column.values for table in tables for column in table.columns]
    size = sum(a.nbytes for a in arrays)
    intake_seconds(builder, template)  # warm-up
    copy_seconds(arrays)
    intake = min(intake_seconds(builder, template) for _ in range(REPETITIONS))
    copy = min(copy_seconds(arrays) for _ in range(REPETITIONS))
    print(f"{len(arrays)} columns, {size / MIB:.1f} MiB: intake {intake * 1e3:8.1f} ms   numpy.copy {copy * 1e3:8.1f} ms"
          f"   intake/copy {intake / copy:5.2f} (best of {REPETITIONS}; at most 1.5 expected)")


if __name__ == "__main__":
    main()
