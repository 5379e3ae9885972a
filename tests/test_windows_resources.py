"""The resources of the Windows .exe, read back from the file: the icon group
(ten 32-bit images, 256x256 as PNG, the others as bitmaps), the version
resource (file and product version 0.0.0.0, organisation and product names)
and the manifest. Needs only the file and wrestool (icoutils), not Wine.

Run: TARNHOOK_WINDOWS_EXE=build/mingw/tarnhook_win-acme.exe \\
         /usr/bin/python3 -m pytest -q tests/test_windows_resources.py
"""

import shutil
import struct
import subprocess

import pytest

ICON_SIZES = [256, 192, 128, 96, 64, 48, 40, 32, 24, 16]


def resource(exe, kind, name=None):
    if not shutil.which("wrestool"):
        pytest.skip("wrestool (icoutils) is not installed")
    cmd = ["wrestool", "-x", "--raw", "--type=%d" % kind]
    if name is not None:
        cmd.append("--name=%d" % name)
    data = subprocess.run(cmd + [str(exe)], capture_output=True, check=True).stdout
    assert data, "no resource of type %d in %s" % (kind, exe)
    return data


def test_icon_group_has_ten_32_bit_images(windows_exe_file):
    group = resource(windows_exe_file, 14, 1)  # RT_GROUP_ICON
    reserved, kind, count = struct.unpack_from("<HHH", group)
    assert (reserved, kind, count) == (0, 1, 10)
    sizes = []
    for i in range(count):
        w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * i)
        assert (colours, planes, bits) == (0, 1, 32)
        sizes.append(w or 256)
        assert (h or 256) == (w or 256)
        image = resource(windows_exe_file, 3, icon_id)  # RT_ICON
        assert len(image) == size
        if (w or 256) == 256:
            assert image.startswith(b"\x89PNG\r\n\x1a\n")
            width, height, depth, colour_type = struct.unpack_from(">IIBB", image, 16)
            assert (width, height, depth, colour_type) == (256, 256, 8, 6)  # 8-bit RGBA
        else:
            header, width, height, _, bitcount = struct.unpack_from("<IiiHH", image)
            assert (header, width, height, bitcount) == (40, w, 2 * w, 32)
    assert sizes == ICON_SIZES


def version_string(data, key):
    """The value of `key` in the StringFileInfo of a VS_VERSIONINFO block: a
    String entry is wLength, wValueLength (in characters), wType, the key in
    UTF-16 with its NUL, padding to 32 bits, the value."""
    encoded = key.encode("utf-16-le") + b"\x00\x00"
    at = data.find(encoded)
    assert at >= 6 and at % 2 == 0, "no version string %r" % key
    _, value_length, kind = struct.unpack_from("<HHH", data, at - 6)
    assert kind == 1  # text
    value_at = (at + len(encoded) + 3) & ~3
    return data[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\x00")


def test_version_resource(windows_exe_file):
    data = resource(windows_exe_file, 16, 1)  # RT_VERSION
    fixed_at = data.index(struct.pack("<I", 0xFEEF04BD))
    (_, _, file_ms, file_ls, product_ms, product_ls) = struct.unpack_from("<IIIIII", data, fixed_at)
    assert (file_ms, file_ls, product_ms, product_ls) == (0, 0, 0, 0)
    assert version_string(data, "CompanyName") == "ZEB"
    assert version_string(data, "ProductName") == "tarnhook"
    assert version_string(data, "OriginalFilename") == "tarnhook_win-acme.exe"
    assert version_string(data, "FileVersion") == "0.0.0.0"
    assert version_string(data, "ProductVersion") == "0.0.0.0"


def test_manifest_asks_for_utf8_long_paths_and_no_elevation(windows_exe_file):
    manifest = resource(windows_exe_file, 24, 1).decode("utf-8")  # RT_MANIFEST
    assert 'level="asInvoker"' in manifest
    assert ">UTF-8</activeCodePage>" in manifest
    assert ">true</longPathAware>" in manifest


def test_needs_only_system_dlls(windows_exe_file):
    objdump = shutil.which("x86_64-w64-mingw32-objdump")
    if not objdump:
        pytest.skip("x86_64-w64-mingw32-objdump is not installed")
    out = subprocess.run([objdump, "-p", str(windows_exe_file)], capture_output=True,
                         text=True, check=True).stdout
    dlls = sorted(line.split(":", 1)[1].strip().lower()
                  for line in out.splitlines() if "DLL Name:" in line)
    # advapi32: the access list of the machine lock's mutex (SDDL).
    assert dlls == ["advapi32.dll", "bcrypt.dll", "dnsapi.dll", "kernel32.dll", "msvcrt.dll",
                    "shell32.dll", "winhttp.dll", "ws2_32.dll"]
