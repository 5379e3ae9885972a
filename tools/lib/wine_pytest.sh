#!/bin/sh
# Runs one black-box test file against the Windows build, inside the Wine
# prefix of tools/lib/wine_run.sh, which passes the .exe files as wrappers in
# $TARNHOOK_WINE_BIN (the program first, then dns_probe_tool.exe):
#
#   tools/lib/wine_run.sh --exe DIR/tarnhook_win-acme.exe --exe DIR/dns_probe_tool.exe \
#     tools/lib/wine_pytest.sh tests/test_NAME.py LINUX_EXE
#
# LINUX_EXE is the Linux build of the program, for the tests that compare the
# two.
exec /usr/bin/python3 -m pytest -q -p no:cacheprovider "$1" --linux-exe "$2" \
  --probe-tool "$TARNHOOK_WINE_BIN/dns_probe_tool.exe"
