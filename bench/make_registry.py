#!/usr/bin/env python3
"""Generates a freedesktop.org registry tree for the registry benchmarks.

  make_registry.py --entries N --out DIR

DIR gets system/applications/ with N desktop entries and their mimeinfo.cache (as
update-desktop-database writes it), an empty data/applications/ for the user,
config/mimeapps.list with a few defaults, and bin/ with one program per entry (each entry
runs its own program, as installed applications do, so that finding programs costs what it
costs on a real system). Point XDG_DATA_DIRS at DIR/system, XDG_DATA_HOME at DIR/data and
XDG_CONFIG_HOME at DIR/config.

Schemes: every entry declares one scheme of its own (app<i>) and one it shares with four
others (grp<i/5>); a third of all entries declare mailto; five schemes (ten0..ten4) are
declared by ten entries each. About two schemes per entry.
"""

import argparse
import os
import pathlib
import shutil


def schemes_for(i: int) -> list[str]:
    schemes = [f"app{i}", f"grp{i // 5}"]
    if i % 3 == 0:
        schemes.append("mailto")
    if i < 50:
        schemes.append(f"ten{i // 10}")
    return schemes


def entry_text(i: int, schemes: list[str], program: pathlib.Path) -> str:
    types = "".join(f"x-scheme-handler/{s};" for s in schemes)
    return (
        "[Desktop Entry]\n"
        "Type=Application\n"
        f"Name=Bench Application {i}\n"
        f"Name[de]=Benchmark-Anwendung {i}\n"
        f"GenericName=Handler {i}\n"
        f"Comment=Opens links of {len(schemes)} kinds for the registry benchmark\n"
        f"Exec={program} --open %u\n"
        f"Icon=org.example.bench.App{i}\n"
        "Terminal=false\n"
        "Categories=Network;Utility;\n"
        f"Keywords=bench;links;{i};\n"
        f"MimeType={types}\n"
    )


def write(path: pathlib.Path, text: str) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_text(text, encoding="utf-8")
    os.replace(tmp, path)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--entries", type=int, required=True)
    parser.add_argument("--out", type=pathlib.Path, required=True)
    args = parser.parse_args()

    apps = args.out / "system" / "applications"
    apps.mkdir(parents=True, exist_ok=True)
    (args.out / "data" / "applications").mkdir(parents=True, exist_ok=True)
    (args.out / "config").mkdir(parents=True, exist_ok=True)
    bin_dir = (args.out / "bin").resolve()
    bin_dir.mkdir(parents=True, exist_ok=True)
    true_program = shutil.which("true") or "/bin/true"
    if any(c.isspace() or c in "\"'\\$`" for c in str(bin_dir)):
        parser.error(f"{bin_dir}: a path that an Exec line would need to quote")

    ids_by_type: dict[str, list[str]] = {}
    for i in range(args.entries):
        desktop_id = f"org.example.bench.App{i}.desktop"
        schemes = schemes_for(i)
        # An absolute path, so the tree works without changing PATH.
        program = bin_dir / f"bench-app-{i}"
        if not program.exists():
            program.symlink_to(true_program)
        write(apps / desktop_id, entry_text(i, schemes, program))
        for s in schemes:
            ids_by_type.setdefault(f"x-scheme-handler/{s}", []).append(desktop_id)

    # The cache comes last, as when update-desktop-database runs after an installation.
    cache = "[MIME Cache]\n" + "".join(
        f"{t}={';'.join(ids)};\n" for t, ids in sorted(ids_by_type.items()))
    write(apps / "mimeinfo.cache", cache)

    # A default that is not the first association, so answers must reorder.
    last_mailto = max(i for i in range(args.entries) if i % 3 == 0)
    write(args.out / "config" / "mimeapps.list",
          "[Default Applications]\n"
          f"x-scheme-handler/mailto=org.example.bench.App{last_mailto}.desktop;\n"
          "x-scheme-handler/ten2=org.example.bench.App29.desktop;\n")


if __name__ == "__main__":
    main()
