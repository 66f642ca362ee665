#!/usr/bin/env python3
"""Fails when a source file outside a ui/ folder includes a Qt Widgets header.

The headless build has no Widgets at all, so the core must never reach for one.
Usage: widgets_only_in_ui.py SOURCE_ROOT QT_HEADERS_DIR
"""
import pathlib
import re
import sys

WIDGET_MODULES = ("QtWidgets", "QtPrintSupport", "QtOpenGLWidgets")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def widget_headers(qt_headers: pathlib.Path) -> set[str]:
    names = set(WIDGET_MODULES)
    for module in WIDGET_MODULES:
        folder = qt_headers / module
        if folder.is_dir():
            names.update(p.name for p in folder.iterdir())
    return names


def offenders(root: pathlib.Path, names: set[str]) -> list[str]:
    found = []
    for folder in ("src", "tests", "bench", "fuzz"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp") or "ui" in path.relative_to(root).parts:
                continue
            for include in INCLUDE.findall(path.read_text(errors="replace")):
                first = include.split("/")[0]
                if include in names or first in WIDGET_MODULES:
                    found.append(f"{path.relative_to(root)}: {include}")
    return found


def main() -> int:
    root, qt_headers = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    names = widget_headers(qt_headers)
    if "QWidget" not in names:
        print(f"no Qt Widgets headers under {qt_headers}: cannot check", file=sys.stderr)
        return 1
    bad = offenders(root, names)
    for line in bad:
        print("Qt Widgets header outside ui/:", line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
