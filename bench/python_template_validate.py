"""What `_validate_recurrence_template_input_v1` costs against SHA-256 over the same column bytes.

Generates a recurrence template input of about 256 MiB: the colour-ordered model template of the tests with its
value pools grown by entries no record refers to (u32 and i32 sequences, strings and 32-byte digest rows, each
catalog kept dense and in strict canonical order, so that the template gate accepts it), then times, in the same
run, calls of `_validate_recurrence_template_input_v1` (intake, content digest, reading and the template gate)
against `hashlib.sha256` over the bytes of every column of the input. The call hashes every byte once, copies the
value pools into the template input once and the gate reads them once: the ratio validation / hash should be at
most 2.

Run with the module installed: python bench/python_template_validate.py
"""

import dataclasses
import pathlib
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests" / "python"))
import template_tables  # noqa: E402
import sha256_baseline  # noqa: E402
import velmorra._trindle as trindle  # noqa: E402

MIB = sha256_baseline.MIB
U32_VALUES, U32_ENTRY = 24 * MIB, 64      # 96 MiB of values, 7.5 MiB of ranges
I32_VALUES, I32_ENTRY = 14 * MIB, 64      # 56 MiB of values, 4.4 MiB of ranges
STRINGS, STRING_LENGTH = 768 * 1024, 64   # 48 MiB of bytes, 12 MiB of ranges
DIGESTS = 1 * MIB                         # 36 MiB: ids and 32-byte rows


def frozen(values):
    array = np.ascontiguousarray(values)
    array.flags.writeable = False
    return array


def ranges_after(ranges, count, entry):
    """`count` more identified ranges of `entry` values each after the catalog's last one."""
    ids = np.arange(len(ranges["id"]), len(ranges["id"]) + count, dtype="<u4")
    first = int(ranges["start"][-1] + ranges["count"][-1]) if len(ranges["id"]) else 0
    starts = first + np.arange(count, dtype="<u8") * entry
    return {"id": ids, "start": starts, "count": np.full(count, entry, dtype="<u8")}


def sequence_entries(rng, values, ranges, count, entry, dtype):
    """`count` entries after the last ones, in strict canonical order: every entry starts with one more than the
    largest first element so far, then its own index, then random values."""
    info = np.iinfo(dtype)
    starts = ranges["start"].astype(np.int64)
    lead = int(values[starts[ranges["count"] > 0]].max(initial=info.min)) + 1 if len(values) else 0
    grown = rng.integers(info.min, info.max, size=(count, entry), dtype=dtype, endpoint=True)
    grown[:, 0] = lead
    grown[:, 1] = np.arange(count) + (0 if info.min == 0 else info.min)
    return grown.reshape(-1)


def grown_input(rng):
    model = template_tables.colour_ordered_model_template()
    columns = {(t.name, c.name): c.values for t in model.tables for c in t.columns}

    def grow(table, added):
        for column, values in added.items():
            old = columns[(table, column)]
            columns[(table, column)] = np.concatenate([old, values.astype(old.dtype)])

    for kind, count, entry, dtype in (("u32", U32_VALUES // U32_ENTRY, U32_ENTRY, np.uint32),
                                      ("i32", I32_VALUES // I32_ENTRY, I32_ENTRY, np.int32)):
        values = columns[(f"{kind}_sequence_values", "value")]
        ranges = {c: columns[(f"{kind}_sequence_ranges", c)] for c in ("id", "start", "count")}
        grown = sequence_entries(rng, values, ranges, count, entry, dtype)
        grow(f"{kind}_sequence_ranges", ranges_after(ranges, count, entry))
        grow(f"{kind}_sequence_values", {"value": grown})

    # Strings: the last string, "/", a 12-digit counter, then letters up to the length.
    text = columns[("string_bytes", "value")]
    last = bytes(text[int(columns[("string_ranges", "start")][-1]):])
    prefix = np.frombuffer(last + b"/", dtype=np.uint8)
    counter = (np.arange(STRINGS, dtype=np.int64)[:, None] // 10 ** np.arange(11, -1, -1)) % 10 + ord("0")
    length = max(STRING_LENGTH, len(prefix) + 16)
    tail = rng.integers(ord("a"), ord("z"), size=(STRINGS, length - len(prefix) - 12), dtype=np.uint8, endpoint=True)
    strings = np.concatenate([np.broadcast_to(prefix, (STRINGS, len(prefix))), counter.astype(np.uint8), tail], axis=1)
    grow("string_ranges", {"start": len(text) + np.arange(STRINGS, dtype="<u8") * length,
                           "count": np.full(STRINGS, length, dtype="<u8")})
    grow("string_bytes", {"value": strings.reshape(-1)})

    # Digests: the last digest's leading bytes with its last byte below 0xFF among them raised by one, a 7-byte
    # big-endian counter, then random bytes.
    digests = columns[("digest_catalog", "value")]
    raised = max(j for j in range(16) if digests[-1, j] != 0xFF)
    rows = rng.integers(0, 255, size=(DIGESTS, 32), dtype=np.uint8, endpoint=True)
    rows[:, :raised + 1] = digests[-1, :raised + 1]
    rows[:, raised] += 1
    rows[:, raised + 1:raised + 8] = np.arange(DIGESTS, dtype=">u8").view(np.uint8).reshape(DIGESTS, 8)[:, 1:]
    grow("digest_catalog", {"id": np.arange(len(digests), len(digests) + DIGESTS, dtype="<u4"), "value": rows})

    tables = tuple(template_tables.Table(t.name, len(columns[(t.name, t.columns[0].name)]),
                                         tuple(template_tables.Column(c.name, frozen(columns[(t.name, c.name)]))
                                               for c in t.columns))
                   for t in model.tables)
    grown = dataclasses.replace(model, tables=tables)
    digest = template_tables.content_digest(grown)
    return dataclasses.replace(grown, digest=digest, canonical_digest=digest)


def validate_seconds(template_input):
    start = time.perf_counter()
    report = trindle._validate_recurrence_template_input_v1(template_input)
    seconds = time.perf_counter() - start
    assert report["template_input_sha256"] == template_input.digest
    return seconds



def main():
    template_input = grown_input(np.random.default_rng(109))
    arrays = [column.values for table in template_input.tables for column in table.columns]
    sha256_baseline.compare("validation", lambda: validate_seconds(template_input), arrays, "2")


if __name__ == "__main__":
    main()
