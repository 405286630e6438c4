"""Byte-for-byte comparison of a downloaded folder with its source."""

import os
from dataclasses import dataclass, field
from pathlib import Path

CHUNK = 1 << 20


@dataclass
class VerifyResult:
    files: int = 0
    missing: list = field(default_factory=list)
    extra: list = field(default_factory=list)
    different: list = field(default_factory=list)

    @property
    def ok(self):
        return not (self.missing or self.extra or self.different)

    def describe(self):
        if self.ok:
            return f"identical ({self.files} files)"
        parts = [f"{label}: {', '.join(names[:5])}" + (" ..." if len(names) > 5 else "")
                 for label, names in (("missing", self.missing), ("extra", self.extra),
                                      ("different", self.different)) if names]
        return "NOT identical; " + "; ".join(parts)


def _entries_under(root):
    """{relative posix path: Path} of everything that is not a folder."""
    found = {}
    for folder, dirs, names in os.walk(root):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            path = Path(folder, name)
            found[path.relative_to(root).as_posix()] = path
    return found


def _same_bytes(a, b):
    if a.is_symlink() or b.is_symlink() or not b.is_file():
        return False
    if a.stat().st_size != b.stat().st_size:
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            chunk = fa.read(CHUNK)
            if chunk != fb.read(CHUNK):
                return False
            if not chunk:
                return True


def verify_tree(source_root, dest_root):
    """Compares two folders: same file names, same bytes, nothing else."""
    source = _entries_under(source_root)
    dest = _entries_under(dest_root) if Path(dest_root).is_dir() else {}
    common = sorted(source.keys() & dest.keys())
    return VerifyResult(
        files=len(source),
        missing=sorted(source.keys() - dest.keys()),
        extra=sorted(dest.keys() - source.keys()),
        different=[p for p in common if not _same_bytes(source[p], dest[p])])
