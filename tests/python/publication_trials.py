"""One trial of a seeded-edit test of a build function: whatever the build publishes, packaged as the tests
package it, the load accepts; whatever it refuses leaves nothing behind. And the edits such tests share."""

import os
import shutil

import pytest

import velmorra._trindle as trindle


def trial_count(default):
    """The number of trials of a seeded-edit test: `default`, or the number the environment variable
    TRINDLE_PUBLICATION_TRIALS gives, for a long run by hand."""
    return int(os.environ.get("TRINDLE_PUBLICATION_TRIALS", default))


def non_identifier(rng, old, file_name=False):
    """A text made from `old` that is no identifier (1 to 255 bytes: an ASCII letter or digit, then ASCII letters,
    digits or "+,-.:_~"): empty, with a blank before, after or inside, a non-ASCII letter first, a NUL byte, a slash
    or 256 bytes long. With `file_name`, one that names a file (no NUL, at most 255 bytes)."""
    texts = ["", " " + old, old + " ", "a b", "\u00e9" + old, old + "/x"]
    if not file_name:
        texts += [old + "\0", "k" * 256]
    return rng.choice(texts)


def repeated_or_swapped_rows(rng, rows):
    """The row order of a table of `rows` rows with one row repeated at its end, or (of two rows or more) two rows
    swapped; and a description."""
    if rows < 2 or rng.random() < 0.5:
        i = rng.randrange(rows)
        return [*range(rows), i], f"row {i} repeated"
    i, j = sorted(rng.sample(range(rows), 2))
    order = list(range(rows))
    order[i], order[j] = j, i
    return order, f"rows {i} and {j} swapped"


def published_and_loaded(root, write, untouched, what, check=None):
    """Runs `write()`, which builds and packages an artifact under `root`. A refusal (ValueError or a module error)
    must leave the directory `untouched` empty, and gives False; a publication must open with `Runtime(root)` (and,
    given `check`, the runtime must pass `check(runtime, what)`), and gives True. `root` is removed afterwards; `what`
    describes the trial in a failure."""
    try:
        try:
            write()
        except (ValueError, trindle.TrindleError):
            assert os.listdir(untouched) == [], what
            return False
        try:
            runtime = trindle.Runtime(str(root))
        except trindle.TrindleError as error:
            pytest.fail(f"{what}: the build published what the load refuses: {error}")
        if check is not None:
            check(runtime, what)
        return True
    finally:
        shutil.rmtree(root, ignore_errors=True)
