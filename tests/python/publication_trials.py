"""One trial of a seeded-edit test of a build function: whatever the build publishes, packaged as the tests
package it, the load accepts; whatever it refuses leaves nothing behind."""

import os
import shutil

import pytest

import velmorra._trindle as trindle


def published_and_loaded(root, write, untouched, what):
    """Runs `write()`, which builds and packages an artifact under `root`. A refusal (ValueError or a module error)
    must leave the directory `untouched` empty, and gives False; a publication must open with `Runtime(root)`, and
    gives True. `root` is removed afterwards; `what` describes the trial in a failure."""
    try:
        try:
            write()
        except (ValueError, trindle.TrindleError):
            assert os.listdir(untouched) == [], what
            return False
        try:
            trindle.Runtime(str(root))
        except trindle.TrindleError as error:
            pytest.fail(f"{what}: the build published what the load refuses: {error}")
        return True
    finally:
        shutil.rmtree(root, ignore_errors=True)
