"""Tests of the release tools: release_zip.py (the zip and its checksums),
windows_readme.py (README.txt from README.md) and the sample credentials file.

Run: /usr/bin/python3 -m pytest -q tools/lib/release_tools_test.py
(CTest runs it as release.tools, with TARNHOOK_RELEASE_SAMPLE naming the
configured sample.)
"""

import importlib.util
import os
import pathlib
import re
import subprocess
import zipfile

import pytest

TOOLS = pathlib.Path(__file__).resolve().parent
ROOT = TOOLS.parent.parent


def load(name):
    spec = importlib.util.spec_from_file_location(name, TOOLS / (name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


release_zip = load("release_zip")
windows_readme = load("windows_readme")

TIME = "2026-12-21T10:46:10Z"
FILES = [("tarnhook_win-acme.exe", b"MZ\x90\x00" + bytes(range(256)) * 64),
         ("README.txt", "\ufeffÜber\r\n".encode("utf-8")),
         ("LICENSE", b"MIT License\n")]


def make_zip(folder, mode, mtime, time=TIME):
    folder.mkdir()
    specs = []
    for name, data in FILES:
        path = folder / name
        path.write_bytes(data)
        path.chmod(mode)
        os.utime(path, (mtime, mtime))
        specs.append("%s=%s" % (name, path))
    out = folder / "out" / "r.zip"
    assert release_zip.main(["release_zip", "--time", time, "--out", str(out)] + specs) == 0
    return out


def test_zip_depends_only_on_names_contents_and_time(tmp_path):
    first = make_zip(tmp_path / "a", 0o644, 1_000_000_000)
    old = os.umask(0o077)
    try:
        second = make_zip(tmp_path / "second-folder", 0o700, 1_800_000_000)
    finally:
        os.umask(old)
    assert first.read_bytes() == second.read_bytes()

    with zipfile.ZipFile(first) as z:
        assert z.testzip() is None
        infos = z.infolist()
        assert [i.filename for i in infos] == [n for n, _ in FILES] + ["SHA256SUMS"]
        for info in infos:
            assert info.date_time == (2026, 12, 21, 10, 46, 10)
            assert (info.create_system, info.external_attr) == (0, 0x20)
            assert info.compress_type == zipfile.ZIP_DEFLATED
        for name, data in FILES:
            assert z.read(name) == data
        z.extractall(tmp_path / "unpacked")
    # Both checksum files in the format that sha256sum itself checks.
    subprocess.run(["sha256sum", "--check", "--strict", "--quiet", "SHA256SUMS"],
                   cwd=tmp_path / "unpacked", check=True)
    assert (first.parent / "r.zip.sha256").read_text().endswith("  r.zip\n")
    subprocess.run(["sha256sum", "--check", "--strict", "--quiet", "r.zip.sha256"],
                   cwd=first.parent, check=True)

    later = make_zip(tmp_path / "later", 0o644, 1_000_000_000, time="2026-12-21T10:46:12Z")
    assert later.read_bytes() != first.read_bytes()


@pytest.mark.parametrize("args, message", [
    (["--time", "2026-12-21 10:46:10", "a=%(file)s"], "--time must look like"),
    (["--time", "1979-12-31T23:59:59Z", "a=%(file)s"], "before 1980"),
    (["a.exe"], "an entry is NAME=PATH"),
    (["dir/a.exe=%(file)s"], "not a file name"),
    (["SHA256SUMS=%(file)s"], "not a file name"),
    (["a=%(file)s", "a=%(file)s"], "a given twice"),
    (["a=%(missing)s"], "No such file"),
    ([], "no files given"),
])
def test_bad_arguments_fail_without_a_zip(tmp_path, capsys, args, message):
    file = tmp_path / "file"
    file.write_bytes(b"x")
    values = {"file": file, "missing": tmp_path / "missing"}
    args = [a % values for a in args]
    if args[:1] != ["--time"]:
        args = ["--time", TIME] + args
    out = tmp_path / "r.zip"
    assert release_zip.main(["release_zip", "--out", str(out)] + args) == 1
    assert message in capsys.readouterr().err
    assert not out.exists() and not (tmp_path / "r.zip.sha256").exists()


def test_zip_from_a_release_replaces_files_and_keeps_the_rest(tmp_path):
    old = make_zip(tmp_path / "a", 0o644, 1_000_000_000)
    again = tmp_path / "again" / "r.zip"
    assert release_zip.main(["release_zip", "--from", str(old), "--out", str(again)]) == 0
    assert again.read_bytes() == old.read_bytes()
    assert ((again.parent / "r.zip.sha256").read_bytes()
            == (old.parent / "r.zip.sha256").read_bytes())

    signed = tmp_path / "signed.exe"
    signed.write_bytes(FILES[0][1] + b"signature")
    new = tmp_path / "new" / "r.zip"
    assert release_zip.main(["release_zip", "--from", str(old), "--out", str(new),
                             "tarnhook_win-acme.exe=%s" % signed]) == 0
    with zipfile.ZipFile(old) as a, zipfile.ZipFile(new) as b:
        assert [i.filename for i in b.infolist()] == [i.filename for i in a.infolist()]
        assert {i.date_time for i in b.infolist()} == {(2026, 12, 21, 10, 46, 10)}
        assert b.read("tarnhook_win-acme.exe") == signed.read_bytes()
        for name, _ in FILES[1:]:
            assert b.read(name) == a.read(name)
        b.extractall(tmp_path / "unpacked")
    subprocess.run(["sha256sum", "--check", "--strict", "--quiet", "SHA256SUMS"],
                   cwd=tmp_path / "unpacked", check=True)
    subprocess.run(["sha256sum", "--check", "--strict", "--quiet", "r.zip.sha256"],
                   cwd=new.parent, check=True)


def test_zip_from_a_bad_release_fails_without_a_zip(tmp_path, capsys):
    old = make_zip(tmp_path / "a", 0o644, 1_000_000_000)
    (tmp_path / "notzip.zip").write_bytes(b"PK not really")
    sums_wrong = tmp_path / "sums_wrong.zip"
    with zipfile.ZipFile(old) as a, zipfile.ZipFile(sums_wrong, "w") as b:
        for info in a.infolist():
            data = a.read(info)
            b.writestr(info, data.replace(b"MIT", b"MIX") if info.filename == "LICENSE" else data)
    file = tmp_path / "file"
    file.write_bytes(b"x")
    out = tmp_path / "out" / "r.zip"
    for source, entries, message in [
            (sums_wrong, [], "SHA256SUMS of %s does not match its files" % sums_wrong),
            (tmp_path / "notzip.zip", [], "File is not a zip file"),
            (old, ["other.exe=%s" % file], "the zip holds no other.exe to replace"),
            (old, ["a/b=%s" % file], "not a file name"),
            (tmp_path / "missing.zip", [], "No such file")]:
        assert release_zip.main(["release_zip", "--from", str(source), "--out", str(out)]
                                + entries) == 1
        assert message in capsys.readouterr().err
        assert not out.parent.exists()
    assert release_zip.main(["release_zip", "--from", str(old), "--out", str(old)]) == 1
    assert "--from and --out name the same zip" in capsys.readouterr().err


SAMPLE_MARKDOWN = """\
# tool

Runs `tool create <a>
<b>`, **twice**, see [the page](https://example.org/p).

## On Windows

### Install

1. Copy it:

   ```json
   "Script": {
     "Timeout": 1200,
   ```
2. Done.

| Code | Meaning |
|---|---|
| `0` | done |
| ✨ x | a \\| b |

| Option | Environment | Meaning |
|---|---|---|
| `--long` | `TOOL_LONG` | %s |

## Development

secret build notes
""" % ("word " * 30).strip()

SAMPLE_TEXT = """\
\ufeff====
tool
====

Runs tool create <a>
<b>, twice, see the page (https://example.org/p).

On Windows
==========

Install
-------

1. Copy it:

       "Script": {
         "Timeout": 1200,
2. Done.

Code  Meaning
----  -------
0     done
✨ x  a | b

--long
    Environment: TOOL_LONG
    Meaning: %s
    %s
""" % (("word " * 16).strip(), ("word " * 14).strip())


def test_readme_rendering(monkeypatch):
    monkeypatch.setattr(windows_readme, "SECTIONS", ["On Windows"])
    text = windows_readme.windows_readme(SAMPLE_MARKDOWN)
    assert "\n" not in text.replace("\r\n", "")
    assert text.replace("\r\n", "\n") == SAMPLE_TEXT


@pytest.mark.parametrize("markdown, message", [
    ("# tool\n\n## On Windows\n\ntext\n", "README.md has no section '## Exit statuses'"),
    ("# tool\n\n## Exit statuses\n\n```\ncode\n", "unclosed code block"),
    ("tool\n\n## Exit statuses\n", "does not begin with a '# ' title"),
])
def test_readme_errors(monkeypatch, markdown, message):
    monkeypatch.setattr(windows_readme, "SECTIONS", ["Exit statuses"])
    with pytest.raises(windows_readme.ReadmeError, match=re.escape(message)):
        windows_readme.windows_readme(markdown)


def test_readme_txt_of_this_project():
    """README.txt covers what a Windows administrator needs: a section of
    README.md that is renamed or dropped shows here, not in the zip."""
    text = windows_readme.windows_readme((ROOT / "README.md").read_text(encoding="utf-8"))
    assert text.startswith("\ufeff") and "\n" not in text.replace("\r\n", "")
    for mark in ("```", "**", "`", "](", "<!--"):
        assert mark not in text
    lines = text[1:].split("\r\n")
    for heading in ["On Windows", "Installing", "Signed releases",
                    "The credentials file and its permissions",
                    "Setting up win-acme", "Things to know", "Troubleshooting",
                    "Options and environment variables", "Exit statuses"]:
        assert heading in lines
    for needed in [
            "icacls C:\\ProgramData\\tarnhook\\marlo_client.ini /inheritance:r "
            "/grant:r *S-1-5-32-544:F *S-1-5-18:F",
            "wacs.exe --source manual --host www.example.org ^",
            "--dnscreatescriptarguments \"create --quiet --config",
            "Script.Timeout", "\"Timeout\": 1200,", "HTTPS_PROXY", "--quiet",
            "💀 Unable to find a suitable config file",
            "Error deploying challenge. API error: »…«",
            "certutil -hashfile tarnhook_win-acme-",
            "Unblock-File .\\tarnhook_win-acme-",
            "Get-AuthenticodeSignature .\\tarnhook_win-acme.exe",
            "\"Digital Signatures\"", "HashMismatch"]:
        assert needed in text, needed
    assert "cmake --preset" not in text  # the development notes stay out


def test_sample_credentials_file():
    path = os.environ.get("TARNHOOK_RELEASE_SAMPLE")
    if not path:
        pytest.skip("TARNHOOK_RELEASE_SAMPLE is not set (CTest sets it)")
    data = pathlib.Path(path).read_bytes()
    data.decode("ascii")
    assert data.endswith(b"\r\n") and b"\n" not in data.replace(b"\r\n", b"")
    lines = data.decode("ascii").split("\r\n")
    keys = {}
    for n, line in enumerate(lines):
        if "=" in line and not line.startswith(("#", ";")):
            key, _, value = line.partition("=")
            first = n  # the comment block right above the key begins with its name
            while first > 0 and lines[first - 1].startswith("#"):
                first -= 1
            assert first < n and lines[first].startswith("# " + key.strip() + ":"), line
            keys[key.strip()] = value.strip()
    assert set(keys) == {"endpoint", "base_url", "token"}
    assert "[%s]" % keys["endpoint"] in lines
    assert "@" not in keys["base_url"] and "." in keys["base_url"]
