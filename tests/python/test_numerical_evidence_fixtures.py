"""The numerical relation evidence fixtures of the core tests are exactly what their producer writes:
the golden document, its context and facts, and the mutation table."""

import pathlib
import subprocess
import sys

PRODUCER = (pathlib.Path(__file__).resolve().parents[1] / "core" / "recurrence" / "numerical_evidence" / "fixtures"
            / "make_numerical_evidence.py")


def test_the_producer_regenerates_every_fixture_byte_for_byte():
    result = subprocess.run([sys.executable, str(PRODUCER), "--check"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
