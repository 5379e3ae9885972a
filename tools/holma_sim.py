#!/usr/bin/python3
"""holma_sim: starts the local HOLMA simulator, whose parts live in holmasim/
beside this file (certificates, store, server, cli); see --help. The tests
import it for ensure_certificates."""

import os
import sys

_here = os.path.dirname(os.path.abspath(__file__))
if _here not in sys.path:
    sys.path.insert(0, _here)

from holmasim.certificates import ensure_certificates  # noqa: E402,F401
from holmasim.cli import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
