"""Fixtures and helpers of the command-line tests.

build_info
    The build constants of the executable under test (release version, build
    time, commit, release-page host), read from the generated build_info.h
    beside it (or in $TARNHOOK_BUILD_DIR); None when neither exists.

masked(text)
    `text` with the time stamps that vary between runs replaced: the verbose
    prefix "tarnhook YYYY/MM/DD hh:mm:ss " by "tarnhook <T> " and the fatal
    prefix "hh:mm:ss file.cc:NN: " by "<F> ". Only line starts are touched,
    so everything else is still compared byte for byte.
"""

import os
import pathlib
import re

import pytest

_VERBOSE = re.compile(r"^tarnhook \d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", re.M)
_FATAL = re.compile(r"^\d\d:\d\d:\d\d [A-Za-z0-9_.-]+\.cc:\d+: ", re.M)


def masked(text):
    return _FATAL.sub("<F> ", _VERBOSE.sub("tarnhook <T> ", text))


def _read_build_info(path):
    consts = dict(re.findall(r'inline constexpr char (k\w+)\[\] = "([^"]*)";',
                             path.read_text(encoding="utf-8")))
    return {
        "version": consts["kReleaseVersion"],
        "build_time": consts["kBuildTime"],
        "commit": consts["kCommit"],
        "release_host": consts["kReleasePageHost"],
    }


@pytest.fixture(scope="session")
def build_info(exe):
    candidates = [pathlib.Path(exe).resolve().parent / "generated" / "build_info.h"]
    if os.environ.get("TARNHOOK_BUILD_DIR"):
        candidates.insert(0, pathlib.Path(os.environ["TARNHOOK_BUILD_DIR"])
                          / "generated" / "build_info.h")
    for path in candidates:
        if path.is_file():
            return _read_build_info(path)
    return None
