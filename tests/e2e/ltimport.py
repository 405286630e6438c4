"""Imports Debian's python3-libtorrent, also from another CPython build.

The module lives in the system's dist-packages folder. When the interpreter
running us is not the system one (a pyenv or virtualenv python of the same
version), that folder is not on the path; it is added only when it holds an
extension module built for this interpreter's ABI.
"""

import importlib
import importlib.machinery
import sys
from pathlib import Path

SYSTEM_PACKAGE_DIRS = (Path("/usr/lib/python3/dist-packages"),)


def import_libtorrent():
    try:
        return importlib.import_module("libtorrent")
    except ImportError:
        pass
    for folder in SYSTEM_PACKAGE_DIRS:
        if any((folder / f"libtorrent{suffix}").is_file()
               for suffix in importlib.machinery.EXTENSION_SUFFIXES):
            sys.path.append(str(folder))
            return importlib.import_module("libtorrent")
    raise ImportError("libtorrent for Python is missing: install the Debian "
                      "package python3-libtorrent (and use its python3)")
