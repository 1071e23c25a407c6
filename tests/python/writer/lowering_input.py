"""Eager lowering inputs ("velmorra-eager-lowering-input-v1") built in Python.

`LoweringInput` starts from the ABI v1 schema file installed with the package, as any producer would: all 64
tables in inventory order, each column with its dtype text and trailing dimensions, no rows. A process fills row counts and column values;
`handed_over()` gives the object `_lower_eager_runtime_v1` reads: a SimpleNamespace tree of the identity texts,
the three catalogs, the tables of read-only NumPy columns that own their memory, and `digest`, the input digest.

The schema digest (`schema_digest`) is the SHA-256, as lowercase hexadecimal text, of the layout alone: the u64
table count; per table its name and its u32 column count; per column its name, its dtype text, its rank as one
byte and every dimension after the first as a u64. The ABI fixes it: a layout of another digest is refused.

The input digest (`input_digest`) is the SHA-256, as lowercase hexadecimal text, of: the ABI text, the process key
and the model name; the string catalog and the canonical IR catalog, each as a u64 count and its texts; the u64
table count; per table its name, its u64 row count and its u32 column count; per column its name, its dtype text,
its rank as one byte, every dimension as a u64 and its elements' bytes in memory order; last the semantic
limitations' texts, with no count before them. Integers are little-endian; every text is its UTF-8 bytes after
their u64 length.
"""

import hashlib
import importlib.resources
import json
import struct
import types

import numpy as np

ABI = "velmorra-eager-lowering-input-v1"
SCHEMA_FILE = "eager_lowering_input_schema_v1.json"
MISSING = 0xFFFFFFFF


def schema():
    """The schema file: a list of tables {"name", "columns": [{"name", "dtype", "trailing_dims", "consumed"}]}."""
    return json.loads(importlib.resources.files("velmorra").joinpath(SCHEMA_FILE).read_text())


class LoweringInput:
    """Every table of the schema with its columns, as flat value lists and row counts."""

    def __init__(self):
        self.abi = ABI
        self.process_key = ""
        self.model_name = ""
        self.string_catalog = []
        self.canonical_ir_catalog = []
        self.semantic_limitations = []
        self.rows = {}
        self.layout = {}  # table -> [(column, dtype, trailing dimensions)]
        self.values = {}  # (table, column) -> flat list
        for table in schema():
            self.rows[table["name"]] = 0
            self.layout[table["name"]] = [(c["name"], c["dtype"], tuple(c.get("trailing_dims", [])))
                                          for c in table["columns"]]
            for column in table["columns"]:
                self.values[(table["name"], column["name"])] = []

    def set_rows(self, table, rows):
        """Gives `table` `rows` rows, every column zero-filled at its length."""
        self.rows[table] = rows
        for column, _, trailing in self.layout[table]:
            self.values[(table, column)] = [0] * (rows * int(np.prod(trailing, dtype=np.int64)))

    def set(self, table, column, values):
        if (table, column) not in self.values:
            raise KeyError(f"the schema has no column {table}.{column}")
        self.values[(table, column)] = list(values)

    def column(self, table, column):
        return self.values[(table, column)]

    def handed_over(self):
        """The object the module reads."""
        tables = []
        for table, columns in self.layout.items():
            rows = self.rows[table]
            tables.append(types.SimpleNamespace(name=table, row_count=rows, columns=[
                types.SimpleNamespace(name=name, values=read_only(np.asarray(self.values[(table, name)], dtype=dtype)
                                                                  .reshape((rows, *trailing))))
                for name, dtype, trailing in columns]))
        handed = types.SimpleNamespace(abi=self.abi, process_key=self.process_key, model_name=self.model_name,
                                       string_catalog=list(self.string_catalog),
                                       canonical_ir_catalog=list(self.canonical_ir_catalog),
                                       semantic_limitations=list(self.semantic_limitations), tables=tables)
        handed.digest = input_digest(handed)
        return handed


def read_only(array):
    """A read-only array owning its memory, with the elements of `array`."""
    owned = np.array(array, order="C", copy=True)
    owned.flags.writeable = False
    return owned


def _text(hash_, text):
    data = text.encode()
    hash_.update(struct.pack("<Q", len(data)))
    hash_.update(data)


def input_digest(handed):
    """The input digest of a handed-over input (see the module docstring)."""
    hash_ = hashlib.sha256()
    _text(hash_, handed.abi)
    _text(hash_, handed.process_key)
    _text(hash_, handed.model_name)
    for catalog in (handed.string_catalog, handed.canonical_ir_catalog):
        hash_.update(struct.pack("<Q", len(catalog)))
        for entry in catalog:
            _text(hash_, entry)
    hash_.update(struct.pack("<Q", len(handed.tables)))
    for table in handed.tables:
        _text(hash_, table.name)
        hash_.update(struct.pack("<QI", table.row_count, len(table.columns)))
        for column in table.columns:
            values = column.values
            _text(hash_, column.name)
            _text(hash_, values.dtype.str)
            hash_.update(struct.pack(f"<B{values.ndim}Q", values.ndim, *values.shape))
            hash_.update(np.ascontiguousarray(values).reshape(-1).view(np.uint8))
    for entry in handed.semantic_limitations:
        _text(hash_, entry)
    return hash_.hexdigest()


def schema_digest(handed):
    """The schema digest of a handed-over input's layout (see the module docstring)."""
    hash_ = hashlib.sha256(struct.pack("<Q", len(handed.tables)))
    for table in handed.tables:
        _text(hash_, table.name)
        hash_.update(struct.pack("<I", len(table.columns)))
        for column in table.columns:
            values = column.values
            _text(hash_, column.name)
            _text(hash_, values.dtype.str)
            hash_.update(struct.pack(f"<B{values.ndim - 1}Q", values.ndim, *values.shape[1:]))
    return hash_.hexdigest()
