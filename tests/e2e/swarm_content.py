"""Deterministic sample content and its v1 .torrent, with room for the
keys this system adds to torrent descriptions."""

import random
import sys
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ltimport import import_libtorrent  # noqa: E402

lt = import_libtorrent()

DEFAULT_NAME = "SampleContent"
DEFAULT_PIECE_SIZE = 64 * 1024

@dataclass(frozen=True)
class FileSpec:
    path: str  # relative to the content folder, "/"-separated
    size: int


# A few MB: a nested subfolder, files that start and end inside pieces, one
# that spans an exact multiple of 64 KiB from an unaligned offset, and one of
# three bytes.
DEFAULT_FILES = (
    FileSpec("Data/Levels/level1.pak", 1_234_567),
    FileSpec("Data/Levels/level2.pak", 655_360),
    FileSpec("Data/textures.pak", 1_060_921),
    FileSpec("Game.bin", 987_654),
    FileSpec("readme.txt", 3),
)

CHUNK = 1 << 20


def scaled_files(scale, files=DEFAULT_FILES):
    """The same layout with every file larger than a few bytes scaled."""
    return tuple(FileSpec(f.path, f.size if f.size < 1024 else int(f.size * scale))
                 for f in files)


def parse_file_spec(text):
    """"sub/name.bin:12345" -> FileSpec."""
    path, sep, size = text.rpartition(":")
    if not sep or not path or not size.isdigit():
        raise ValueError(f"expected PATH:SIZE, got {text!r}")
    return FileSpec(path, int(size))


def _check_relative(path):
    parts = path.split("/")
    if path.startswith("/") or any(p in ("", ".", "..") for p in parts):
        raise ValueError(f"not a plain relative path: {path!r}")
    return parts


def make_content(parent, name=DEFAULT_NAME, files=DEFAULT_FILES, seed=1):
    """Writes parent/name/<files> with bytes that depend only on seed and
    each file's path. Returns the content folder."""
    root = Path(parent) / name
    for file_spec in files:
        target = root.joinpath(*_check_relative(file_spec.path))
        target.parent.mkdir(parents=True, exist_ok=True)
        rng = random.Random(f"{seed}/{file_spec.path}")
        with open(target, "wb") as out:
            left = file_spec.size
            while left:
                n = min(left, CHUNK)
                out.write(rng.randbytes(n))
                left -= n
    return root


@dataclass(frozen=True)
class Torrent:
    path: Path          # the .torrent file
    save_path: Path     # folder that holds the content folder
    name: str           # the content folder's name
    info_hash: str      # v1 info-hash, 40 hex digits
    total_size: int
    piece_size: int
    num_pieces: int
    files: tuple

    @property
    def content_root(self):
        return self.save_path / self.name


def _bencodable(value):
    """Python value -> what lt.bencode takes: str as UTF-8, dict keys as bytes."""
    if isinstance(value, bool):
        raise TypeError("bencoding has no booleans")
    if isinstance(value, (int, bytes)):
        return value
    if isinstance(value, str):
        return value.encode()
    if isinstance(value, (list, tuple)):
        return [_bencodable(v) for v in value]
    if isinstance(value, dict):
        return {(k.encode() if isinstance(k, str) else k): _bencodable(v)
                for k, v in value.items()}
    raise TypeError(f"cannot bencode {type(value).__name__}")


def make_torrent(save_path, name, out_path, announce_url, *,
                 piece_size=DEFAULT_PIECE_SIZE, files=None,
                 extra_keys=None, file_keys=None):
    """Makes a v1 .torrent of save_path/name.

    files: the FileSpecs in torrent order (default: every file found, sorted).
    extra_keys: added to the top-level dictionary (outside "info").
    file_keys: {relative path: {key: value}} added to that file's entry in
    "info"/"files" (this changes the info-hash).
    """
    save_path = Path(save_path)
    root = save_path / name
    if files is None:
        files = tuple(FileSpec(p.relative_to(root).as_posix(), p.stat().st_size)
                      for p in sorted(root.rglob("*")) if p.is_file())
    if not files:
        raise ValueError(f"no files under {root}")
    storage = lt.file_storage()
    for file_spec in files:
        _check_relative(file_spec.path)
        storage.add_file(f"{name}/{file_spec.path}", file_spec.size)
    creator = lt.create_torrent(storage, piece_size, flags=lt.create_torrent.v1_only)
    creator.set_creator("quillmar e2e swarm")
    creator.add_tracker(announce_url)
    lt.set_piece_hashes(creator, str(save_path))
    entry = creator.generate()

    for key, value in (extra_keys or {}).items():
        entry[_bencodable(key)] = _bencodable(value)
    if file_keys:
        by_path = {b"/".join(f[b"path"]).decode(): f for f in entry[b"info"][b"files"]}
        for path, keys in file_keys.items():
            if path not in by_path:
                raise KeyError(f"no file {path!r} in the torrent")
            by_path[path].update(_bencodable(keys))

    data = lt.bencode(entry)
    out_path = Path(out_path)
    out_path.parent.mkdir(parents=True, exist_ok=True)
    out_path.write_bytes(data)
    info = lt.torrent_info(str(out_path))
    return Torrent(path=out_path, save_path=save_path, name=name,
                   info_hash=str(info.info_hashes().v1),
                   total_size=info.total_size(), piece_size=info.piece_length(),
                   num_pieces=info.num_pieces(), files=tuple(files))


def describe_torrent(torrent):
    return (f"{torrent.name}: {len(torrent.files)} files, {torrent.total_size:,} bytes, "
            f"{torrent.num_pieces} pieces of {torrent.piece_size // 1024} KiB, "
            f"info-hash {torrent.info_hash}")
