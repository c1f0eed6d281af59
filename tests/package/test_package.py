#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the Debian package from a build tree and checks it as a user's machine would see it.

    test_package.py CPACK BUILD_DIR VERSION

1. cpack -G DEB makes twirlix_VERSION_<arch>.deb (in a directory of its own).
2. Its control fields: name, version, architecture, and Depends computed from the libraries.
3. Its files: the program, desktop entry, AppStream metainfo, icons, manual page and demo, all
   owned by root, and nothing else (no test or tool programs, nothing outside /usr).
4. Every library the program needs (its DT_NEEDED entries) comes from a package that Depends
   names, and each such dependency is satisfied by what this Debian machine has installed.
5. lintian finds no error and no warning; the copyright file is machine-readable and names the
   licence.
6. The desktop entry is valid, opens every kind of sound file the program reads with the
   installed program and names its window class and icon; the metainfo is valid and launches
   that entry; each icon is a sound PNG of the size its folder says; the manual page renders
   without warnings and documents the command line.
7. dpkg installs the package into an empty root, and the program installed there starts: under
   a private Xvfb it opens its window, of the class the desktop entry names, and keeps running
   until it is told to stop.
"""
import array
import gzip
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave
import zlib

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


# ---- control fields and dependencies ----

def parse_depends(text):
    """'a (>= 1), b | c' -> [[('a', '>=', '1')], [('b', None, None), ('c', None, None)]]"""
    groups = []
    for group in filter(None, (g.strip() for g in text.split(","))):
        alts = []
        for alt in group.split("|"):
            m = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]+)(?::\w+)?\s*(?:\(\s*([<>=]+)\s*([^)\s]+)\s*\))?\s*", alt)
            if not m:
                raise ValueError(f"cannot read dependency {alt!r}")
            alts.append((m.group(1), m.group(2), m.group(3)))
        groups.append(alts)
    return groups


def installed_version(pkg):
    r = run(["dpkg-query", "-W", "-f=${Status}\t${Version}\n", pkg])
    for line in r.stdout.splitlines():
        status, _, version = line.partition("\t")
        if status.endswith(" installed"):
            return version
    return None


def satisfied_here(alt):
    name, op, version = alt
    have = installed_version(name)
    if have is None:
        return False
    if op is None:
        return True
    dpkg_op = {">=": "ge", "<=": "le", "=": "eq", ">>": "gt", "<<": "lt"}[op]
    return run(["dpkg", "--compare-versions", have, dpkg_op, version]).returncode == 0


def needed_libraries(binary):
    r = run(["readelf", "-d", binary])
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", r.stdout)


def owning_package(soname):
    """The installed package that ships the library the dynamic linker would load for soname."""
    arch_words = {"amd64": "x86-64", "arm64": "AArch64", "i386": "i386"}
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    path = None
    for line in run(["ldconfig", "-p"]).stdout.splitlines():
        m = re.match(r"\s*(\S+) \(([^)]*)\) => (\S+)", line)
        if m and m.group(1) == soname and arch_words.get(arch, "") in m.group(2):
            path = m.group(3)
            break
    if path is None:
        return None, None
    for candidate in (path, os.path.realpath(path)):
        for form in (candidate, re.sub(r"^/usr/lib/", "/lib/", candidate),
                     re.sub(r"^/lib/", "/usr/lib/", candidate)):
            r = run(["dpkg-query", "-S", form])
            if r.returncode == 0:
                return path, r.stdout.split(":")[0].strip()
    return path, None


# ---- files inside the package ----

def read_png(path):
    """(width, height, colour type, rows of raw pixel bytes), checking every chunk's CRC."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, idat, ihdr, seen_end = 8, b"", None, False
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"bad CRC in chunk {kind!r}")
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            seen_end = True
        pos += 12 + length
    if ihdr is None or not seen_end:
        raise ValueError("IHDR or IEND missing")
    width, height, depth, colour, _, _, interlace = ihdr
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError(f"not 8-bit RGBA without interlace: depth {depth}, colour type {colour}")
    raw = zlib.decompress(idat)
    stride = 4 * width + 1
    if len(raw) != height * stride:
        raise ValueError(f"{len(raw)} bytes of pixel data for {width}x{height}")
    rows = []
    for y in range(height):
        if raw[y * stride] != 0:
            raise ValueError("a row uses a filter this check does not undo")
        rows.append(raw[y * stride + 1:(y + 1) * stride])
    return width, height, rows


def check_icon(path, size):
    try:
        width, height, rows = read_png(path)
    except (ValueError, zlib.error, struct.error) as e:
        check(False, f"icon {size}x{size} is a sound PNG: {e}")
        return
    check((width, height) == (size, size), f"icon {size}x{size}: the PNG is {width}x{height}")
    corner_alpha = rows[0][3]
    middle = rows[height // 2][4 * (width // 2) + 3]
    colours = {bytes(r[i:i + 3]) for r in rows for i in range(0, len(r), 4) if r[i + 3] == 255}
    check(corner_alpha == 0 and middle == 255 and len(colours) >= 4,
          f"icon {size}x{size} is drawn: transparent corner ({corner_alpha}), opaque middle "
          f"({middle}), {len(colours)} opaque colours")


def read_desktop_entry(path):
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, _, value = line.partition("=")
                entry[key.strip()] = value.strip()
    return entry


# ---- starting the installed program ----

def window_ids(display, *args):
    r = run(["xdotool", "search"] + list(args), env={"DISPLAY": display, "PATH": os.environ["PATH"]})
    return [w for w in r.stdout.split() if w]


def window_size(display, wid):
    r = run(["xdotool", "getwindowgeometry", "--shell", wid],
            env={"DISPLAY": display, "PATH": os.environ["PATH"]})
    geo = dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)
    return int(geo.get("WIDTH", 0)), int(geo.get("HEIGHT", 0))


def start_program(program, scratch, window_class):
    """Runs `program` under a private Xvfb; True when its window opens, of class
    `window_class`, and it keeps running."""
    home = os.path.join(scratch, "home")
    os.makedirs(home, exist_ok=True)
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-noreset", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    prog = None
    try:
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not check(number.strip().isdigit(), "a private Xvfb started"):
            return
        display = ":" + number.strip().decode()
        env = {"DISPLAY": display, "HOME": home, "PATH": os.environ["PATH"],
               "XDG_RUNTIME_DIR": home, "LANG": "C.UTF-8"}
        log = open(os.path.join(scratch, "program.log"), "w+")
        prog = subprocess.Popen([program], env=env, cwd=home, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT)
        # The window must reach its working size: the library first maps a small window of its
        # own, and a program that fails to set its graphics mode leaves only that one behind it,
        # with a message box.
        window, size, deadline = None, (0, 0), time.monotonic() + 20
        while time.monotonic() < deadline and prog.poll() is None:
            for wid in window_ids(display, "--onlyvisible", "--name", "^[Tt]wirlix"):
                size = window_size(display, wid)
                if size[0] >= 640 and size[1] >= 480:
                    window = wid
            if window:
                break
            time.sleep(0.2)
        others = [run(["xdotool", "getwindowname", w], env={"DISPLAY": display, "PATH": os.environ["PATH"]}).stdout.strip()
                  for w in window_ids(display, "--onlyvisible", "--name", ".")
                  if w != window]
        check(window is not None,
              f"the installed program opened its window (its title starts with twirlix, {size[0]}x{size[1]})")
        of_class = window_ids(display, "--onlyvisible", "--class", "^%s$" % window_class)
        check(window is not None and window in of_class,
              f"its window's class is {window_class}, as the desktop entry's StartupWMClass says")
        check(not any(o for o in others),
              "no other window (such as a message box) opened: " + (", ".join(others) or "none"))
        time.sleep(1.0)
        check(prog.poll() is None, "the program is still running a second later")
        if prog.poll() is not None or window is None:
            log.seek(0)
            print("program output:\n" + log.read(), flush=True)
    finally:
        if prog is not None:
            if prog.poll() is None:
                prog.send_signal(signal.SIGTERM)
            try:
                prog.wait(timeout=10)
            except subprocess.TimeoutExpired:
                prog.kill()
                prog.wait()
        xvfb.terminate()
        try:
            xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()


# ---- the test ----

def check_lintian(deb):
    """Debian's own checker finds no error and no warning (its notes, I:, are only printed)."""
    if not shutil.which("lintian"):
        check(False, "lintian is installed (package lintian; scripts/setup.sh --test installs it)")
        return
    r = run(["lintian", "--display-info", "--fail-on", "error,warning", deb])
    print(r.stdout.strip(), flush=True)
    findings = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:")]
    check(not findings and r.returncode == 0, "lintian finds no error and no warning: "
          + ("; ".join(findings) or "none"))


def check_copyright(path):
    """The licence in Debian's machine-readable form, naming the licence the sources name."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError as e:
        check(False, f"the copyright file reads: {e}")
        return
    check(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"),
          "the copyright file is in the machine-readable format")
    check("License: GPL-3.0-or-later" in text and "/usr/share/common-licenses/GPL-3" in text,
          "the copyright file names GPL-3.0-or-later and where its text lies")


def main():
    cpack, build_dir, version = sys.argv[1:4]
    # dpkg wants ldconfig and start-stop-daemon on the PATH, and this test calls ldconfig too.
    path = os.environ.get("PATH", "").split(":")
    os.environ["PATH"] = ":".join(path + [d for d in ("/usr/sbin", "/sbin") if d not in path])
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    scratch = tempfile.mkdtemp(prefix="twirlix-package-")
    try:
        out = os.path.join(scratch, "out")
        r = run([cpack, "-G", "DEB", "-B", out, "--config", os.path.join(build_dir, "CPackConfig.cmake")],
                cwd=build_dir)
        deb = os.path.join(out, f"twirlix_{version}_{arch}.deb")
        if not check(r.returncode == 0 and os.path.isfile(deb), f"cpack -G DEB made {os.path.basename(deb)}"):
            print(r.stdout[-3000:], r.stderr[-3000:], flush=True)
            for log in ("PreinstallOutput.log", "InstallOutput.log"):
                path = os.path.join(out, "_CPack_Packages/Linux/DEB", log)
                if os.path.isfile(path):
                    with open(path, errors="replace") as f:
                        print(f"--- {log}, last lines:\n" + "".join(f.readlines()[-30:]), flush=True)
            return

        fields = {}
        for line in run(["dpkg-deb", "-f", deb]).stdout.splitlines():
            if line[:1] not in (" ", "\t") and ":" in line:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        check(fields.get("Package") == "twirlix", f"Package: {fields.get('Package')}")
        check(fields.get("Version") == version, f"Version: {fields.get('Version')}")
        check(fields.get("Architecture") == arch, f"Architecture: {fields.get('Architecture')}")
        check(bool(fields.get("Maintainer")) and bool(fields.get("Description")),
              "Maintainer and Description are given")
        print("Depends: " + fields.get("Depends", ""), flush=True)
        try:
            depends = parse_depends(fields.get("Depends", ""))
        except ValueError as e:
            check(False, str(e))
            depends = []
        names = {alt[0] for group in depends for alt in group}

        # The files, as dpkg-deb lists them.
        listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
        entries = {}
        for line in listing:
            parts = line.split(None, 5)
            if len(parts) == 6:
                entries[parts[5].split(" -> ")[0].lstrip(".")] = (parts[0], parts[1])
        files = {p for p, (mode, _) in entries.items() if not mode.startswith("d")}
        icon_files = sorted(p for p in files
                            if re.fullmatch(r"/usr/share/icons/hicolor/\d+x\d+/apps/twirlix\.png", p))
        metainfo_path = "/usr/share/metainfo/org.twirlix.twirlix.metainfo.xml"
        expected = {"/usr/bin/twirlix", "/usr/share/applications/twirlix.desktop", metainfo_path,
                    "/usr/share/man/man1/twirlix.1.gz", "/usr/share/twirlix/demo.wav",
                    "/usr/share/doc/twirlix/copyright", "/usr/share/doc/twirlix/changelog.gz"}
        check(expected <= files, "the program, desktop entry, metainfo, manual page, demo, copyright and "
              "changelog are in it: missing "
              + (", ".join(sorted(expected - files)) or "none"))
        check(len(icon_files) >= 3, f"icons in several sizes: {len(icon_files)}")
        extra = sorted(files - expected - set(icon_files))
        check(not extra, "no other files: " + (", ".join(extra) or "none"))
        check(all(p.startswith("/usr/") for p in entries if p not in ("/", "/usr/")),
              "everything under /usr")
        check(all(owner == "root/root" for _, owner in entries.values()), "all owned by root/root")
        bin_mode = entries.get("/usr/bin/twirlix", ("", ""))[0]
        check(bin_mode == "-rwxr-xr-x", f"the program is executable: {bin_mode}")

        check_lintian(deb)

        root = os.path.join(scratch, "extracted")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        check_copyright(os.path.join(root, "usr/share/doc/twirlix/copyright"))
        program = os.path.join(root, "usr/bin/twirlix")

        # Libraries: each one the program needs is brought by a dependency this machine meets.
        needed = needed_libraries(program)
        print("needed libraries: " + ", ".join(needed), flush=True)
        check(any(n.startswith("liballeg.so") for n in needed) and
              any(n.startswith("libsndfile.so") for n in needed),
              "the program links Allegro and libsndfile")
        for soname in needed:
            path, pkg = owning_package(soname)
            if not check(pkg is not None, f"{soname} is found on this machine ({path}) in package {pkg}"):
                continue
            pkg_name = pkg.split(":")[0]
            check(pkg_name in names, f"Depends names {pkg_name}, which brings {soname}")
        for group in depends:
            text = " | ".join(n + (f" ({op} {v})" if op else "") for n, op, v in group)
            check(any(satisfied_here(alt) for alt in group), f"this machine meets {text}")
        sections = run(["readelf", "-S", program]).stdout
        check(".debug_info" not in sections, "the program is stripped of debugging information")

        # The desktop entry.
        desktop = os.path.join(root, "usr/share/applications/twirlix.desktop")
        if shutil.which("desktop-file-validate"):
            r = run(["desktop-file-validate", desktop])
            check(r.returncode == 0 and not r.stdout.strip(),
                  "desktop-file-validate accepts the entry" + (": " + r.stdout.strip() if r.stdout.strip() else ""))
        else:
            print("skip desktop-file-validate: not installed (package desktop-file-utils)", flush=True)
        entry = read_desktop_entry(desktop)
        check(entry.get("Type") == "Application", f"Type: {entry.get('Type')}")
        exec_word = entry.get("Exec", "").split()[0] if entry.get("Exec") else ""
        check(exec_word == "twirlix" and os.path.isfile(program),
              f"Exec runs the installed program: {entry.get('Exec')}")
        categories = entry.get("Categories", "").split(";")
        check("AudioVideo" in categories and "Audio" in categories, f"Categories: {entry.get('Categories')}")
        check(entry.get("Icon") == "twirlix" and bool(icon_files), f"Icon names the icons: {entry.get('Icon')}")
        check(entry.get("Terminal") == "false", f"Terminal: {entry.get('Terminal')}")
        check(entry.get("Exec", "").split()[1:] == ["%f"], f"Exec passes one file: {entry.get('Exec')}")
        mime_types = set(filter(None, entry.get("MimeType", "").split(";")))
        # Every kind of file the program opens, under each name the shared MIME database gives it.
        opened = {"audio/x-wav", "audio/wav", "audio/vnd.wave", "audio/flac", "audio/x-flac",
                  "audio/x-aiff", "audio/aiff", "audio/ogg", "audio/x-vorbis+ogg", "audio/x-opus+ogg",
                  "audio/mpeg", "audio/x-caf", "audio/x-w64", "audio/x-rf64"}
        check(opened <= mime_types,
              "MimeType names every kind of file it opens: missing " + (", ".join(sorted(opened - mime_types)) or "none"))
        window_class = entry.get("StartupWMClass", "")
        check(window_class == "Twirlix", f"StartupWMClass: {window_class}")

        # The AppStream metainfo: valid, and it launches the desktop entry.
        metainfo = os.path.join(root, metainfo_path.lstrip("/"))
        if shutil.which("appstreamcli"):
            r = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
            check(r.returncode == 0 and not re.search(r"^[EWIP]: ", r.stdout, re.M),
                  "appstreamcli validate accepts the metainfo: " + r.stdout.strip().replace("\n", " "))
        else:
            print("skip appstreamcli validate: not installed (package appstream)", flush=True)
        with open(metainfo, encoding="utf-8") as f:
            info = f.read()
        check('<launchable type="desktop-id">twirlix.desktop</launchable>' in info,
              "the metainfo launches twirlix.desktop")
        check("<screenshot" in info and "<caption>" in info, "the metainfo describes a screenshot")

        for icon in icon_files:
            size = int(re.search(r"/(\d+)x\1/", icon).group(1))
            check_icon(os.path.join(root, icon.lstrip("/")), size)

        # The manual page.
        with gzip.open(os.path.join(root, "usr/share/man/man1/twirlix.1.gz"), "rt") as f:
            page = f.read()
        th = next((line for line in page.splitlines() if line.startswith(".TH")), "")
        check(th.startswith(".TH TWIRLIX 1") and version in th and "@" not in page,
              f"manual page heading: {th}")
        words = ["FILE.wav", r"\-\-help", r"\-\-version", r"\-\-twist", r"\-\-from", r"\-\-to",
                 r"\-\-rotations", r"\-\-there\-and\-back", r"\-\-left", r"\-\-smooth", ".SH EXIT STATUS"]
        missing = [w for w in words if w not in page]
        check(not missing, "the manual page documents the command line: missing " + (", ".join(missing) or "none"))
        if shutil.which("man"):
            r = run(["man", "--warnings", "-l", os.path.join(root, "usr/share/man/man1/twirlix.1.gz")],
                    env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
            check(r.returncode == 0 and "twirlix - " in r.stdout and not r.stderr.strip(),
                  "man renders the page without warnings" + (": " + r.stderr.strip() if r.stderr.strip() else ""))
        else:
            print("skip rendering the manual page: man is not installed", flush=True)

        # The demo shipped with the package is a 16-bit stereo WAV.
        with wave.open(os.path.join(root, "usr/share/twirlix/demo.wav"), "rb") as w:
            check((w.getnchannels(), w.getsampwidth()) == (2, 2) and w.getnframes() > 0,
                  f"the shipped demo is 16-bit stereo: {w.getnchannels()} channels, "
                  f"{8 * w.getsampwidth()} bits, {w.getnframes()} frames")

        # Install with dpkg into an empty root. Its database knows no other package, so the
        # dependencies are left to the check above.
        fresh = os.path.join(scratch, "fresh-root")
        admin = os.path.join(fresh, "var/lib/dpkg")
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, d))
        open(os.path.join(admin, "status"), "w").close()
        r = run(["dpkg", "--root=" + fresh, "--log=/dev/null", "--force-depends", "--force-not-root",
                 "-i", deb])
        status = run(["dpkg-query", "--admindir=" + admin, "-W", "-f=${Status} ${Version}", "twirlix"]).stdout
        check(r.returncode == 0 and status == f"install ok installed {version}",
              f"dpkg installs it into an empty root: {status or r.stderr.strip()}")
        installed = os.path.join(fresh, "usr/bin/twirlix")
        if check(os.access(installed, os.X_OK), "the installed program is there"):
            start_program(installed, scratch, window_class)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
    print(f"{'FAILED' if failures else 'passed'}: {len(failures)} failed check(s)")
    sys.exit(1 if failures else 0)
