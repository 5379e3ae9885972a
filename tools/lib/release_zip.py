#!/usr/bin/python3
"""release_zip: the release zip and its checksum file, the same bytes for the
same inputs wherever and whenever it runs.

    tools/lib/release_zip.py --time 2024-06-06T17:42:37Z --out DIR/NAME.zip \\
        NAME_IN_ZIP=PATH...
    tools/lib/release_zip.py --from OLD.zip --out DIR/NAME.zip NAME_IN_ZIP=PATH...

The zip holds the given files at its top level in the order given, then
SHA256SUMS with their SHA-256 in the format of sha256sum. Beside it,
NAME.zip.sha256 holds the zip's own. Nothing of the files' own times, owners
or permissions is kept: every entry carries the given time (UTC, the build
time of the release) and the attributes of a plain file, and is compressed
with deflate at level 9.

With --from, the files, their order and the time come from a release zip
made before, whose SHA256SUMS must match its files, and each NAME_IN_ZIP=PATH
replaces the file of that name (tools/release_sign.sh puts the signed .exe in
place of the unsigned one). Without replacements the result is OLD.zip's
bytes.
"""

import argparse
import datetime
import hashlib
import io
import os
import sys
import zipfile

SUMS_NAME = "SHA256SUMS"
# MS-DOS attributes: an ordinary file with the archive bit, as Windows writes.
FILE_ATTRIBUTES = 0x20


class ReleaseError(Exception):
    pass


def parse_time(text):
    try:
        t = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")
    except ValueError:
        raise ReleaseError("--time must look like 2024-06-06T17:42:37Z, not %r" % text)
    if t.year < 1980:
        raise ReleaseError("--time before 1980 cannot be stored in a zip: %s" % text)
    return (t.year, t.month, t.day, t.hour, t.minute, t.second)


def parse_entries(specs, allow_none=False):
    entries = []
    for spec in specs:
        name, sep, path = spec.partition("=")
        if not sep or not name or not path:
            raise ReleaseError("an entry is NAME=PATH, not %r" % spec)
        if "/" in name or "\\" in name or name in (".", "..", SUMS_NAME):
            raise ReleaseError("not a file name for the top of the zip: %r" % name)
        if name in (n for n, _ in entries):
            raise ReleaseError("%s given twice" % name)
        with open(path, "rb") as f:
            entries.append((name, f.read()))
    if not entries and not allow_none:
        raise ReleaseError("no files given")
    return entries


def read_release(path):
    """(entries, time) of a zip made by this tool, its SHA256SUMS checked."""
    try:
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
            if not infos or infos[-1].filename != SUMS_NAME:
                raise ReleaseError("%s does not end with %s" % (path, SUMS_NAME))
            times = {info.date_time for info in infos}
            if len(times) != 1:
                raise ReleaseError("the entries of %s differ in their time" % path)
            entries = [(info.filename, z.read(info)) for info in infos[:-1]]
            sums = z.read(infos[-1])
    except (zipfile.BadZipFile, zipfile.LargeZipFile) as e:
        raise ReleaseError("%s: %s" % (path, e))
    if sums != sha256sums(entries):
        raise ReleaseError("the %s of %s does not match its files" % (SUMS_NAME, path))
    return entries, times.pop()


def replace_entries(entries, replacements):
    names = [name for name, _ in entries]
    for name, _ in replacements:
        if name not in names:
            raise ReleaseError("the zip holds no %s to replace" % name)
    new = dict(replacements)
    return [(name, new.get(name, data)) for name, data in entries]


def sha256sums(entries):
    return "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
                   for name, data in entries).encode("ascii")


def zip_bytes(entries, date_time):
    """The zip of `entries` (name, bytes) and their SHA256SUMS, as bytes."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data in entries + [(SUMS_NAME, sha256sums(entries))]:
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0  # MS-DOS: external_attr holds DOS attributes
            info.external_attr = FILE_ATTRIBUTES
            z.writestr(info, data, compresslevel=9)
    return buffer.getvalue()


def write_file(path, data):
    """Writes `data` to `path` through a temporary file, so that a failed run
    leaves no partial file under the final name."""
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--time", help="time of every entry, UTC")
    source.add_argument("--from", dest="old", metavar="OLD.zip",
                        help="take the files and their time from this release zip")
    parser.add_argument("--out", required=True, help="path of the zip to write")
    parser.add_argument("entries", nargs="*", metavar="NAME=PATH")
    args = parser.parse_args(argv[1:])
    try:
        if not args.out.endswith(".zip"):
            raise ReleaseError("--out must name a .zip file")
        if args.old is not None:
            if os.path.abspath(args.old) == os.path.abspath(args.out):
                raise ReleaseError("--from and --out name the same zip")
            entries, date_time = read_release(args.old)
            entries = replace_entries(entries, parse_entries(args.entries, allow_none=True))
        else:
            entries, date_time = parse_entries(args.entries), parse_time(args.time)
        data = zip_bytes(entries, date_time)
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        write_file(args.out, data)
        write_file(args.out + ".sha256", ("%s  %s\n" % (
            hashlib.sha256(data).hexdigest(), os.path.basename(args.out))).encode("utf-8"))
    except (OSError, ReleaseError) as e:
        print("release_zip: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
