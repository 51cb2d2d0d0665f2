"""Fails when a Windows executable imports a DLL that Windows itself does not ship.

  python3 check_imports.py PROGRAM.exe

vorlen.exe is handed out as one file: a DLL of the toolchain or of a library (libstdc++-6.dll,
libwinpthread-1.dll, libcurl.dll...) would have to lie beside it.
"""

from __future__ import annotations

import re
import subprocess
import sys

# Part of every Windows 10 and 11 installation.
WINDOWS_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "gdi32.dll",
    "kernel32.dll", "msvcrt.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "secur32.dll",
    "shell32.dll", "shlwapi.dll", "user32.dll", "userenv.dll", "uuid.dll", "version.dll",
    "winmm.dll", "ws2_32.dll", "wldap32.dll", "normaliz.dll", "iphlpapi.dll",
}


def imports(program: str) -> list[str]:
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", program], check=True,
                          capture_output=True, text=True).stdout
    return re.findall(r"^\s*DLL Name: (\S+)", dump, re.M)


def main(argv: list[str]) -> int:
    names = imports(argv[0])
    if not names:
        print(f"{argv[0]}: no imports found; is it a Windows executable?", file=sys.stderr)
        return 1
    foreign = sorted(n for n in names if n.lower() not in WINDOWS_DLLS and
                     not n.lower().startswith("api-ms-win-"))
    print(f"{argv[0]} imports: {', '.join(names)}")
    if foreign:
        print(f"not part of Windows: {', '.join(foreign)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
