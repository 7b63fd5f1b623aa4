#!/usr/bin/env python3
"""Installations under Wine, end to end.

Each scenario packs an installer with `qminst pack`, runs it in a private copy
of a Wine prefix on a private Xvfb screen through e2e-driver.exe (which records
every window of the installer and answers it from a script), and then checks
what a user would find: the message boxes' captions, texts and buttons byte
for byte (Windows-1252), the installed files against the packed inputs,
system.ini, the screen-saver switch in the user's registry, the start of the
installed screen saver, the exit status, and that nothing was written when the
installation did not run. Pictures of the windows are kept as PNG under
ARTIFACTS/<scenario>/.

    run.py --bin BUILD/bin --work BUILD/e2e [--support-address URL] SCENARIO...
    run.py --list

Exit status: 0 all passed, 1 a check failed or the setup (Wine, Xvfb) could
not start, 77 a scenario that cannot run here (the small drive needs root).
"""

import argparse
import fcntl
import hashlib
import json
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib
from dataclasses import dataclass, field, replace
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "shipping"))
import signing  # noqa: E402

SKIPPED = 77

# Wine loads the installer under a German locale: ANSI code page 1252 and the
# buttons Ja, Nein, Abbrechen. A few scenarios run under a Russian one, whose
# ANSI code page (1251) has none of the German letters.
LOCALE = "de_DE.UTF-8"
RUSSIAN = "ru_RU.UTF-8"
# Raised when the prefix recipe below changes, so that an old template is made anew.
TEMPLATE_RECIPE = "5"

SCREEN = (1024, 768)  # the Xvfb screen, in pixels
WINDIR = "C:\\windows"  # GetWindowsDirectoryA in a Wine prefix
INSTALLER_TIMEOUT = 90  # seconds; a hang is a failure


def cp(text: str) -> bytes:
    return text.encode("cp1252")


def ascii_upper(text: str) -> str:
    """Upper case as the installer makes it: a to z only, umlauts stay."""
    return "".join(c.upper() if "a" <= c <= "z" else c for c in text)


# The installer's texts (Windows-1252).
def caption_install(title: str) -> bytes:
    return cp("Installation des Bildschirmschoners %s" % title)


def text_confirmation(saver: str, title: str, windir: str, total: int) -> bytes:
    return cp(
        "Dieses Programm installiert %s (%s Bildschirmschoner) nach %s und macht diesen zu "
        "Ihrem Standard-Bildschirmschoner. Die Installation benötigt %s Byte."
        % (saver, title, windir, grouped(total))
    )


def text_completion(windir: str, base: str) -> bytes:
    return cp(
        "Installation beendet!\r\n\r\nDie Datendateien wurden in das Verzeichnis "
        "%s\\BRANOVIK\\QUELLMAR\\%s kopiert." % (windir, ascii_upper(base))
    )


CAPTION_OVERWRITE = cp("Bildschirmschoner überschreiben?")
CAPTION_RENAME = cp("Installationsdatei umbenennen")
CAPTION_DISK_FULL = cp("Datenträger voll")
CAPTION_MISSING = cp("Fehlende Dateien")
CAPTION_OUTDATED = cp("Veraltete Dateien")
CAPTION_INFO = cp("Bestellinformation für Quellmar")


def text_write_failed(path: str) -> bytes:
    return cp("Die Datei %s konnte nicht vollständig geschrieben werden. Die Installation "
              "wurde abgebrochen." % path)


TEXT_DAMAGED = cp("Die Installationsdatei ist beschädigt oder unvollständig. Es wurde nichts "
                  "installiert.\r\n\r\nBitte laden Sie die Datei erneut herunter.")


def text_path_too_long(name: str) -> bytes:
    return cp("Der Pfad für %s ist zu lang. Es wurde nichts installiert.\r\n\r\nBitte geben "
              "Sie der Installationsdatei einen kürzeren Namen." % name)


def text_already_running(saver: str) -> bytes:
    return cp("Die Installation des Bildschirmschoners %s läuft bereits." % saver)


def text_in_use(path: str) -> bytes:
    return cp("Die Datei %s wird gerade verwendet. Bitte beenden Sie den Bildschirmschoner "
              "und starten Sie die Installation erneut." % path)


def text_not_registered(saver: str) -> bytes:
    return cp("Der Bildschirmschoner %s konnte nicht eingetragen werden. Es wurde nichts "
              "verändert." % saver)


def text_overwrite(name: str) -> bytes:
    return cp(
        "Auf Ihrem Computer ist bereits ein Bildschirmschoner mit dem Namen %s vorhanden. "
        "Soll dieser ersetzt werden?" % name
    )


def text_rename(name: str) -> bytes:
    return cp(
        "Wenn Sie den Namen der .SCR-Datei ändern möchten, müssen Sie nur die "
        "Installationsdatei %s umbenennen und diese dann erneut ausführen." % name
    )


def text_disk_full(need: int, free: int) -> bytes:
    return cp(
        "Sie benötigen zur Installation dieses Bildschirmschoners %s kB freien "
        "Festplattenspeicher im Windows-Verzeichnis. Ihr Laufwerk hat aber %s kB freien "
        "Speicher. Soll die Installation trotzdem fortgesetzt werden?"
        % (grouped(need), grouped(free))
    )


def text_missing_opengl(address: str) -> bytes:
    return cp(
        'Dieser Bildschirmschoner benötigt OPENGL32.DLL. Klicken Sie unten auf die '
        'Schaltfläche "Ja", wenn eine Kopie von %s/ herunter geladen werden soll, und führen '
        'Sie die Installation danach erneut aus. Klicken Sie auf "Nein", wenn der '
        "Bildschirmschoner trotzdem installiert werden soll (obwohl er dann NICHT läuft!). "
        'Klicken Sie zum Abbruch der Installation auf "Abbrechen".' % address
    )


TEXT_OUTDATED = cp(
    "Die Datei OPENGL32.DLL ist nicht aktuell. Wenn Probleme bei der Ausführung des "
    "Bildschirmschoners auftreten, klicken Sie im Konfigurationsfenster des "
    "Bildschirmschoners auf Fehlerbehebung. Weiter?"
)


def text_missing_glu(address: str) -> bytes:
    return cp(
        "Dieser Bildschirmschoner benötigt die Datei GLU32.DLL. Klicken Sie unten auf die "
        'Schaltfläche "Ja", wenn eine Kopie von %s/ herunter geladen werden soll und führen '
        'Sie die Installation danach erneut aus. Klicken Sie auf "Nein", wenn der '
        "Bildschirmschoner trotzdem installiert werden soll (Obwohl er dann NICHT läuft!). "
        'Klicken Sie zum Abbruch der Installation auf "Abbrechen".' % address
    )


# Dialog 104 in template order; None where only the kind of text is fixed.
INFO_CONTROLS = [
    ("Static", cp("*** QUELLMAR ***")),
    ("Static", cp("TM")),
    ("Button", cp("OK")),
    ("Static", cp("Dieses Programm wurde erzeugt mit:")),
    ("Static", cp("Keine Programmierkenntnisse nötig!")),
    ("Static", cp("Kostenlose Bildschirmschoner gibt's bei:")),
    ("Static", None),  # the web address, a bare host name
    ("Static", None),  # the postal address, four lines
]

# The buttons of each kind of box on a German system, left to right.
OK_CANCEL = [b"OK", b"Abbrechen"]
YES_NO = [b"Ja", b"Nein"]
YES_NO_CANCEL = [b"Ja", b"Nein", b"Abbrechen"]
OK_ONLY = [b"OK"]
INFORMATION, QUESTION, EXCLAMATION, HAND = "information", "question", "exclamation", "hand"

# The system's button texts under another locale, as the driver logs them
# (Windows-1252, a letter it lacks as "?"), and the IDs that press them.
RUSSIAN_BUTTONS = {b"OK": b"??", b"Abbrechen": b"??????", b"Ja": b"??", b"Nein": b"???"}
BUTTON_IDS = {"OK": "#1", "Abbrechen": "#2", "Ja": "#6", "Nein": "#7"}


WS_CAPTION = 0x00C00000


def grouped(value: int) -> str:
    return "{:,}".format(value)


class SetupFailure(Exception):
    """Wine, Xvfb or an input could not be made ready: the run fails and says why."""


class Skip(Exception):
    pass


# ---------------------------------------------------------------------------
# Wine, Xvfb and the prefixes


def windows_path(path: Path) -> str:
    """The path of a host file as Wine's drive Z: shows it."""
    return "Z:" + str(path.resolve()).replace("/", "\\")


class Xvfb:
    """A private X server; the display number is chosen by Xvfb itself."""

    def __init__(self, log: Path):
        self.log = log
        self.process = None
        self.display = None

    def __enter__(self):
        if not shutil.which("Xvfb"):
            raise SetupFailure("Xvfb is not installed (scripts/deps installs xvfb)")
        read_end, write_end = os.pipe()
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 "%dx%dx24" % SCREEN,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.5)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
            elif self.process.poll() is not None:
                break
        os.close(read_end)
        if not number.strip().isdigit():
            self.__exit__(None, None, None)
            raise SetupFailure("Xvfb did not start: " + self.log.read_text(errors="replace"))
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def wine_env(prefix: Path, display: str, overrides: str = "",
             locale: str = LOCALE) -> Dict[str, str]:
    env = {k: v for k, v in os.environ.items() if not k.startswith(("LC_", "WINE"))}
    env.update({
        "WINEPREFIX": str(prefix),
        # A 32-bit prefix: its system32 holds the 32-bit libraries that the
        # installer loads, also where a 64-bit Wine is installed.
        "WINEARCH": "win32",
        "WINEDEBUG": "-all",
        # No Mono and no Gecko: their installers would ask. No debugger either:
        # a crash ends the process at once, with the exception as its status.
        "WINEDLLOVERRIDES": ";".join(x for x in ("mscoree,mshtml=;winedbg.exe=d", overrides)
                                     if x),
        "DISPLAY": display,
        "LC_ALL": locale,
        "LANG": locale,
    })
    env.pop("WAYLAND_DISPLAY", None)
    return env


def check_locales(locales):
    names = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    known = {n.lower().replace("-", "") for n in names}
    for locale in sorted(set(locales)):
        if locale.lower().replace("-", "") not in known:
            raise SetupFailure("the locale %s is missing (scripts/deps generates it)" % locale)


def wine_version() -> str:
    if not shutil.which("wine"):
        raise SetupFailure("wine is not installed (scripts/deps installs wine and wine32:i386)")
    result = subprocess.run(["wine", "--version"], capture_output=True, text=True)
    if result.returncode != 0:
        raise SetupFailure("wine --version failed: " + result.stderr)
    return result.stdout.strip()


def run_logged(cmd, env, log: Path, timeout: float, what: str) -> int:
    with open(log, "ab") as out:
        out.write(("$ %s\n" % " ".join(cmd)).encode())
        out.flush()
        try:
            return subprocess.run(cmd, env=env, stdout=out, stderr=subprocess.STDOUT,
                                  timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            raise SetupFailure("%s did not end within %d s (see %s)" % (what, timeout, log))


def ensure_template(work: Path, lock) -> Path:
    """A booted prefix, made once and copied for every scenario. Returns with a
    shared lock held on `lock`, so that no other run makes the template anew
    while this one copies or mounts it."""
    template = work / "template"
    stamp = template / "qminst-template"
    stamp_text = "%s recipe %s\n" % (wine_version(), TEMPLATE_RECIPE)

    def current() -> bool:
        return stamp.exists() and stamp.read_text() == stamp_text

    fcntl.flock(lock, fcntl.LOCK_SH)
    if current():
        return template
    fcntl.flock(lock, fcntl.LOCK_UN)
    fcntl.flock(lock, fcntl.LOCK_EX)
    try:
        if current():
            return template
        fresh = work / "template.new"
        shutil.rmtree(fresh, ignore_errors=True)
        shutil.rmtree(template, ignore_errors=True)
        fresh.mkdir()
        log = work / "template.log"
        log.write_bytes(b"")
        with Xvfb(work / "template-xvfb.log") as x:
            env = wine_env(fresh, x.display)
            if run_logged(["wineboot", "-i"], env, log, 240, "wineboot") != 0:
                raise SetupFailure("wineboot failed (see %s)" % log)
            # Wine draws the frames itself: there is no window manager on Xvfb,
            # and the pictures show the captions.
            for value in ("Managed", "Decorated"):
                run_logged(["wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v",
                            value, "/d", "N", "/f"], env, log, 120, "wine reg")
            try:
                run_logged(["wineserver", "-w"], env, log, 120, "wineserver -w")
            finally:
                subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        if not (fresh / "drive_c" / "windows" / "system.ini").exists():
            raise SetupFailure("wineboot made no Windows directory (see %s)" % log)
        (fresh / "qminst-template").write_text(stamp_text)
        fresh.rename(template)
        return template
    finally:
        fcntl.flock(lock, fcntl.LOCK_SH)


# Program files of the Windows directory are shared with the template through
# hard links; everything else is copied. A scenario that replaces one of them
# removes the link first (replace_file).
LINKED_SUFFIXES = {".dll", ".exe", ".drv", ".sys", ".ocx", ".acm", ".cpl", ".tlb", ".ax",
                   ".ds", ".ime", ".nls", ".mui", ".msstyles", ".vxd", ".ttf", ".fon"}


def clone_prefix(template: Path, target: Path):
    def copy(src, dst):
        if Path(src).suffix.lower() in LINKED_SUFFIXES:
            os.link(src, dst)
        else:
            shutil.copy2(src, dst)

    shutil.copytree(template, target, symlinks=True, copy_function=copy)


def replace_file(target: Path, source: Path):
    if target.exists() or target.is_symlink():
        target.unlink()
    shutil.copyfile(source, target)


def mounts_below(path: Path) -> List[str]:
    root = str(path.resolve())
    found = []
    with open("/proc/mounts") as mounts:
        for line in mounts:
            point = line.split()[1].replace("\\040", " ")
            if point == root or point.startswith(root + "/"):
                found.append(point)
    return sorted(found, key=len, reverse=True)


def unmount_below(path: Path):
    for point in mounts_below(path):
        if subprocess.run(["umount", point]).returncode != 0:
            subprocess.run(["umount", "-l", point])


# ---------------------------------------------------------------------------
# The driver's log


def unescape(text: bytes) -> bytes:
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == 0x5C and i + 1 < len(text):
            n = text[i + 1]
            if n == ord("x"):
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out.append({ord("t"): 9, ord("r"): 13, ord("n"): 10}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return bytes(out)


@dataclass
class Control:
    cls: str
    id: int
    visible: bool
    text: bytes


@dataclass
class Window:
    caption: bytes
    cls: str
    picture: str
    controls: List[Control]
    answer: bytes
    icon: str
    rect: Tuple[int, int, int, int]
    style: int

    @property
    def buttons(self) -> List[bytes]:
        return [c.text.replace(b"&", b"") for c in self.controls
                if c.cls.lower() == "button" and c.visible]

    @property
    def box_text(self) -> Optional[bytes]:
        texts = [c.text for c in self.controls if c.cls.lower() == "static" and c.id == 0xFFFF]
        return texts[0] if len(texts) == 1 else None


@dataclass
class DriverLog:
    windows: List[Window] = field(default_factory=list)
    failures: List[str] = field(default_factory=list)
    unused: List[str] = field(default_factory=list)
    exit: Optional[str] = None


def parse_log(path: Path) -> DriverLog:
    log = DriverLog()
    if not path.exists():
        log.failures.append("the driver wrote no log")
        return log
    for line in path.read_bytes().split(b"\n"):
        if not line:
            continue
        fields = line.split(b"\t")
        kind = fields[0]
        if kind == b"window":
            values: Dict[bytes, bytes] = {}
            controls = []
            for f in fields[1:]:
                key, _, value = f.partition(b"=")
                if key == b"control":
                    cls, cid, vis, text = value.split(b",", 3)
                    controls.append(Control(cls.decode(), int(cid), vis == b"1", unescape(text)))
                else:
                    values[key] = value
            log.windows.append(Window(unescape(values.get(b"caption", b"")),
                                      values.get(b"class", b"").decode(),
                                      values.get(b"picture", b"none").decode(), controls,
                                      unescape(values.get(b"answer", b"")),
                                      values.get(b"icon", b"").decode(),
                                      tuple(int(v) for v in values[b"rect"].split(b",")),
                                      int(values[b"style"], 16)))
        elif kind == b"failure":
            log.failures.append(unescape(fields[1]).decode("cp1252"))
        elif kind == b"unused":
            log.unused.append(unescape(fields[1]).decode("cp1252"))
        elif kind == b"exit":
            log.exit = fields[1].decode()
    return log


# ---------------------------------------------------------------------------
# Scenarios


@dataclass
class Box:
    caption: bytes
    text: bytes
    buttons: List[bytes]
    icon: str  # as the driver names the system's icons
    press: str
    # The answer waits until this file of the run's out directory exists.
    after: Optional[str] = None


@dataclass
class Scenario:
    name: str
    what: str
    installer: str = "Aquarium.exe"
    title: str = "Aquarium"
    first_number: int = 2
    # The files to pack after the screen saver: (file name, bytes).
    data_files: Callable[["Run"], List[Tuple[str, bytes]]] = None
    pack: bool = False
    # Signed after packing with a throw-away certificate, as an author ships it.
    signed: bool = False
    overrides: str = ""
    setup: Optional[Callable[["Run"], None]] = None
    # The message boxes and the answers, in order; computed once the inputs exist.
    boxes: Callable[["Run"], List[Box]] = None
    installs: bool = False
    # The progress dialog must be seen (a payload that takes a while to place).
    progress_seen: bool = False
    extra_check: Optional[Callable[["Run"], None]] = None
    exit_status: int = 0
    # A placement that stops part way: the files that must then be there,
    # whole (every other target absent), with nothing registered or started.
    placed: Optional[Callable[["Run"], Dict[Path, bytes]]] = None
    # A second installer of the same saver, with other data, is started
    # while this one waits at its confirmation (the box with `after`).
    second: bool = False
    # What happens to the installer file on its way to the user.
    damage: Optional[Callable[["Run", bytes], bytes]] = None
    # The locale Wine runs the installer under (the prefix is made under LOCALE).
    locale: str = LOCALE
    # A file (host path) that another Wine process holds open with no sharing
    # while the installer runs (hold-file.exe).
    hold: Optional[Callable[["Run"], Path]] = None
    # A saver of the prefix started with /c before the installer, showing its
    # settings box (as the Display settings start it) while the installer
    # runs; a saver started with /s would end when the installer's first box
    # takes the focus.
    running: Optional[Callable[["Run"], Path]] = None
    # Done while the box with `after` GO_ON waits, before it is answered.
    meanwhile: Optional[Callable[["Run"], None]] = None
    # The placement starts and fails: every file of drive C:, system.ini and
    # the screen-saver switch are as before, and nothing is started.
    undone: bool = False
    # A first run of the installer is killed at this point of its placement;
    # then the scenario's run of the same installer follows.
    kill: Optional["KillPoint"] = None
    # The words after the installer's name on its command line.
    arguments: Optional[Callable[["Run"], List[str]]] = None
    # Started with /S: no window at all may be seen; an installation has no
    # information dialog and does not start the saver.
    silent: bool = False
    # The prefix keeps system.ini's saver in the user's registry, as Windows
    # does (see mapped_variant); the checks look for it there.
    mapped: bool = False
    # The program packed as the screen saver, from --bin.
    saver_program: str = "test-saver.exe"


class Run:
    """One scenario's prefix, inputs, installer and findings."""

    def __init__(self, scenario: Scenario, args, template: Path):
        self.s = scenario
        self.args = args
        self.template = template
        self.dir = args.work / "runs" / scenario.name
        self.prefix = self.dir / "prefix"
        self.inputs = self.dir / "inputs"
        self.out = self.dir / "out"
        self.artifacts = args.artifacts / scenario.name
        self.problems: List[str] = []
        self.installer_dir = self.prefix / "drive_c" / "Downloads"
        self.installer_dos = "C:\\Downloads\\" + scenario.installer
        self.saver = (args.bin / scenario.saver_program).read_bytes()
        self.files: List[Tuple[str, bytes]] = []
        self.total = 0
        self.saver_present = True  # the overwrite question of a run after a kill

    def problem(self, text: str):
        self.problems.append(text)

    # Names the installer gives, after its own file name.
    @property
    def base(self) -> str:
        name = self.s.installer
        return name[:name.rfind(".")] if "." in name else name

    @property
    def saver_name(self) -> str:
        return ascii_upper(self.s.installer.split(".")[0]) + ".SCR"

    @property
    def shown_title(self) -> str:
        return self.s.title.rstrip(" ")

    @property
    def windows_dir(self) -> Path:
        return self.prefix / "drive_c" / "windows"

    @property
    def data_dir(self) -> Path:
        return self.windows_dir / "BRANOVIK" / "QUELLMAR" / self.base

    @property
    def uninstaller(self) -> Path:
        return self.data_dir / UNINSTALLER

    def expected_targets(self) -> Dict[Path, bytes]:
        targets = {self.windows_dir / self.saver_name: self.saver}
        for i, (name, data) in enumerate(self.files, start=1):
            if i == 1:
                targets[self.data_dir / (self.base + ".DAT")] = data
            else:
                number = i + self.s.first_number - 2
                ext = name[name.rfind("."):] if "." in name else ""
                targets[self.data_dir / ("FILE%04d%s" % (number, ext))] = data
        return targets

    def confirmation(self, press: str) -> Box:
        return Box(caption_install(self.shown_title),
                   text_confirmation(self.saver_name, self.shown_title, WINDIR.upper(),
                                     self.total), OK_CANCEL, INFORMATION, press)

    def completion(self) -> Box:
        return Box(caption_install(self.shown_title), text_completion(WINDIR, self.base),
                   OK_ONLY, EXCLAMATION, "OK")

    def installed_boxes(self) -> List[Box]:
        return [self.confirmation("OK"), self.completion()]

    # -- preparing --------------------------------------------------------

    def prepare(self):
        if self.dir.exists():
            unmount_below(self.dir)
            if mounts_below(self.dir):
                raise SetupFailure("cannot unmount %s" % ", ".join(mounts_below(self.dir)))
            shutil.rmtree(self.dir)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.inputs.mkdir(parents=True)
        self.out.mkdir()
        self.artifacts.mkdir(parents=True)
        clone_prefix(self.template, self.prefix)
        if self.s.mapped:
            map_saver_entry(self.prefix)
        self.installer_dir.mkdir(parents=True, exist_ok=True)
        if self.s.setup:
            self.s.setup(self)
        self.files = self.s.data_files(self) if self.s.data_files else []
        paths = [self.inputs / "saver.scr"]
        paths[0].write_bytes(self.saver)
        for name, data in self.files:
            paths.append(self.inputs / name)
            paths[-1].write_bytes(data)
        self.total = len(self.saver) + sum(len(d) for _, d in self.files)
        installer = self.inputs / self.s.installer
        self.pack(installer, paths)
        data = installer.read_bytes()
        (self.installer_dir / self.s.installer).write_bytes(
            self.s.damage(self, data) if self.s.damage else data)

    def pack(self, installer: Path, paths: List[Path]):
        # Packed under a short name and renamed, as a user renames a download:
        # pack refuses a name whose targets the installer could not write.
        packed = installer.with_name("packed.exe")
        cmd = [str(self.args.bin / "qminst"), "pack", "-q", "-o", str(packed), "--title",
               self.s.title, "--first-number", str(self.s.first_number)]
        cmd.append("--pack" if self.s.pack else "--store")
        result = subprocess.run(cmd + [str(p) for p in paths], capture_output=True, text=True)
        if result.returncode != 0:
            raise SetupFailure("qminst pack failed: " + result.stderr)
        packed.rename(installer)
        if self.s.signed:
            self.sign(installer)

    def sign(self, installer: Path):
        unsigned = self.inputs / "unsigned.exe"
        installer.rename(unsigned)
        try:
            self.certificate = signing.make_certificate(self.inputs)
            signing.sign(unsigned, installer, *self.certificate, title=self.s.title)
        except (signing.ToolMissing, RuntimeError) as why:
            raise SetupFailure(str(why))

    def entry_kinds(self) -> List[str]:
        """"stored" or "packed" for each entry, as qminst list reports them."""
        result = subprocess.run([str(self.args.bin / "qminst"), "list",
                                 str(self.inputs / self.s.installer)],
                                capture_output=True, text=True)
        return re.findall(r"^\s*\d+\s+.*?\b(stored|packed)\b", result.stdout, re.M)

    # -- running ----------------------------------------------------------

    def write_script(self, path: Path, boxes: List[Box], info: bool):
        script = bytearray()
        for box in boxes:
            press = box.press if self.s.locale == LOCALE else BUTTON_IDS[box.press]
            script += b"box " + box.caption + b" press " + cp(press)
            if box.after:
                script += b" after " + cp(windows_path(self.out / box.after))
            script += b"\r\n"
        if info:
            script += b"dialog " + CAPTION_INFO + b" press OK\r\n"
        path.write_bytes(bytes(script))

    def run(self) -> DriverLog:
        log = self.out / "wine.log"
        with Xvfb(self.out / "xvfb.log") as x:
            env = wine_env(self.prefix, x.display, self.s.overrides, self.s.locale)
            holder = self.start_holding(env, log) if self.s.hold else None
            if self.s.running:
                self.start_running(env, log)
            try:
                driver = ["wine", str(self.args.bin / "e2e-driver.exe"),
                          windows_path(self.out / "script.txt"),
                          windows_path(self.out / "log.txt"), windows_path(self.out),
                          self.installer_dos, str(INSTALLER_TIMEOUT)]
                if self.s.arguments:
                    driver += self.s.arguments(self)
                if self.s.kill:
                    self.run_killed(env, log)
                self.write_script(self.out / "script.txt", self.s.boxes(self),
                          self.s.installs and not self.s.silent)
                if self.s.second or self.s.meanwhile:
                    self.run_second_meanwhile(driver, env, log)
                else:
                    run_logged(driver, env, log, INSTALLER_TIMEOUT + 60, "the driver")
                if holder:
                    self.stop_holding(holder)
                if self.s.running:
                    run_logged(["wine", "taskkill", "/f", "/im", self.s.running(self).name], env,
                               log, 60, "taskkill")
                # The installed screen saver may still run; the registry is
                # written when the server ends.
                run_logged(["wineserver", "-w"], env, log, 60, "wineserver -w")
            finally:
                if holder and holder.poll() is None:
                    holder.kill()
                    holder.wait()
                subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        return parse_log(self.out / "log.txt")

    def run_killed(self, env, log: Path):
        """A first run of the installer, killed (SIGKILL) once the scenario's
        kill point is reached in its placement; what it leaves is checked
        here, before the scenario's own run of the same installer."""
        out = self.out / "killed"
        out.mkdir()
        self.write_script(out / "script.txt", [overwrite_box(self, "Ja"),
                                               self.confirmation("OK")], False)
        first_log = out / "log.txt"
        with open(log, "ab") as wine_out:
            driver = subprocess.Popen(
                ["wine", str(self.args.bin / "e2e-driver.exe"), windows_path(out / "script.txt"),
                 windows_path(first_log), windows_path(out), self.installer_dos,
                 str(INSTALLER_TIMEOUT)], env=env, stdout=wine_out, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + INSTALLER_TIMEOUT
            answered = None
            while True:
                if answered is None and first_log.exists() and sum(
                        line.startswith(b"window\t")
                        for line in first_log.read_bytes().split(b"\n")) >= 2:
                    answered = time.monotonic()  # the confirmation was answered
                if answered is not None and self.s.kill.reached(self, answered):
                    pid = installer_process(self.prefix, self.s.installer)
                    if pid:
                        os.kill(pid, signal.SIGKILL)
                        self.killed_after = time.monotonic() - answered
                        break
                if driver.poll() is not None:
                    self.problem("the first run ended before it was killed at %s"
                                 % self.s.kill.name)
                    break
                if time.monotonic() > deadline:
                    raise SetupFailure("the first run never reached %s" % self.s.kill.name)
                time.sleep(0.002)
            driver.wait(INSTALLER_TIMEOUT + 60)
        finally:
            if driver.poll() is None:
                driver.kill()
                driver.wait()
        killed = parse_log(first_log)
        for f in killed.failures + ["a scripted window never came: " + u for u in killed.unused]:
            self.problem("killed run: " + f)
        self.check_after_kill(out / "kill.txt")
        # The overwrite question comes when the .SCR is there (older or new).
        self.saver_present = (self.windows_dir / self.saver_name).exists()

    def check_after_kill(self, note: Path):
        """Each file of the older installation holds its bytes at its own
        name or at its kept name, unless the new installation was already
        whole (every target new, nothing staged or kept). What was there is
        noted in NOTE."""
        left = sorted(str(p.relative_to(self.windows_dir)) for t in self.expected_targets()
                      for p in (staged_path(self, t), kept_path(self, t)) if p.exists())
        new_whole = not left and all(p.is_file() and p.read_bytes() == d
                                     for p, d in self.expected_targets().items())
        note.write_text("killed %.3f s after the confirmation; staged or kept: %d %s; new "
                        "installation whole: %s\n" % (getattr(self, "killed_after", -1),
                                                      len(left), left[:5], new_whole))
        if self.s.kill.interrupts and not left:
            self.problem("the kill at %s left nothing to put right (%s)"
                         % (self.s.kill.name, note.read_text().strip()))
        if new_whole:
            return
        for path, data in older_files(self).items():
            places = [p for p in (path, kept_path(self, path)) if p.is_file()]
            if not any(p.read_bytes() == data for p in places):
                self.problem("after the kill the older %s is neither in place nor kept "
                             "(found: %s)" % (path.name, [p.name for p in places]))

    def start_holding(self, env, log: Path, held: Optional[Path] = None,
                      out_dir: Optional[Path] = None) -> subprocess.Popen:
        """hold-file.exe holds the scenario's file (or HELD) open until LET_GO
        exists in the out directory (or OUT_DIR)."""
        held = held or self.s.hold(self)
        out_dir = out_dir or self.out
        ready = out_dir / "held"
        with open(log, "ab") as out:
            holder = subprocess.Popen(
                ["wine", str(self.args.bin / "hold-file.exe"), windows_path(held),
                 windows_path(ready), windows_path(out_dir / LET_GO)],
                env=env, stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        while not ready.exists():
            if holder.poll() is not None or time.monotonic() > deadline:
                raise SetupFailure("hold-file.exe could not hold %s (see %s)" % (held, log))
            time.sleep(0.1)
        return holder

    def start_running(self, env, log: Path):
        """The scenario's program runs until the end of the run (wineserver -k)."""
        program = self.s.running(self)
        with open(log, "ab") as out:
            runner = subprocess.Popen(["wine", windows_path(program), "/c"], env=env,
                                      stdout=out, stderr=subprocess.STDOUT)
        # Running once Wine has mapped its image (from then on the file cannot
        # be opened for writing), seen in a process's memory map; a fixed wait
        # was too short on a busy machine. A program that ended is no test.
        deadline = time.monotonic() + 60
        while not image_mapped(program):
            if runner.poll() is not None or time.monotonic() > deadline:
                raise SetupFailure("%s did not keep running (see %s)" % (program, log))
            time.sleep(0.1)
        time.sleep(1)
        if runner.poll() is not None:
            raise SetupFailure("%s did not keep running (see %s)" % (program, log))

    def stop_holding(self, holder: subprocess.Popen, out_dir: Optional[Path] = None):
        ((out_dir or self.out) / LET_GO).write_bytes(b"")
        try:
            holder.wait(60)
        except subprocess.TimeoutExpired:
            raise SetupFailure("hold-file.exe did not end")
        if holder.returncode != 0:
            self.problem("hold-file.exe ended with %d" % holder.returncode)

    def run_second_meanwhile(self, driver, env, log: Path):
        """Runs the first installer's driver in the background; once its
        installer waits at the confirmation, the second installer runs to its
        end under a driver of its own, then the first one goes on."""
        with open(log, "ab") as out:
            first = subprocess.Popen(driver, env=env, stdout=out, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + INSTALLER_TIMEOUT
            first_log = self.out / "log.txt"
            while not (first_log.exists() and b"\nwaiting\t" in b"\n" + first_log.read_bytes()):
                if first.poll() is not None or time.monotonic() > deadline:
                    raise SetupFailure("the first installer never waited at its confirmation "
                                       "(see %s)" % first_log)
                time.sleep(0.2)
            if self.s.second:
                self.run_second(env, log)
            if self.s.meanwhile:
                self.s.meanwhile(self)
            (self.out / GO_ON).write_bytes(b"")
            first.wait(INSTALLER_TIMEOUT + 60)
        except subprocess.TimeoutExpired:
            raise SetupFailure("the first driver did not end (see %s)" % log)
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()

    def run_second(self, env, log: Path):
        second_out = self.out / "second"
        second_out.mkdir()
        (second_out / "script.txt").write_bytes(
            b"box " + caption_install(self.shown_title) + b" press OK\r\n")
        run_logged(["wine", str(self.args.bin / "e2e-driver.exe"),
                    windows_path(second_out / "script.txt"),
                    windows_path(second_out / "log.txt"), windows_path(second_out),
                    SECOND_INSTALLER, str(INSTALLER_TIMEOUT)],
                   env, log, INSTALLER_TIMEOUT + 60, "the second driver")
        self.second_log = parse_log(second_out / "log.txt")

    def keep_pictures(self, log: DriverLog):
        shutil.copyfile(self.out / "log.txt", self.artifacts / "log.txt")
        for n, window in enumerate(log.windows, start=1):
            if window.picture == "none":
                continue
            kind = self.picture_name(window)
            png = self.artifacts / ("%02d-%s.png" % (n, kind))
            result = subprocess.run(["convert", str(self.out / window.picture), str(png)],
                                    capture_output=True, text=True)
            if result.returncode != 0:
                self.problem("convert failed for %s: %s" % (window.picture, result.stderr))

    def picture_name(self, window: Window) -> str:
        if window.caption == CAPTION_INFO:
            return "dialog104"
        if not window.buttons:
            return "dialog103"
        text = window.box_text or b""
        if text.startswith(b"Dieses Programm installiert"):
            return "confirmation"
        if text.startswith(b"Installation beendet"):
            return "completion"
        for caption, name in ((CAPTION_OVERWRITE, "overwrite"), (CAPTION_RENAME, "rename"),
                              (CAPTION_DISK_FULL, "disk-full"), (CAPTION_OUTDATED, "outdated")):
            if window.caption == caption:
                return name
        if window.caption == CAPTION_MISSING:
            return "missing-opengl" if b"OPENGL32" in text else "missing-glu"
        return "window"

    # -- checking ---------------------------------------------------------

    def check_windows(self, log: DriverLog):
        for f in log.failures:
            self.problem("driver: " + f)
        for u in log.unused:
            self.problem("a scripted window never came: " + u)
        if log.exit != str(self.s.exit_status):
            shown = log.exit if not (log.exit or "").isdigit() else "%s (0x%X)" % (
                log.exit, int(log.exit))
            self.problem("exit status %s, expected %d" % (shown, self.s.exit_status))
        if self.s.silent and log.windows:
            self.problem("windows seen although silent: %r" % [w.caption for w in log.windows])
        boxes = self.s.boxes(self)
        answered = [w for w in log.windows if w.buttons]
        info = self.s.installs and not self.s.silent
        expected_count = len(boxes) + (1 if info else 0)
        if len(answered) != expected_count:
            self.problem("%d windows with buttons, expected %d: %s" % (
                len(answered), expected_count, [w.caption for w in answered]))
        self.check_boxes(answered, boxes, "box")
        if info and len(answered) == expected_count:
            self.check_info(answered[-1])
        passive = [w for w in log.windows if not w.buttons]
        if self.s.progress_seen and not passive:
            self.problem("dialog 103 was not seen during the placement")
        for window in passive:
            if not (self.s.installs or self.s.placed or self.s.undone):
                self.problem("a window without buttons although nothing is installed: %r"
                             % window.caption)
            else:
                self.check_progress(window)

    def check_boxes(self, answered: List[Window], boxes: List[Box], what: str):
        """Each message box as BOXES describes it, in order."""
        for n, (window, box) in enumerate(zip(answered, boxes), start=1):
            where = "%s %d" % (what, n)
            if window.cls != "#32770":
                self.problem("%s: class %s" % (where, window.cls))
            if window.caption != box.caption:
                self.problem("%s: caption %r, expected %r" % (where, window.caption, box.caption))
            if window.box_text != box.text:
                self.problem("%s: text\n  %r\nexpected\n  %r" % (where, window.box_text, box.text))
            buttons = box.buttons if self.s.locale == LOCALE else [
                RUSSIAN_BUTTONS[b] for b in box.buttons]
            if window.buttons != buttons:
                self.problem("%s: buttons %r, expected %r" % (where, window.buttons, buttons))
            if window.icon != box.icon:
                self.problem("%s: icon %r, expected %r" % (where, window.icon, box.icon))

    def check_centred(self, window: Window, what: str):
        left, top, right, bottom = window.rect
        want = (SCREEN[0] // 2 - (right - left) // 2, SCREEN[1] // 2 - (bottom - top) // 2)
        if (left, top) != want:
            self.problem("%s stands at %d,%d, not centred at %d,%d" % (what, left, top, *want))

    def check_info(self, window: Window):
        self.check_centred(window, "dialog 104")
        if window.caption != CAPTION_INFO:
            self.problem("dialog 104: caption %r, expected %r" % (window.caption, CAPTION_INFO))
        got = [(c.cls, c.text) for c in window.controls]
        if len(got) != len(INFO_CONTROLS):
            self.problem("dialog 104: controls %r" % got)
            return
        for (cls, text), (want_cls, want_text) in zip(got, INFO_CONTROLS):
            if cls.lower() != want_cls.lower() or (want_text is not None and text != want_text):
                self.problem("dialog 104: control %s %r, expected %s %r"
                             % (cls, text, want_cls, want_text))
        host, postal = got[6][1], got[7][1]
        if not re.fullmatch(rb"[a-z0-9.-]+\.[a-z]+", host):
            self.problem("dialog 104: web address %r is not a bare host name" % host)
        if postal.count(b"\n") != 3 or b"\r" in postal:
            self.problem("dialog 104: postal address %r is not four lines" % postal)

    def check_progress(self, window: Window):
        # Seen only when the driver is quick enough; then it must be dialog 103.
        title = cp(self.shown_title)
        texts = {c.id: c.text for c in window.controls if c.cls.lower() == "static"}
        statics = [c.text for c in window.controls if c.cls.lower() == "static"]
        if window.caption != caption_install(self.shown_title):
            self.problem("dialog 103: caption %r" % window.caption)
        if texts.get(1001) != title + b" Bildschirmschoner":
            self.problem("dialog 103: control 1001 reads %r" % texts.get(1001))
        if statics[:2] != [b"Installation", b"Bitte warten..."]:
            self.problem("dialog 103: statics %r" % statics)
        if any(c.visible for c in window.controls if c.cls.lower() == "button"):
            self.problem("dialog 103 shows a button")
        if window.style & WS_CAPTION:
            self.problem("dialog 103 has a caption bar")
        self.check_centred(window, "dialog 103")

    def check_files(self, expected: Dict[Path, bytes]):
        """Each file there and whole."""
        for path, data in expected.items():
            if not path.is_file():
                self.problem("missing: %s" % path.relative_to(self.prefix))
            elif path.read_bytes() != data:
                self.problem("%s differs from what it should hold (%d bytes, expected %d)" % (
                    path.relative_to(self.prefix), path.stat().st_size, len(data)))

    def check_installed(self):
        expected = self.expected_targets()
        self.check_files(expected)
        tree = self.windows_dir / "BRANOVIK"
        found = {p for p in tree.rglob("*") if p.is_file()} if tree.exists() else set()
        extra = found - set(expected) - {self.uninstaller}
        check_uninstaller(self)
        if extra:
            self.problem("files beyond the payload: %s" % sorted(str(p) for p in extra))
        nothing_left(self)
        value = registered_saver(self)
        want = WINDIR + "\\" + self.saver_name
        where = registered_where(self)
        if value is None:
            self.problem("%s has no SCRNSAVE.EXE" % where)
        elif len(self.saver_name) <= 12 and self.saver_name.isascii():
            if value.lower() != want.lower():
                self.problem("%s SCRNSAVE.EXE=%s, expected %s" % (where, value, want))
        elif not self.saver_name.isascii() and value == want:
            # Wine takes a name like GRüßE.SCR for a short name of its own and
            # gives it back unchanged: only its Windows-1252 bytes can be seen.
            pass
        elif not re.fullmatch(r"(?i)c:\\windows\\[^\\.~]{1,6}~[0-9A-Z]{1,5}\.SCR", value):
            self.problem("%s SCRNSAVE.EXE=%s is not the short path of %s"
                         % (where, value, want))
        if registry_value(self.prefix / "user.reg", "Control Panel\\\\Desktop",
                          "ScreenSaveActive") != '"1"':
            self.problem("ScreenSaveActive is not \"1\" in user.reg")
        started = self.prefix / "drive_c" / "saver-started.txt"
        lines = started.read_bytes().splitlines() if started.exists() else []
        if self.s.silent:
            if lines:
                self.problem("the installed screen saver started although silent")
        elif len(lines) != 1:
            self.problem("the installed screen saver started %d times, expected once"
                         % len(lines))
        else:
            module = lines[0].split(b"\t")[0].decode("utf-8", errors="replace")
            if module.lower() != want.lower():
                self.problem("the screen saver started as %s, expected %s" % (module, want))

    def check_nothing_written(self, before):
        after = snapshot(self.prefix)
        for key in sorted(set(before) | set(after)):
            if before.get(key) != after.get(key):
                self.problem("written although nothing is installed: %s" % key)

    def check_undone(self, before):
        """Every file of drive C: as before, byte for byte (the Windows
        directory, the data folder and system.ini among them), no file more,
        the screen-saver switch as before; directories the installation made
        may stay, empty."""
        after = snapshot(self.prefix)
        drive = self.prefix / "drive_c"
        for key in sorted(set(before) | set(after)):
            if before.get(key) == after.get(key):
                continue
            if key.endswith("/") and key not in before and not any(
                    p.is_file() for p in (drive / key).rglob("*")):
                continue
            self.problem("changed although the installation was undone: %s" % key)

    def check_stopped(self, before):
        """A placement that stopped: the files that were there stay as they
        were, no other target and no staged or kept file is there, and
        system.ini, the screen-saver switch and the saver's start are as
        before."""
        placed = self.s.placed(self)
        self.check_files(placed)
        for path in self.expected_targets():
            if path not in placed and path.exists():
                self.problem("placed although the installation stopped before it: %s"
                             % path.relative_to(self.prefix))
        temps = [name(self, p) for p in self.expected_targets() for name in (staged_path, kept_path)]
        left = [p.name for p in temps if p.exists()]
        if left:
            self.problem("temporary files left: %s" % left)
        after = snapshot(self.prefix)
        for key in ("windows/system.ini", "user.reg ScreenSaveActive", "user.reg SCRNSAVE.EXE"):
            if before.get(key) != after.get(key):
                self.problem("changed although the installation stopped: %s" % key)
        if (self.prefix / "drive_c" / "saver-started.txt").exists():
            self.problem("the screen saver was started although the installation stopped")

    def check(self, log: DriverLog, before):
        self.check_windows(log)
        if self.s.installs:
            self.check_installed()
        elif self.s.placed:
            self.check_stopped(before)
        elif self.s.undone:
            self.check_undone(before)
        else:
            self.check_nothing_written(before)
        if self.s.extra_check:
            self.s.extra_check(self)


# What a cancelled installation must leave as it was: every file of drive C:
# (size and contents' digest for the small ones, size and time otherwise), and
# the user's screen-saver setting: the switch, and the saver where Windows
# keeps it (the user's registry, see mapped_variant).
def snapshot(prefix: Path) -> Dict[str, object]:
    state: Dict[str, object] = {}
    drive = prefix / "drive_c"
    for path in drive.rglob("*"):
        if path.is_symlink() or not path.is_file():
            if path.is_dir() and not path.is_symlink():
                state[str(path.relative_to(drive)) + "/"] = "dir"
            continue
        info = path.stat()
        # Files linked with the template are compared by time; the rest by contents.
        if info.st_nlink == 1 and info.st_size < (1 << 20):
            digest = hashlib.sha1(path.read_bytes()).hexdigest()
        else:
            digest = info.st_mtime_ns
        state[str(path.relative_to(drive))] = (info.st_size, digest)
    state["user.reg ScreenSaveActive"] = registry_value(
        prefix / "user.reg", "Control Panel\\\\Desktop", "ScreenSaveActive")
    state["user.reg SCRNSAVE.EXE"] = registry_value(
        prefix / "user.reg", "Control Panel\\\\Desktop", "SCRNSAVE.EXE")
    return state


def profile_value(path: Path, section: str, key: str) -> Optional[str]:
    current = None
    for line in path.read_bytes().decode("cp1252").splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1].lower()
        elif current == section.lower() and "=" in line:
            k, _, v = line.partition("=")
            if k.strip().lower() == key.lower():
                return v.strip()
    return None


def registry_value(path: Path, key: str, name: str) -> Optional[str]:
    current = None
    for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
        if line.startswith("["):
            current = line[1:line.index("]")] if "]" in line else None
        elif current is not None and current.lower() == key.lower():
            if line.startswith('"%s"=' % name):
                return line.split("=", 1)[1]
    return None


# -- scenario data --------------------------------------------------------

def rand(seed: int, size: int) -> bytes:
    return random.Random(seed).randbytes(size)


def aquarium_files(run: Run) -> List[Tuple[str, bytes]]:
    # A text that packs well and a tune that does not: a packed and a stored entry.
    dat = b"".join(b"fish %d colour %d speed %d\r\n" % (i, i * 7 % 16, i % 5)
                   for i in range(3000))
    return [("Aquarium.DAT", dat), ("tune.MID", rand(2, 6000))]


def signature_verifies(run: Run):
    installer = run.inputs / run.s.installer
    result = signing.verify(installer, run.certificate[0])
    if result.returncode != 0:
        run.problem("osslsigncode verify refuses the installer: " + result.stdout)
    listed = subprocess.run([str(run.args.bin / "qminst"), "list", str(installer)],
                            capture_output=True, text=True).stdout
    if not re.search(r"^signed: Authenticode, \d+ bytes, not verified$", listed, re.M):
        run.problem("qminst list does not report the signature:\n" + listed)


def small_files(run: Run) -> List[Tuple[str, bytes]]:
    return [("Aquarium.DAT", rand(3, 1500)), ("tune.MID", rand(4, 700))]


def names_files(run: Run) -> List[Tuple[str, bytes]]:
    return [("main.DAT", rand(5, 2100)), ("song.MID", rand(6, 4096)),
            ("bild.BMP", rand(7, 1))]


def packed_and_stored(run: Run):
    kinds = run.entry_kinds()
    if "packed" not in kinds or "stored" not in kinds:
        run.problem("the installer should hold packed and stored entries, it holds %s" % kinds)


def many_files(run: Run) -> List[Tuple[str, bytes]]:
    return [("main.DAT", rand(10, 4096))] + [("f%d.BIN" % i, rand(100 + i, 4096))
                                              for i in range(1000)]


OLD_SAVER = b"MZ an older screen saver of the same name"


def plant_old_saver(run: Run):
    (run.windows_dir / run.saver_name).write_bytes(OLD_SAVER)


def old_saver_untouched(run: Run):
    if (run.windows_dir / run.saver_name).read_bytes() != OLD_SAVER:
        run.problem("the existing screen saver was changed")


def outdated_opengl(run: Run):
    replace_file(run.windows_dir / "system32" / "opengl32.dll",
                 run.args.bin / "old-opengl32.dll")


PLANTED_MARKER = "planted-loaded.txt"


def plant_opengl(run: Run):
    replace_file(run.installer_dir / "OPENGL32.DLL", run.args.bin / "planted-opengl32.dll")


def planted_not_loaded(run: Run):
    marker = run.prefix / "drive_c" / PLANTED_MARKER
    if marker.exists():
        run.problem("the OPENGL32.DLL beside the installer was loaded: %r"
                    % marker.read_bytes())
    # The control: the planted library does leave its mark when it is loaded.
    with Xvfb(run.out / "xvfb-control.log") as x:
        env = wine_env(run.prefix, x.display, run.s.overrides, run.s.locale)
        run_logged(["wine", str(run.args.bin / "e2e-driver.exe"), "--load",
                    "C:\\Downloads\\OPENGL32.DLL"], env, run.out / "wine.log", 120,
                   "the loading control")
        run_logged(["wineserver", "-w"], env, run.out / "wine.log", 60, "wineserver -w")
    if not marker.exists():
        run.problem("control: the planted OPENGL32.DLL left no mark when loaded by path")


def small_drive(run: Run):
    """Drive C: becomes a tmpfs with about 2 MiB free; the system32 of the
    template is bound into it read-only, everything else copied."""
    if os.geteuid() != 0:
        raise Skip("mounting a small drive C: needs root")
    drive = run.prefix / "drive_c"
    aside = run.prefix / "drive_c.copy"
    drive.rename(aside)
    drive.mkdir()

    def mount(*args):
        result = subprocess.run(["mount", *args], capture_output=True, text=True)
        if result.returncode != 0:
            raise SetupFailure("mount %s failed: %s" % (" ".join(args), result.stderr))

    mount("-t", "tmpfs", "-o", "size=512m,mode=0755", "qminst-e2e", str(drive))
    system32 = Path("windows") / "system32"
    for item in aside.iterdir():
        if item.name == "windows":
            (drive / "windows").mkdir()
            for sub in item.iterdir():
                if sub.name == "system32":
                    continue
                if sub.is_dir() and not sub.is_symlink():
                    shutil.copytree(sub, drive / "windows" / sub.name, symlinks=True)
                else:
                    shutil.copy2(sub, drive / "windows" / sub.name, follow_symlinks=False)
        elif item.is_dir() and not item.is_symlink():
            shutil.copytree(item, drive / item.name, symlinks=True)
        else:
            shutil.copy2(item, drive / item.name, follow_symlinks=False)
    (drive / system32).mkdir()
    mount("--bind", str(run.template / "drive_c" / system32), str(drive / system32))
    mount("-o", "remount,bind,ro", str(drive / system32))
    used = os.statvfs(drive)
    used_kib = (used.f_blocks - used.f_bfree) * used.f_frsize // 1024
    mount("-o", "remount,size=%dk" % (used_kib + 2048), str(drive))
    shutil.rmtree(aside)
    # The installer itself lies on drive D:, outside the small drive.
    downloads = run.dir / "d"
    downloads.mkdir()
    os.symlink(str(downloads), run.prefix / "dosdevices" / "d:")
    run.installer_dir = downloads
    run.installer_dos = "D:\\" + run.s.installer
    run.free_kib = free_kib(drive)


def free_kib(path: Path) -> int:
    info = os.statvfs(path)
    return info.f_bavail * info.f_frsize // 1024


def big_files(run: Run) -> List[Tuple[str, bytes]]:
    return [("Aquarium.DAT", rand(8, 1000)), ("big.MID", rand(9, (run.free_kib + 512) * 1024))]


def big_target(run: Run) -> str:
    return "%s\\BRANOVIK\\QUELLMAR\\%s\\FILE%04d.MID" % (WINDIR, run.base, run.s.first_number)


def plant_read_only_saver(run: Run):
    plant_old_saver(run)
    (run.windows_dir / run.saver_name).chmod(0o444)


def old_saver_stays(run: Run) -> Dict[Path, bytes]:
    return {run.windows_dir / run.saver_name: OLD_SAVER}


def write_failed_box(run: Run, path: str) -> Box:
    return Box(caption_install(run.shown_title), text_write_failed(path), OK_ONLY, HAND, "OK")


GO_ON = "go-on"  # made once the second installer has ended
LET_GO = "let-go"  # made once the installer has ended: hold-file.exe lets go
SECOND_INSTALLER = "C:\\Downloads\\zweit\\Aquarium.exe"


def pack_second(run: Run):
    """Another Aquarium.exe with another main data file, in C:\\Downloads\\zweit."""
    inputs = run.inputs / "second"
    inputs.mkdir()
    (inputs / "saver.scr").write_bytes(run.saver)
    (inputs / "Aquarium.DAT").write_bytes(rand(40, 1500))
    (run.installer_dir / "zweit").mkdir()
    run.pack(run.installer_dir / "zweit" / "Aquarium.exe",
             [inputs / "saver.scr", inputs / "Aquarium.DAT"])


def second_refused(run: Run):
    log = run.second_log
    for f in log.failures + ["a scripted window never came: " + u for u in log.unused]:
        run.problem("second installer: " + f)
    if log.exit != "2":
        run.problem("second installer: exit status %s, expected 2" % log.exit)
    shown = [(w.caption, w.box_text, w.buttons, w.icon) for w in log.windows]
    want = [(caption_install(run.shown_title), text_already_running(run.saver_name), OK_ONLY,
             HAND)]
    if shown != want:
        run.problem("second installer: windows %r, expected %r" % (shown, want))


def flip_terminator(run: Run, data: bytes) -> bytes:
    """StoredSize 0 -> 1 in the terminator, the record after the last entry
    (right before the checksum record, or entry 0's data in a file without one)."""
    return flip(data, layout_of(run).record - PAYLOAD_ENTRY + 4)


def big_text_files(run: Run) -> List[Tuple[str, bytes]]:
    # The big file packs well: a packed entry that expands past the free space.
    size = (run.free_kib + 512) * 1024
    line = b"a fish swims %d times around the reef\r\n"
    text = b"".join(line % i for i in range(size // 30 + 1))[:size]
    return [("Aquarium.DAT", rand(8, 1000)), ("big.MID", text)]


def refused_box(run: Run, text: bytes) -> Box:
    return Box(caption_install(run.shown_title), text, OK_ONLY, HAND, "OK")


LONG_BASE = "Ein" + "e" * 110  # its data targets pass 259 characters with their temporary names


def free_space_unchanged(run: Run):
    now = free_kib(run.prefix / "drive_c")
    if now != run.free_kib:
        run.problem("the free space of drive C: changed from %d to %d KiB" % (run.free_kib, now))


# The checks' boxes with the answer given.
def overwrite_box(run: Run, press: str) -> Box:
    # The file the placement writes, in the case of the installer's name.
    name = run.s.installer.split(".")[0] + ".SCR"
    return Box(CAPTION_OVERWRITE, text_overwrite(name), YES_NO, QUESTION, press)


def rename_box(run: Run) -> Box:
    return Box(CAPTION_RENAME, text_rename(run.base + ".EXE"), OK_ONLY, INFORMATION, "OK")


def disk_full_box(run: Run, press: str) -> Box:
    return Box(CAPTION_DISK_FULL, text_disk_full(run.total >> 10, run.free_kib), OK_CANCEL, INFORMATION,
               press)


def missing_opengl_box(address: str, press: str) -> Box:
    return Box(CAPTION_MISSING, text_missing_opengl(address), YES_NO_CANCEL, QUESTION, press)


def outdated_box(press: str) -> Box:
    return Box(CAPTION_OUTDATED, TEXT_OUTDATED, YES_NO, QUESTION, press)


def missing_glu_box(address: str, press: str) -> Box:
    return Box(CAPTION_MISSING, text_missing_glu(address), YES_NO_CANCEL, QUESTION, press)


# -- one transaction ------------------------------------------------------
#
# An older installation of the same screen saver: its .SCR, its main data
# file and a further file, system.ini naming it, and the screen saver since
# switched off by the user. A failed installation over it leaves all of it
# as it was.

OLD_MAIN = b"settings of the older saver\r\n" * 20
OLD_TUNE = b"MThd an older tune"


def data_target(run: Run, name: str) -> str:
    """A data file's path as the installer names it in its messages."""
    return "%s\\BRANOVIK\\QUELLMAR\\%s\\%s" % (WINDIR, run.base, name)


def saver_target(run: Run) -> str:
    return ascii_upper(WINDIR + "\\" + run.saver_name)


def set_profile_value(path: Path, section: str, key: str, value: str):
    """Sets KEY in [SECTION] of a Windows-1252 INI file, with CR LF lines."""
    lines = path.read_bytes().decode("cp1252").splitlines()
    out, current, done = [], None, False
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("[") and stripped.endswith("]"):
            if current == section.lower() and not done:
                out.append("%s=%s" % (key, value))
                done = True
            current = stripped[1:-1].lower()
        elif current == section.lower() and stripped.partition("=")[0].strip().lower() == \
                key.lower():
            if not done:
                out.append("%s=%s" % (key, value))
                done = True
            continue
        out.append(line)
    if not done:
        if current != section.lower():
            out.append("[%s]" % section)
        out.append("%s=%s" % (key, value))
    path.write_bytes(("\r\n".join(out) + "\r\n").encode("cp1252"))


def set_screen_saver_switch(prefix: Path, value: str):
    """ScreenSaveActive in the user's registry file (no server runs now)."""
    set_desktop_value(prefix, "ScreenSaveActive", '"%s"' % value)


def set_desktop_value(prefix: Path, name: str, spelled: str):
    """NAME in HKCU\\Control Panel\\Desktop of the user's registry file, as
    the file spells its value (no server runs now)."""
    reg = prefix / "user.reg"
    lines = reg.read_text(encoding="utf-8").split("\n")
    at = next(i for i, l in enumerate(lines) if l.startswith("[Control Panel\\\\Desktop]"))
    end = next((i for i in range(at + 1, len(lines)) if lines[i].startswith("[")), len(lines))
    lines = [l for i, l in enumerate(lines) if not (at < i < end and l.startswith(
        '"%s"=' % name))]
    lines.insert(at + 2, '"%s"=%s' % (name, spelled))  # after the #time line
    reg.write_text("\n".join(lines), encoding="utf-8")


def plant_older_installation(run: Run):
    (run.windows_dir / run.saver_name).write_bytes(OLD_SAVER)
    run.data_dir.mkdir(parents=True, exist_ok=True)
    (run.data_dir / (run.base + ".DAT")).write_bytes(OLD_MAIN)
    (run.data_dir / ("FILE%04d.MID" % run.s.first_number)).write_bytes(OLD_TUNE)
    plant_registered_saver(run, saver_target(run))
    set_screen_saver_switch(run.prefix, "0")


def image_mapped(program: Path) -> bool:
    """Whether some process has PROGRAM's file mapped (as Wine maps a
    running program's image)."""
    wanted = str(program.resolve())
    for maps in Path("/proc").glob("[0-9]*/maps"):
        try:
            if wanted in maps.read_text(errors="replace"):
                return True
        except OSError:
            pass
    return False


def plant_running_saver(run: Run):
    """The older installation with a real saver program (the demo's, which
    runs full screen until the mouse moves) as its .SCR."""
    plant_older_installation(run)
    (run.windows_dir / run.saver_name).write_bytes((run.args.bin / "AQUARIUM.SCR").read_bytes())


def older_saver_bytes(run: Run) -> bytes:
    return (run.args.bin / "AQUARIUM.SCR").read_bytes() if run.s.running else OLD_SAVER


def older_installation_checked(run: Run):
    """The older installation as planted: its files, system.ini naming it and
    the screen saver switched off."""
    targets = {run.windows_dir / run.saver_name: older_saver_bytes(run),
               run.data_dir / (run.base + ".DAT"): OLD_MAIN,
               run.data_dir / ("FILE%04d.MID" % run.s.first_number): OLD_TUNE}
    run.check_files(targets)
    value = registered_saver(run)
    if value != saver_target(run):
        run.problem("%s names %s, not the older saver" % (registered_where(run), value))
    if registry_value(run.prefix / "user.reg", "Control Panel\\\\Desktop",
                      "ScreenSaveActive") != '"0"':
        run.problem("ScreenSaveActive is not \"0\" as the user left it")


def read_only_old_dat(run: Run):
    plant_older_installation(run)
    (run.data_dir / (run.base + ".DAT")).chmod(0o444)


def old_dat(run: Run) -> Path:
    return run.data_dir / (run.base + ".DAT")


def old_saver(run: Run) -> Path:
    return run.windows_dir / run.saver_name


def read_only_mount(path: Path):
    """PATH (a file or a folder) becomes read-only for root too: a read-only
    bind mount of itself. Unmounted with the run (unmount_below)."""
    if os.geteuid() != 0:
        raise Skip("a read-only bind mount needs root")
    for args in (["--bind", str(path), str(path)], ["-o", "remount,bind,ro", str(path)]):
        result = subprocess.run(["mount", *args], capture_output=True, text=True)
        if result.returncode != 0:
            raise SetupFailure("mount %s failed: %s" % (" ".join(args), result.stderr))


def read_only_data_folder(run: Run):
    plant_older_installation(run)
    read_only_mount(run.data_dir)


def small_drive_over_older(run: Run):
    small_drive(run)
    plant_older_installation(run)
    run.free_kib = free_kib(run.prefix / "drive_c")


def read_only_system_ini(run: Run):
    # Read-only as a user makes it; Wine running as root would still write a
    # file without write permission, so it is also mounted read-only.
    ini = run.windows_dir / "system.ini"
    ini.chmod(0o444)
    read_only_mount(ini)


def read_only_system_ini_over_older(run: Run):
    plant_older_installation(run)
    read_only_system_ini(run)


def failure_box(run: Run, text: bytes) -> Box:
    return Box(caption_install(run.shown_title), text, OK_ONLY, HAND, "OK")


def failed_over_older(failure: Callable[[Run], bytes], before: Callable[[Run], List[Box]] = None):
    """The boxes of an installation over the older one that fails in its
    placement: Ja to the overwrite question, (BEFORE's boxes,) OK to the
    confirmation, then the failure's stop sign."""
    return lambda r: ([overwrite_box(r, "Ja")] + (before(r) if before else []) +
                      [r.confirmation("OK"), failure_box(r, failure(r))])


# Damage in the installer file. Offsets come from `qminst list --json` of the
# file as packed: the entry table is found by its first record, the payload
# header lies right before it, and everything between the terminator and the
# first data is the integrity record.

@dataclass
class Layout:
    header: int  # the PayloadHeader
    table: int  # the first PayloadEntry
    record: int  # the integrity record, right after the terminator
    data: int  # the first entry's data
    entries: List[dict]


def layout_of(run: Run) -> Layout:
    installer = run.inputs / run.s.installer
    listed = subprocess.run([str(run.args.bin / "qminst"), "list", "--json", str(installer)],
                            capture_output=True, text=True)
    if listed.returncode != 0:
        raise SetupFailure("qminst list --json failed: " + listed.stderr)
    entries = json.loads(listed.stdout)["entries"]
    data = installer.read_bytes()
    first = entries[0]
    record0 = struct.pack("<III", first["data_offset"], first["stored_size"],
                          first["expanded_size"]) + cp(first["extension"]).ljust(4, b"\0")
    table = data.find(record0)
    if table < 0 or data.find(record0, table + 1) >= 0:
        raise SetupFailure("the entry table of %s cannot be told" % installer)
    record = table + PAYLOAD_ENTRY * (len(entries) + 1)
    return Layout(table - PAYLOAD_HEADER, table, record,
                  min(e["data_offset"] for e in entries), entries)


PAYLOAD_HEADER = 34  # Title (32 bytes), FirstFileNumber (u16)
PAYLOAD_ENTRY = 16  # DataOffset, StoredSize, ExpandedSize (u32 each), Extension (4 bytes)


def entry_of(run: Run, packed: bool, index_from: int = 1) -> Tuple[int, dict]:
    """The first entry from INDEX_FROM on that is packed (or stored)."""
    for e in layout_of(run).entries:
        if e["index"] >= index_from and e["packed"] == packed:
            return e["index"], e
    raise SetupFailure("no %s entry to damage" % ("packed" if packed else "stored"))


def flip(data: bytes, offset: int, mask: int = 1) -> bytes:
    changed = bytearray(data)
    changed[offset] ^= mask
    return bytes(changed)


def flip_expanded_size(run: Run, data: bytes) -> bytes:
    index, _ = entry_of(run, packed=True)
    return flip(data, layout_of(run).table + PAYLOAD_ENTRY * index + 8)


def flip_stored_data(run: Run, data: bytes) -> bytes:
    _, e = entry_of(run, packed=False)
    return flip(data, e["data_offset"] + e["stored_size"] // 2, 0x10)


def flip_packed_data(run: Run, data: bytes) -> bytes:
    _, e = entry_of(run, packed=True)
    return flip(data, e["data_offset"] + e["stored_size"] // 2, 0x10)


def flip_extension(run: Run, data: bytes) -> bytes:
    # ".MID" becomes ".LID": still a name the installer could write.
    return flip(data, layout_of(run).table + PAYLOAD_ENTRY * 2 + 12 + 1)


def flip_first_number(run: Run, data: bytes) -> bytes:
    return flip(data, layout_of(run).header + 32)


# Damage that only the decoder can find: the packed main data file's stream
# changes, and the integrity record is made to match it again, so that the
# check before the installation passes and the expansion is what fails.

CHECKSUM_MAGIC = b"QMCRC32\x1a"


def crc_record_fixed(run: Run, data: bytes) -> bytes:
    """DATA with its checksum record recomputed for its present bytes: the
    magic, the CRC-32 of the header and every record (terminator included),
    then each entry's CRC-32 of its stored bytes."""
    where = layout_of(run)
    if data[where.record:where.record + 8] != CHECKSUM_MAGIC:
        raise SetupFailure("the installer has no checksum record after its terminator")
    fixed = bytearray(data)
    struct.pack_into("<I", fixed, where.record + 8, zlib.crc32(data[where.header:where.record]))
    for i in range(len(where.entries)):
        offset, stored = struct.unpack_from("<II", data, where.table + PAYLOAD_ENTRY * i)
        struct.pack_into("<I", fixed, where.record + 12 + 4 * i,
                         zlib.crc32(data[offset:offset + stored]))
    return bytes(fixed)


def checksums_recomputed(run: Run):
    """The control: recomputing the record of the file as packed changes nothing."""
    data = (run.inputs / run.s.installer).read_bytes()
    if crc_record_fixed(run, data) != data:
        run.problem("the checksum record as recomputed here differs from the one qminst "
                    "pack wrote")


def qminst_test(run: Run, installer: Path) -> Tuple[int, str]:
    result = subprocess.run([str(run.args.bin / "qminst"), "test", str(installer)],
                            capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def tested_failed(run: Run, data: bytes, index: int) -> bool:
    probe = run.inputs / "probe.exe"
    probe.write_bytes(data)
    _, out = qminst_test(run, probe)
    line = [l for l in out.splitlines() if re.match(r"\s*%d\s" % index, l)]
    return bool(line) and "FAILED" in line[0]


def late_stream_flip(run: Run, data: bytes) -> bytes:
    """The last bit, counted from the end of the main data file's stream,
    whose flip the decoder notices (qminst test tells which)."""
    e = layout_of(run).entries[1]
    end = e["data_offset"] + e["stored_size"]
    for offset in range(end - 1, end - 64, -1):
        for bit in range(8):
            damaged = crc_record_fixed(run, flip(data, offset, 1 << bit))
            if tested_failed(run, damaged, 1):
                return damaged
    raise SetupFailure("no bit near the stream's end shows while decoding")


def set_expanded_size(run: Run, data: bytes, index: int, size: int) -> bytes:
    at = layout_of(run).table + PAYLOAD_ENTRY * index + 8
    old = struct.unpack_from("<I", data, at)[0]
    run.total += size - old
    return crc_record_fixed(run, data[:at] + struct.pack("<I", size) + data[at + 4:])


def stored_bytes_unused(run: Run, data: bytes) -> bytes:
    # Half the bytes: the stream goes on long after the decoder has them all.
    e = layout_of(run).entries[1]
    return set_expanded_size(run, data, 1, e["expanded_size"] // 2)


def last_match_past_end(run: Run, data: bytes) -> bytes:
    # The main data file ends in a long run of one byte, which the stream
    # ends with a match: one byte less and that match runs past the end.
    e = layout_of(run).entries[1]
    return set_expanded_size(run, data, 1, e["expanded_size"] - 1)


def run_ending_files(run: Run) -> List[Tuple[str, bytes]]:
    dat = b"".join(b"fish %d colour %d speed %d\r\n" % (i, i * 7 % 16, i % 5)
                   for i in range(3000)) + b"=" * 300
    return [("Aquarium.DAT", dat), ("tune.MID", rand(2, 6000))]


def test_says_failed(run: Run):
    """qminst test refuses the same file for the same entry."""
    installer = run.installer_dir / run.s.installer
    status, out = qminst_test(run, installer)
    line = [l for l in out.splitlines() if re.match(r"\s*1\s", l)]
    if status == 0 or not line or "FAILED" not in line[0]:
        run.problem("qminst test does not say FAILED for the main data file (exit %d):\n%s"
                    % (status, out))


# The installer file renamed or replaced while the confirmation waits: what
# was checked is what is installed, under the names of the file as started.

def rename_installer(run: Run):
    installer = run.installer_dir / run.s.installer
    installer.rename(installer.with_name("Umbenannt.exe"))


def replace_installer(run: Run):
    inputs = run.inputs / "other"
    inputs.mkdir()
    (inputs / "saver.scr").write_bytes(run.saver[:-1] + b"\x01")
    (inputs / "Aquarium.DAT").write_bytes(rand(41, 1500))
    (inputs / "tune.MID").write_bytes(rand(42, 700))
    other = inputs / run.s.installer
    run.pack(other, [inputs / "saver.scr", inputs / "Aquarium.DAT", inputs / "tune.MID"])
    # As a download is replaced: the new file is moved over the old name.
    os.replace(other, run.installer_dir / run.s.installer)


# The installer in a deep folder: its own path LENGTH characters long.

def deep_folder(length: int) -> Callable[[Run], None]:
    def setup(run: Run):
        prefix = "C:\\Downloads\\"
        tail = "\\" + run.s.installer
        room = length - len(prefix) - len(tail)
        parts, left = [], room
        while left > 0:
            take = min(100, left)
            if left - take == 1:  # no folder with an empty name at the end
                take -= 1
            parts.append(("tief%02d" % len(parts) + "x" * 100)[:take])
            left -= take + 1
        folder = "\\".join(parts)
        dos = prefix + folder + tail
        if len(dos) != length:
            raise SetupFailure("the deep path is %d characters long, not %d" % (len(dos), length))
        run.installer_dir = run.installer_dir.joinpath(*folder.split("\\"))
        run.installer_dir.mkdir(parents=True)
        run.installer_dos = dos
    return setup


# A kill -9 of the installer during its placement, over an older
# installation, then the same installer run to its end.

@dataclass
class KillPoint:
    name: str
    # True once the installer is to be killed; ANSWERED: when the
    # confirmation was answered (time.monotonic()).
    reached: Callable[[Run, float], bool]
    # The point lies inside the placement: the kill must leave staged or
    # kept files (a point in time may come after the placement's end).
    interrupts: bool = True


def marked(run, target: Path, mark: str, other: str) -> Path:
    """TARGET's file name with its first character replaced by MARK (OTHER
    when it begins with MARK already), beside a data file, and in the data
    directory for the screen saver."""
    name = target.name
    folder = run.data_dir if target.parent == run.windows_dir else target.parent
    return folder / ((other if name.startswith(mark) else mark) + name[1:])


def staged_path(run, target: Path) -> Path:
    """The name a target is written under until it is whole."""
    return marked(run, target, "~", "^")


def kept_path(run, target: Path) -> Path:
    """The name an older file is kept under until the installation is whole."""
    return marked(run, target, "#", "@")


def older_files(run: Run) -> Dict[Path, bytes]:
    return {run.windows_dir / run.saver_name: OLD_SAVER,
            run.data_dir / (run.base + ".DAT"): OLD_MAIN,
            run.data_dir / ("FILE%04d.MID" % run.s.first_number): OLD_TUNE}


def installer_process(prefix: Path, installer: str) -> Optional[int]:
    """The Unix process of the installer running in PREFIX: a Wine process
    whose first argument is the installer's path."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            argv = (entry / "cmdline").read_bytes().split(b"\0")
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if b"WINEPREFIX=" + str(prefix).encode() not in environ:
            continue
        if argv and argv[0].lower().endswith(b"\\" + installer.encode("utf-8").lower()):
            return int(entry.name)
    return None


def staged_exists(run: Run) -> bool:
    return any(staged_path(run, p).exists() for p in run.expected_targets())


def kept_exists(run: Run) -> bool:
    return any(kept_path(run, p).exists() for p in older_files(run))


def after_ms(ms: int) -> Callable[[Run, float], bool]:
    return lambda run, answered: time.monotonic() - answered >= ms / 1000


def half_staged(run: Run) -> bool:
    targets = list(run.expected_targets())
    return staged_path(run, targets[len(targets) // 2]).exists()


KILL_POINTS = [
    KillPoint("staging", lambda run, answered: staged_exists(run)),
    KillPoint("half_staged", lambda run, answered: half_staged(run)),
    KillPoint("placing", lambda run, answered: kept_exists(run)),
    KillPoint("200ms", after_ms(200), interrupts=False),
    KillPoint("700ms", after_ms(700), interrupts=False),
]


def kill_files(run: Run) -> List[Tuple[str, bytes]]:
    # The older installation's files among them, and enough behind them that
    # the placement takes a while.
    return [("Aquarium.DAT", rand(50, 4096)), ("tune.MID", rand(51, 4096))] + [
        ("f%d.BIN" % i, rand(200 + i, 8192)) for i in range(600)]


# The installer's log of /LOG=FILE, in the run's out directory.
INSTALL_LOG = "install.log"


def silent_arguments(run: Run) -> List[str]:
    return ["/s", "/LOG=" + windows_path(run.out / INSTALL_LOG)]


def log_message(box: Box, answer: str) -> bytes:
    """A message's log line, in UTF-8: its line breaks as one blank."""
    text = re.sub(r"[\r\n]+", " ", box.text.decode("cp1252"))
    return ('Meldung "%s": %s -> %s' % (box.caption.decode("cp1252"), text, answer)).encode()


def install_log(lines: Callable[[Run], List[bytes]]) -> Callable[[Run], None]:
    """The log holds exactly LINES, each ending in CR LF."""
    def check(run: Run):
        path = run.out / INSTALL_LOG
        if not path.is_file():
            run.problem("no log %s" % path)
            return
        found = path.read_bytes().split(b"\r\n")
        if found[-1] != b"":
            run.problem("the log's last line has no CR LF: %r" % found[-1])
        want = lines(run)
        if found[:-1] != want:
            run.problem("log lines\n  %r\nexpected\n  %r" % (found[:-1], want))
    return check


# -- the uninstaller ---------------------------------------------------------

UNINSTALLER = "DEINST.EXE"  # in the data directory
UNINSTALL_KEY = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall"


def own_program(installer: bytes) -> bytes:
    """The installer's program without its payload: up to the end of its last
    section's data, or of the file when that is shorter, with no certificate
    table (a signature lies behind the payload)."""
    at = struct.unpack_from("<I", installer, 60)[0]
    count, optional = struct.unpack_from("<H", installer, at + 6)[0], \
        struct.unpack_from("<H", installer, at + 20)[0]
    table = at + 24 + optional
    end = max(sum(struct.unpack_from("<II", installer, table + 40 * i + 16))
              for i in range(count))
    program = bytearray(installer[:end])
    program[at + 24 + 128:at + 24 + 136] = bytes(8)  # PE32: the certificate table's entry
    return bytes(program)


def check_uninstaller(run: Run):
    """The uninstaller in the data directory: the installer without its payload."""
    if not run.uninstaller.is_file():
        run.problem("no uninstaller %s" % run.uninstaller.relative_to(run.prefix))
    elif run.uninstaller.read_bytes() != own_program(
            (run.inputs / run.s.installer).read_bytes()):
        run.problem("the uninstaller is not the installer's program without its payload")


PREVIOUS_SAVER = "C:\\windows\\ALT.SCR"  # registered before the installation
PENDING_NAME = "QuellmarDeinst.exe"  # the running uninstaller, until the next start
CAPTION_UNINSTALL = "Deinstallation des Bildschirmschoners %s"


def text_uninstall_question(title: str) -> bytes:
    return cp("Möchten Sie den Bildschirmschoner %s und alle zugehörigen Dateien entfernen?"
              % title)


def text_uninstall_failed(path: str) -> bytes:
    return cp("Die Datei %s konnte nicht entfernt werden. Bitte beenden Sie den "
              "Bildschirmschoner und versuchen Sie es erneut." % path)


def uninstall_boxes(run: Run) -> List[Box]:
    caption = cp(CAPTION_UNINSTALL % run.shown_title)
    return [Box(caption, text_uninstall_question(run.shown_title), YES_NO, QUESTION, "Ja"),
            Box(caption, cp("Der Bildschirmschoner %s wurde entfernt." % run.shown_title),
                OK_ONLY, INFORMATION, "OK")]


def plant_previous_saver(run: Run):
    (run.windows_dir / "ALT.SCR").write_bytes(b"MZ the saver the user chose before")
    plant_registered_saver(run, PREVIOUS_SAVER)


def entry_text(run: Run, name: str) -> Optional[str]:
    """A REG_SZ value of the installation's entry in system.reg, unescaped."""
    raw = registry_value(run.prefix / "system.reg",
                         UNINSTALL_KEY + "\\\\QuellmarInst " + run.saver_name, name)
    if raw is None or not raw.startswith('"'):
        return None
    return re.sub(r'\\(.)', r"\1", raw[1:-1])


def split_command(line: str) -> List[str]:
    """A command line's words as the program's own parser takes them: blanks
    between words, quotes grouping and dropped."""
    return [w.replace('"', "") for w in re.findall(r'(?:"[^"]*"|[^\s"])+', line)]


def entry_listed(run: Run, env, log: Path) -> bool:
    """`wine uninstaller --list` names the entry by its DisplayName."""
    with open(log, "ab") as out:
        listed = subprocess.run(["wine", "uninstaller", "--list"], env=env, stdout=subprocess.PIPE,
                                stderr=out, timeout=120).stdout
    return ("|||%s (Bildschirmschoner)" % run.shown_title).encode("cp1252") in listed


def run_uninstaller(run: Run, quiet: bool, boxes: List[Box], status: int,
                    hold: Optional[Path] = None, reinstall: bool = False,
                    by_hand: bool = False) -> bool:
    """Runs the entry's UninstallString (QUIET: its QuietUninstallString; BY_HAND:
    only its program, without arguments, as a double-click starts it) under
    the driver, answering BOXES; before it, a silent reinstallation when
    REINSTALL, and hold-file.exe holding HOLD. Checks the windows, the exit
    STATUS and that the system lists the entry before; True when it ran."""
    out = run.out / ("uninstall-by-hand" if by_hand else
                     "uninstall-quiet" if quiet else "uninstall")
    out.mkdir()
    log = out / "wine.log"
    with Xvfb(out / "xvfb.log") as x:
        env = wine_env(run.prefix, x.display, run.s.overrides, run.s.locale)
        try:
            if reinstall:
                (out / "none.txt").write_bytes(b"")
                run_logged(["wine", str(run.args.bin / "e2e-driver.exe"),
                            windows_path(out / "none.txt"),
                            windows_path(out / "reinstall.txt"), windows_path(out),
                            run.installer_dos, str(INSTALLER_TIMEOUT), "/S"], env, log,
                           INSTALLER_TIMEOUT + 60, "the reinstallation")
                run_logged(["wineserver", "-w"], env, log, 60, "wineserver -w")
                if parse_log(out / "reinstall.txt").exit != "0":
                    run.problem("the silent reinstallation did not end with 0")
                if entry_text(run, "QuellmarPreviousSaver") != PREVIOUS_SAVER:
                    run.problem("the reinstallation did not keep the first previous saver: %r"
                                % entry_text(run, "QuellmarPreviousSaver"))
            if not entry_listed(run, env, log):
                run.problem("wine uninstaller --list does not show %s (Bildschirmschoner)"
                            % run.shown_title)
            command = entry_text(run, "QuietUninstallString" if quiet else "UninstallString")
            if not command:
                run.problem("the entry has no %sUninstallString" % ("Quiet" if quiet else ""))
                return False
            words = split_command(command)[:1] if by_hand else split_command(command)
            run.write_script(out / "script.txt", boxes, False)
            holder = run.start_holding(env, log, hold, out) if hold else None
            run_logged(["wine", str(run.args.bin / "e2e-driver.exe"),
                        windows_path(out / "script.txt"), windows_path(out / "log.txt"),
                        windows_path(out), words[0], str(INSTALLER_TIMEOUT)] + words[1:], env,
                       log, INSTALLER_TIMEOUT + 60, "the uninstaller")
            if holder:
                run.stop_holding(holder, out)
            run_logged(["wineserver", "-w"], env, log, 60, "wineserver -w")
        finally:
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    driven = parse_log(out / "log.txt")
    for failure in driven.failures + ["a scripted window never came: " + u for u in driven.unused]:
        run.problem("uninstaller: " + failure)
    if driven.exit != str(status):
        run.problem("the uninstaller's exit status %s, expected %d" % (driven.exit, status))
    answered = [w for w in driven.windows if w.buttons]
    if len(answered) != len(boxes) or len(driven.windows) != len(boxes):
        run.problem("the uninstaller showed %r, expected %d boxes"
                    % ([w.caption for w in driven.windows], len(boxes)))
    run.check_boxes(answered, boxes, "uninstaller's box")
    return True


def pending_files(run: Run) -> List[Path]:
    return list((run.prefix / "drive_c" / "users").rglob(PENDING_NAME))


def check_removed(run: Run):
    """Every file, folder and the entry gone, the previous saver back; the
    uninstaller's own file waits in the temporary folder for the next start,
    which (wineboot -r) removes it."""
    for path in list(run.expected_targets()) + [run.uninstaller]:
        if path.exists():
            run.problem("left after the uninstallation: %s" % path.relative_to(run.prefix))
    if (run.windows_dir / "BRANOVIK").exists():
        run.problem("the data folders the installation made are left")
    if entry_text(run, "DisplayName") is not None:
        run.problem("the entry is left in the registry")
    value = registered_saver(run)
    if value != PREVIOUS_SAVER:
        run.problem("%s SCRNSAVE.EXE=%s, expected the previous %s"
                    % (registered_where(run), value, PREVIOUS_SAVER))
    if len(pending_files(run)) != 1:
        run.problem("the running uninstaller is not waiting in the temporary folder: %s"
                    % pending_files(run))
    with Xvfb(run.out / "xvfb-restart.log") as x:
        env = wine_env(run.prefix, x.display, run.s.overrides, run.s.locale)
        try:
            run_logged(["wine", "wineboot", "-r"], env, run.out / "wine.log", 120, "wineboot -r")
            run_logged(["wineserver", "-w"], env, run.out / "wine.log", 60, "wineserver -w")
        finally:
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    if pending_files(run):
        run.problem("the uninstaller's file is left after the next start")


def uninstalled(quiet: bool, reinstall: bool = False,
                by_hand: bool = False) -> Callable[[Run], None]:
    """After the installation: the uninstaller run by the entry's command
    (after a silent reinstallation when REINSTALL; BY_HAND: its program alone,
    without arguments) removes it all."""
    def check(run: Run):
        if not run.problems and run_uninstaller(
                run, quiet, [] if quiet else uninstall_boxes(run), 0, reinstall=reinstall,
                by_hand=by_hand):
            check_removed(run)
    return check


def uninstall_refused(run: Run):
    """The saver's file held open: everything stays as installed."""
    if run.problems:
        return
    caption = cp(CAPTION_UNINSTALL % run.shown_title)
    boxes = [uninstall_boxes(run)[0],
             Box(caption, text_uninstall_failed(saver_target(run)), OK_ONLY, HAND, "OK")]
    before = snapshot(run.prefix)
    if run_uninstaller(run, False, boxes, 2, hold=run.windows_dir / run.saver_name):
        after = snapshot(run.prefix)
        changed = [k for k in sorted(set(before) | set(after)) if before.get(k) != after.get(k)
                   and not k.startswith("users/")]
        if changed:
            run.problem("changed although the uninstallation failed: %s" % changed)
        if entry_text(run, "DisplayName") is None:
            run.problem("the entry is gone although the uninstallation failed")


def nothing_left(run: Run):
    """No staged or kept file of any target is left."""
    left = [p for t in run.expected_targets() for p in (staged_path(run, t), kept_path(run, t))
            if p.exists()]
    if left:
        run.problem("left after the installation: %s" % sorted(str(p.relative_to(run.prefix))
                                                                for p in left))



# -- how a saver finds its data ------------------------------------------------
#
# The demo saver follows the authors' guide of the README: started by the
# short name that the system registers for a long one, it takes its long
# name, the data folder named after it, the main data file there and the
# tune as the first further file. What it read shows on the screen: started
# with /s, the water's colour at the top of the screen is the "top" setting
# of its data file, which here differs from its default; started with /c,
# its settings box names the data file and the tune it found.

DEMO_TOP = (200, 30, 10)  # the water colour at the top the scenario's data file sets
DEMO_DEFAULT_TOP = (0, 40, 100)  # the demo's own, without a data file


def demo_files(run: Run) -> List[Tuple[str, bytes]]:
    dat = cp("; Aquarium, as an author sets it\r\ntop %d %d %d\r\nbottom 250 200 40\r\n"
             "fish 3\r\nbubbles 0\r\nspeed 3\r\nmusic 1\r\n" % DEMO_TOP)
    return [("Aquarium.DAT", dat), ("TUNE.MID", (run.args.bin / "TUNE.MID").read_bytes())]


def screen_picture(display: str) -> Optional[Tuple[int, int, bytes]]:
    """The whole screen: width, height and RGB bytes; None when it cannot be taken."""
    result = subprocess.run(["import", "-display", display, "-window", "root", "-depth", "8",
                             "ppm:-"],
                            capture_output=True)
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", result.stdout)
    if result.returncode != 0 or not header:
        return None
    width, height = int(header.group(1)), int(header.group(2))
    return width, height, result.stdout[header.end():header.end() + width * height * 3]


def top_colour(picture: Tuple[int, int, bytes]) -> Tuple[Tuple[int, int, int], float]:
    """The commonest colour of the screen's top row, and its share."""
    width, _, data = picture
    row = [tuple(data[i:i + 3]) for i in range(0, width * 3, 3)]
    colour = max(set(row), key=row.count)
    return colour, row.count(colour) / len(row)


def demo_settings_text(run: Run) -> bytes:
    """The demo's settings box for the scenario's data file and tune."""
    dat = "%s\\BRANOVIK\\QUELLMAR\\%s\\%s.DAT" % (WINDIR, run.base, run.base)
    return cp("Aquarium-Bildschirmschoner\r\n\r\nDatendatei:\r\n%s\r\n\r\nFische:\t\t3\r\n"
              "Luftblasen:\t0\r\nGeschwindigkeit:\t3\r\nWasser oben:\t%d, %d, %d\r\n"
              "Wasser unten:\t250, 200, 40\r\nMusik:\t\tFILE%04d.MID\r\n\r\n"
              "Die Einstellungen stehen in der Datendatei."
              % ((dat,) + DEMO_TOP + (run.s.first_number,)))


def demo_settings_box(run: Run, registered: str, env):
    """Started by the registered path with /c, as the Display settings
    start it for its settings: the box names what it read. (The driver
    starts it by CreateProcess, to which Wine gives the long name of a
    program started by its short path, where Windows keeps the short one:
    here the names of the files are checked. The start with /s, by `wine
    PATH`, keeps the path as given, as Windows does.)"""
    out = run.out / "settings"
    out.mkdir()
    (out / "script.txt").write_bytes(b"box Aquarium - Einstellungen press OK\r\n")
    run_logged(["wine", str(run.args.bin / "e2e-driver.exe"), windows_path(out / "script.txt"),
                windows_path(out / "log.txt"), windows_path(out), registered,
                str(INSTALLER_TIMEOUT), "/c"], env, run.out / "wine.log",
               INSTALLER_TIMEOUT + 60, "the settings driver")
    log = parse_log(out / "log.txt")
    for f in log.failures + ["a scripted window never came: " + u for u in log.unused]:
        run.problem("settings box: " + f)
    texts = [w.box_text for w in log.windows]
    if texts != [demo_settings_text(run)]:
        run.problem("started as %s /c the saver shows\n  %r\nexpected\n  %r"
                    % (registered, texts, [demo_settings_text(run)]))


def demo_reads_its_data(run: Run):
    """Started as Windows starts the saver, by the registered path with /s,
    the demo shows the water colour of its installed data file."""
    registered = registered_saver(run)
    if not registered:
        run.problem("no saver is registered to start")
        return
    with Xvfb(run.out / "xvfb-saver.log") as x:
        env = wine_env(run.prefix, x.display, run.s.overrides, run.s.locale)
        with open(run.out / "wine.log", "ab") as out:
            saver = subprocess.Popen(["wine", registered, "/s"], env=env, stdout=out,
                                     stderr=subprocess.STDOUT)
        picture, colour, share = None, None, 0.0
        try:
            # Up once its top row is one colour that is not the empty screen's.
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and saver.poll() is None:
                time.sleep(0.5)
                picture = screen_picture(x.display) or picture
                if picture:
                    colour, share = top_colour(picture)
                    if share >= 0.9 and colour != (0, 0, 0):
                        break
        finally:
            if saver.poll() is None:
                saver.kill()
                saver.wait()
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
        try:
            demo_settings_box(run, registered, env)
        finally:
            subprocess.run(["wineserver", "-k"], env=env, capture_output=True)
    if picture:
        width, height, data = picture
        ppm = run.out / "saver.ppm"
        ppm.write_bytes(b"P6\n%d %d\n255\n" % (width, height) + data)
        subprocess.run(["convert", str(ppm), str(run.artifacts / "saver.png")])
    if saver.returncode not in (None, -signal.SIGKILL):
        run.problem("the saver started as %s /s ended by itself (%s)"
                    % (registered, saver.returncode))
    elif colour != DEMO_TOP or share < 0.9:
        run.problem("started as %s /s the saver shows %s across %d%% of the top row, not "
                    "the colour %s of its data file%s" % (
                        registered, colour, share * 100, DEMO_TOP,
                        " (that is its default)" if colour == DEMO_DEFAULT_TOP else ""))


def registered_saver_scenarios() -> List[Scenario]:
    """The saver as the system registers and starts it."""
    small = dict(data_files=small_files)
    return [
        Scenario("reinstall_over_older", "an older installation of the same saver, "
                 "registered and switched off: Ja replaces it, the new one is registered and "
                 "switched on", **small, setup=plant_older_installation, installs=True,
                 boxes=lambda r: [overwrite_box(r, "Ja")] + r.installed_boxes()),
        # A browser names a second download "Aquarium (2).exe": the saver
        # AQUARIUM (2).SCR is registered by a short name (AQUA~EYJ.SCR).
        Scenario("demo_second_download", "the demo saver installed with /S from "
                 "Aquarium (2).exe and started as the system starts it, by its registered "
                 "short path with /s: it shows what its data file sets",
                 installer="Aquarium (2).exe", saver_program="AQUARIUM.SCR",
                 data_files=demo_files, arguments=lambda r: ["/S"], silent=True,
                 installs=True, boxes=lambda r: [], extra_check=demo_reads_its_data),
    ]


# -- where the registered saver lives ----------------------------------------
#
# Windows keeps system.ini's [boot] SCRNSAVE.EXE in the user's registry,
# HKCU\Control Panel\Desktop, through the IniFileMapping key
# (HKLM\Software\Microsoft\Windows NT\CurrentVersion\IniFileMapping\
# system.ini\boot); Wine honours that key when it is there, but its prefixes
# lack this one mapping. A scenario with mapped=True runs in a prefix that has
# it as Windows has it: every check of the registered saver reads it from the
# registry (registered_saver), every older saver is planted there
# (plant_registered_saver), the snapshots of the undone and refused runs hold
# it, and system.ini must never name a saver. mapped_variant(SCENARIO) makes
# "mapped_NAME" of any scenario; with_mapped_variants adds those of
# MAPPED_SCENARIOS (scenarios of other tables may add their names there).
# Without the option everything is asserted in system.ini.

SAVER_MAPPING_KEY = ("Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\IniFileMapping"
                     "\\\\system.ini\\\\boot")  # below HKLM, as system.reg spells it
DESKTOP_KEY = "Control Panel\\\\Desktop"  # below HKCU, as user.reg spells it


def map_saver_entry(prefix: Path):
    """Gives the prefix the mapping of system.ini's [boot] SCRNSAVE.EXE to
    HKCU\\Control Panel\\Desktop (no server runs now)."""
    reg = prefix / "system.reg"
    text = reg.read_text(encoding="utf-8")
    if "[%s]" % SAVER_MAPPING_KEY in text:
        raise SetupFailure("the prefix has the saver mapping already: the template changed")
    reg.write_text(text.rstrip("\n") + '\n\n[%s] %d\n"SCRNSAVE.EXE"="USR:%s"\n'
                   % (SAVER_MAPPING_KEY, int(time.time()), DESKTOP_KEY), encoding="utf-8")


def reg_string(value: Optional[str]) -> Optional[str]:
    """A REG_SZ value as a registry file spells it ("C:\\\\windows\\\\X.SCR"),
    as text; None for a missing value or another type."""
    if value is None or len(value) < 2 or value[0] != '"' or value[-1] != '"':
        return None
    out, i, body = [], 0, value[1:-1]
    while i < len(body):
        if body[i] == "\\" and i + 1 < len(body):
            n = body[i + 1]
            if n == "x":
                digits = re.match(r"[0-9a-fA-F]{1,4}", body[i + 2:]).group(0)
                out.append(chr(int(digits, 16)))
                i += 2 + len(digits)
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(n, n))
            i += 2
            continue
        out.append(body[i])
        i += 1
    return "".join(out)


def registered_saver(run: Run) -> Optional[str]:
    """The saver the system would start: system.ini's [boot] SCRNSAVE.EXE,
    or in a mapped prefix the user's registry value (system.ini must then
    name none)."""
    in_ini = profile_value(run.windows_dir / "system.ini", "boot", "SCRNSAVE.EXE")
    if not run.s.mapped:
        return in_ini
    if in_ini is not None:
        run.problem("system.ini names the saver %s although the registry keeps it" % in_ini)
    return reg_string(registry_value(run.prefix / "user.reg", DESKTOP_KEY, "SCRNSAVE.EXE"))


def registered_where(run: Run) -> str:
    return "HKCU\\Control Panel\\Desktop" if run.s.mapped else "system.ini [boot]"


def plant_registered_saver(run: Run, value: str):
    """Registers VALUE as the saver where the prefix keeps it."""
    if not run.s.mapped:
        set_profile_value(run.windows_dir / "system.ini", "boot", "SCRNSAVE.EXE", value)
        return
    set_desktop_value(run.prefix, "SCRNSAVE.EXE",
                      '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"'))


def mapped_variant(scenario: Scenario) -> Scenario:
    return replace(scenario, name="mapped_" + scenario.name, mapped=True,
                   what=scenario.what + "; the saver kept in the user's registry, as Windows "
                   "keeps it")


# The scenarios that also run mapped: an installation, a reinstallation over
# an older saver, failed installations that leave the older value, the
# demo saver started by the registered path, and uninstallations that put
# the previous saver back.
MAPPED_SCENARIOS = ["full", "reinstall_over_older", "saver_in_use", "decoding_late_flip",
                    "demo_second_download", "uninstall", "uninstall_after_reinstall"]


def with_mapped_variants(table: List[Scenario]) -> List[Scenario]:
    by_name = {s.name: s for s in table}
    mapped = [mapped_variant(by_name[n]) for n in MAPPED_SCENARIOS]
    # Where Windows maps the value, a read-only system.ini does not stand in
    # the way: the saver is registered all the same.
    mapped.append(replace(
        mapped_variant(by_name["reinstall_over_older"]), name="mapped_system_ini_read_only",
        what="system.ini is read-only: the saver kept in the user's registry, as Windows "
        "keeps it, is registered over the older one all the same",
        setup=read_only_system_ini_over_older))
    return table + mapped


def scenarios(a: str) -> List[Scenario]:
    """The scenarios; `a` is the support-files address."""
    small = dict(data_files=small_files)
    return [
        Scenario("full", "a full installation with packed and stored entries",
                 data_files=aquarium_files, pack=True, installs=True,
                 boxes=lambda r: r.installed_boxes(), extra_check=packed_and_stored),
        Scenario("signed", "the full installation from an installer signed after packing",
                 data_files=aquarium_files, pack=True, signed=True, installs=True,
                 boxes=lambda r: r.installed_boxes(), extra_check=signature_verifies),
        Scenario("names", "names from Sonnenuntergang.Schoner.exe: dots, a long saver "
                 "name, a title with blanks around it and an ampersand, first file number 7",
                 installer="Sonnenuntergang.Schoner.exe", title="  Sonne & Meer   ",
                 first_number=7, data_files=names_files, installs=True,
                 boxes=lambda r: r.installed_boxes()),
        Scenario("progress", "a thousand entries: dialog 103 stays long enough to be "
                 "seen; file numbers from 9500 on reach five digits",
                 first_number=9500, data_files=many_files, installs=True, progress_seen=True,
                 boxes=lambda r: r.installed_boxes()),
        Scenario("cancel", "the confirmation answered with Abbrechen", **small,
                 exit_status=1, boxes=lambda r: [r.confirmation("Abbrechen")]),
        Scenario("overwrite_no", "the overwrite question answered with Nein, then the rename hint", **small,
                 setup=plant_old_saver, exit_status=1, boxes=lambda r: [overwrite_box(r, "Nein"), rename_box(r)],
                 extra_check=old_saver_untouched),
        Scenario("overwrite_yes", "the overwrite question answered with Ja: installed over the old file",
                 **small, setup=plant_old_saver, installs=True,
                 boxes=lambda r: [overwrite_box(r, "Ja")] + r.installed_boxes()),
        Scenario("opengl_missing", "no OPENGL32.DLL: its question answered with Abbrechen", **small,
                 overrides="opengl32=d", exit_status=1, boxes=lambda r: [missing_opengl_box(a, "Abbrechen")]),
        Scenario("opengl_missing_go_on", "no OPENGL32.DLL, so GLU32.DLL does not load "
                 "either: Nein to the question about it, then Abbrechen to the one about GLU32.DLL", **small, overrides="opengl32=d",
                 exit_status=1, boxes=lambda r: [missing_opengl_box(a, "Nein"), missing_glu_box(a, "Abbrechen")]),
        Scenario("glu_missing", "no GLU32.DLL: Nein to its question goes on to the confirmation",
                 **small, overrides="glu32=d",
                 exit_status=1, boxes=lambda r: [missing_glu_box(a, "Nein"), r.confirmation("Abbrechen")]),
        Scenario("glu_missing_cancel", "no GLU32.DLL: its question answered with Abbrechen", **small,
                 overrides="glu32=d", exit_status=1, boxes=lambda r: [missing_glu_box(a, "Abbrechen")]),
        Scenario("opengl_outdated_no", "OPENGL32.DLL without glGenTextures: Nein to the outdated question",
                 **small, overrides="opengl32=n", setup=outdated_opengl,
                 exit_status=1, boxes=lambda r: [outdated_box("Nein")]),
        Scenario("opengl_outdated_yes", "OPENGL32.DLL without glGenTextures: Ja to the outdated question goes "
                 "on to the confirmation", **small, overrides="opengl32=n",
                 setup=outdated_opengl,
                 exit_status=1, boxes=lambda r: [outdated_box("Ja"), r.confirmation("Abbrechen")]),
        Scenario("planted_dll", "an OPENGL32.DLL beside the installer is not loaded",
                 **small, overrides="opengl32=n,b", setup=plant_opengl,
                 exit_status=1, boxes=lambda r: [r.confirmation("Abbrechen")],
                 extra_check=planted_not_loaded),
        Scenario("disk_full", "a payload larger than the free space of C:: the disk-full "
                 "question answered with Abbrechen",
                 setup=small_drive, data_files=big_files,
                 exit_status=1, boxes=lambda r: [disk_full_box(r, "Abbrechen")], extra_check=free_space_unchanged),
        Scenario("disk_full_go_on", "a payload larger than the free space of C:, the "
                 "installation goes on: stops at the file that does not fit, and nothing of it "
                 "stays", setup=small_drive, data_files=big_files, exit_status=2, undone=True,
                 boxes=lambda r: [disk_full_box(r, "OK"), r.confirmation("OK"),
                                  write_failed_box(r, big_target(r))]),
        Scenario("disk_full_packed", "a packed entry that expands past the free space of C:, "
                 "the installation goes on: stops at that file, and nothing of it stays",
                 setup=small_drive, pack=True, data_files=big_text_files, exit_status=2,
                 undone=True,
                 boxes=lambda r: [disk_full_box(r, "OK"), r.confirmation("OK"),
                                  write_failed_box(r, big_target(r))],
                 extra_check=packed_and_stored),
        Scenario("cut_download", "a download one byte short is refused before anything "
                 "is shown", data_files=aquarium_files, pack=True, damage=lambda r, b: b[:-1],
                 exit_status=2, boxes=lambda r: [refused_box(r, TEXT_DAMAGED)]),
        Scenario("flipped_terminator", "one flipped bit makes the terminator an entry: "
                 "refused", data_files=aquarium_files, pack=True, damage=flip_terminator,
                 exit_status=2, boxes=lambda r: [refused_box(r, TEXT_DAMAGED)]),
        Scenario("path_too_long", "an installer name that makes the data targets too long",
                 installer=LONG_BASE + ".exe", **small, exit_status=2,
                 boxes=lambda r: [refused_box(r, text_path_too_long(LONG_BASE + ".DAT"))]),
        Scenario("read_only_saver", "the older saver is read-only: the overwrite question "
                 "answered with Ja, then it stays as it was", **small,
                 setup=plant_read_only_saver, exit_status=2, placed=old_saver_stays,
                 boxes=lambda r: [overwrite_box(r, "Ja"), r.confirmation("OK"),
                                  write_failed_box(r, (WINDIR + "\\" + r.saver_name).upper())]),
        Scenario("several_dots", "Mein.Schoner.v2.exe asks about MEIN.SCR, the file it "
                 "would write: Nein, then the rename hint", installer="Mein.Schoner.v2.exe",
                 **small, setup=plant_old_saver,
                 exit_status=1, boxes=lambda r: [overwrite_box(r, "Nein"), rename_box(r)],
                 extra_check=old_saver_untouched),
        Scenario("second_instance", "a second Aquarium.exe with other data, started while "
                 "the first waits at its confirmation, ends without writing", **small,
                 setup=pack_second, second=True, installs=True,
                 boxes=lambda r: [replace(r.confirmation("OK"), after=GO_ON), r.completion()],
                 extra_check=second_refused),
    ] + transaction_scenarios() + registered_saver_scenarios()


def transaction_scenarios() -> List[Scenario]:
    """The installation is one transaction: it is made whole or not at all."""
    small = dict(data_files=small_files)
    over_older = dict(exit_status=2, undone=True, extra_check=older_installation_checked)
    in_use = lambda path: lambda r: text_in_use(path(r))  # noqa: E731
    write_failed = lambda path: lambda r: text_write_failed(path(r))  # noqa: E731
    dat_path = lambda r: data_target(r, r.base + ".DAT")  # noqa: E731
    table = [
        # A later file than the .SCR fails: the older saver stays whole.
        Scenario("old_dat_read_only", "the older saver's .DAT is read-only: the new "
                 "installation stops there and the older one stays as it was", **small,
                 setup=read_only_old_dat, boxes=failed_over_older(write_failed(dat_path)),
                 **over_older),
        Scenario("old_dat_in_use", "the older saver's .DAT is held open by another "
                 "program: the in-use message, the older installation stays", **small,
                 setup=plant_older_installation, hold=old_dat,
                 boxes=failed_over_older(in_use(dat_path)), **over_older),
        # The older .DAT lies in the data folder: its probe for writing, before
        # anything is staged, finds that it cannot be replaced.
        Scenario("data_folder_read_only", "the data folder is read-only: the new "
                 "installation stops at the older .DAT there, the older one stays", **small,
                 setup=read_only_data_folder, boxes=failed_over_older(write_failed(dat_path)),
                 **over_older),
        Scenario("disk_full_over_older", "the disk fills up after the .SCR: the older "
                 "installation stays", setup=small_drive_over_older, data_files=big_files,
                 boxes=failed_over_older(write_failed(big_target),
                                         lambda r: [disk_full_box(r, "OK")]),
                 **over_older),
        # system.ini cannot be written: the placed files are undone.
        Scenario("system_ini_read_only", "system.ini is read-only: nothing registered, "
                 "started or left", **small, setup=read_only_system_ini, exit_status=2,
                 undone=True,
                 boxes=lambda r: [r.confirmation("OK"),
                                  failure_box(r, text_not_registered(r.saver_name))]),
        Scenario("system_ini_read_only_over_older", "system.ini is read-only: the older "
                 "installation stays as it was", **small,
                 setup=read_only_system_ini_over_older,
                 boxes=failed_over_older(lambda r: text_not_registered(r.saver_name)),
                 **over_older),
        # The older .SCR in use while the new one must replace it.
        Scenario("saver_in_use", "the older .SCR is held open: the in-use message, "
                 "nothing changed", **small, setup=plant_older_installation, hold=old_saver,
                 boxes=failed_over_older(in_use(saver_target)), **over_older),
        # Windows and Wine let a running program's file be read and renamed,
        # never opened for writing: the installer's probe finds it.
        Scenario("saver_running", "the older saver is running: the in-use message, "
                 "nothing changed", **small, setup=plant_running_saver, running=old_saver,
                 boxes=failed_over_older(in_use(saver_target)), **over_older),
    ]
    # Damage that the checksum record shows. In the header or the table: the
    # installer refuses before it shows anything.
    for name, what, damage in [
            ("expanded_size", "one bit of a packed entry's ExpandedSize", flip_expanded_size),
            ("extension", "one byte of an extension", flip_extension),
            ("first_number", "one byte of the FirstFileNumber", flip_first_number)]:
        table.append(Scenario(
            "damaged_" + name, what + " flipped: refused before anything is shown",
            data_files=aquarium_files, pack=True, damage=damage, exit_status=2,
            setup=plant_older_installation, extra_check=older_installation_checked,
            boxes=lambda r: [refused_box(r, TEXT_DAMAGED)]))
    # In an entry's data: refused as the entry is staged, before any of the
    # user's files changes.
    for name, what, damage in [
            ("stored_data", "one byte inside a stored entry's data", flip_stored_data),
            ("packed_data", "one byte inside a packed entry's data", flip_packed_data)]:
        table.append(Scenario(
            "damaged_" + name, what + " flipped: refused, the older installation stays",
            data_files=aquarium_files, pack=True, damage=damage, setup=plant_older_installation,
            boxes=failed_over_older(lambda r: TEXT_DAMAGED), **over_older))
    # Damage only the decoder finds: the placement stops, everything undone.
    for name, what, damage in [
            ("late_flip", "a bit flipped late in the main data file's stream",
             late_stream_flip),
            ("unused_bytes", "a stream that goes on after its ExpandedSize",
             stored_bytes_unused),
            ("match_past_end", "a stream whose last match runs past its ExpandedSize",
             last_match_past_end)]:
        table.append(Scenario(
            "decoding_" + name, what + " (its checksum made to match): refused while "
            "decoding, the older installation stays; qminst test says FAILED",
            data_files=run_ending_files, pack=True, damage=damage,
            setup=plant_older_installation, exit_status=2, undone=True,
            extra_check=lambda r: (older_installation_checked(r), test_says_failed(r),
                                   checksums_recomputed(r)),
            boxes=failed_over_older(lambda r: TEXT_DAMAGED)))
    table += [
        # Names and texts outside the ANSI code page.
        Scenario("umlaut_name_russian", "Grüße.exe under a Russian locale installs "
                 "GRüßE.SCR and its data in the folder Grüße", installer="Grüße.exe",
                 locale=RUSSIAN, **small, installs=True, boxes=lambda r: r.installed_boxes()),
        Scenario("russian_locale", "under a Russian locale every text keeps its German "
                 "letters", locale=RUSSIAN, **small, installs=True,
                 boxes=lambda r: r.installed_boxes()),
    ]
    # 259 is the longest: neither the shell nor CreateProcessW starts a
    # program whose path reaches MAX_PATH (260), under Wine as on Windows.
    for length in (256, 259):
        table.append(Scenario(
            "deep_path_%d" % length, "an installer whose own path is %d characters "
            "long installs" % length, setup=deep_folder(length), **small, installs=True,
            boxes=lambda r: r.installed_boxes()))
    # The installer file changes while the confirmation waits.
    for name, what, act in [("renamed", "renamed", rename_installer),
                            ("replaced", "replaced by another installer", replace_installer)]:
        table.append(Scenario(
            "installer_" + name, "the installer file %s while the confirmation waits: "
            "the payload that was checked is installed" % what, **small, meanwhile=act,
            installs=True,
            boxes=lambda r: [replace(r.confirmation("OK"), after=GO_ON), r.completion()]))
    # Killed in its placement, then run again: whole.
    for point in KILL_POINTS:
        table.append(Scenario(
            "killed_" + point.name, "the installer killed in its placement (%s) over an "
            "older installation, then run again: complete, nothing left" % point.name,
            data_files=kill_files, setup=plant_older_installation, kill=point, installs=True,
            boxes=lambda r: ([overwrite_box(r, "Ja")] if r.saver_present else []) +
            r.installed_boxes()))
    # Silent mode: every question answered without a window, and the log.
    table += [
        Scenario("silent_over_older", "/s over an older saver of the same name: replaced "
                 "without a window, the log in UTF-8", **small, setup=plant_old_saver,
                 arguments=silent_arguments, silent=True, installs=True, boxes=lambda r: [],
                 extra_check=install_log(lambda r: [
                     b"Installationsdatei Aquarium.exe", log_message(overwrite_box(r, ""), "Ja"),
                     log_message(r.confirmation(""), "OK"), b"Installation von AQUARIUM.SCR",
                     b"Eintrag: AQUARIUM.SCR", b"Installiert: AQUARIUM.SCR",
                     log_message(r.completion(), "OK"),
                     b"Ende: Status 0"])),
        Scenario("silent_opengl_missing", "/s without OPENGL32.DLL (nor so GLU32.DLL): "
                 "installed without the download, both questions in the log",
                 **small, overrides="opengl32=d", arguments=silent_arguments, silent=True,
                 installs=True, boxes=lambda r: [],
                 extra_check=install_log(lambda r: [
                     b"Installationsdatei Aquarium.exe",
                     log_message(missing_opengl_box(r.args.support_address, ""), "Nein"),
                     log_message(missing_glu_box(r.args.support_address, ""), "Nein"),
                     log_message(r.confirmation(""), "OK"), b"Installation von AQUARIUM.SCR",
                     b"Eintrag: AQUARIUM.SCR", b"Installiert: AQUARIUM.SCR",
                     log_message(r.completion(), "OK"), b"Ende: Status 0"])),
        Scenario("silent_disk_full", "/s with a payload larger than the free space of C:: "
                 "refused with exit status 2 without a window, the log says why",
                 setup=small_drive, data_files=big_files, arguments=silent_arguments,
                 silent=True, exit_status=2, boxes=lambda r: [],
                 extra_check=lambda r: (free_space_unchanged(r), install_log(lambda r: [
                     b"Installationsdatei Aquarium.exe",
                     log_message(disk_full_box(r, ""), "Abbrechen"), b"Ende: Status 2"])(r))),
    ]
    table += uninstall_scenarios()
    return table


def uninstall_scenarios() -> List[Scenario]:
    """An installation over a previously chosen saver, then its uninstaller."""
    installed = dict(data_files=small_files, setup=plant_previous_saver, installs=True,
                     boxes=lambda r: r.installed_boxes())
    return [
        Scenario("uninstall", "the entry's UninstallString: listed by the system, asked, "
                 "every file, folder and the entry removed, the previous saver back",
                 **installed, extra_check=uninstalled(False)),
        Scenario("uninstall_by_hand", "the uninstaller started without arguments finds the "
                 "entry that names it, asks, and removes it all as its UninstallString does",
                 **installed, extra_check=uninstalled(False, by_hand=True)),
        Scenario("uninstall_quiet", "the entry's QuietUninstallString removes it all "
                 "without a window", **installed, extra_check=uninstalled(True)),
        Scenario("uninstall_held", "the saver's file held open: the uninstaller says so "
                 "and leaves everything in place (exit 2)", **installed,
                 extra_check=uninstall_refused),
        Scenario("uninstall_after_reinstall", "a silent reinstallation keeps the first "
                 "previous saver, which the quiet uninstallation puts back", **installed,
                 extra_check=uninstalled(True, reinstall=True)),
    ]


def run_scenario(scenario: Scenario, args) -> int:
    started = time.monotonic()
    args.work.mkdir(parents=True, exist_ok=True)
    with open(args.work / "template.lock", "w") as lock:
        return run_with_template(scenario, args, ensure_template(args.work, lock), started)


def run_with_template(scenario: Scenario, args, template: Path, started: float) -> int:
    run = Run(scenario, args, template)
    try:
        try:
            run.prepare()
        except Skip as why:
            print("e2e %s: skipped: %s" % (scenario.name, why))
            return SKIPPED
        before = snapshot(run.prefix)
        log = run.run()
        run.keep_pictures(log)
        run.check(log, before)
    finally:
        unmount_below(run.dir)
    seconds = time.monotonic() - started
    if run.problems:
        print("e2e %s: FAILED (%s) in %.1f s" % (scenario.name, scenario.what, seconds))
        for p in run.problems:
            print("  - " + p)
        print("  log and pictures: %s" % run.artifacts)
        return 1
    print("e2e %s: passed (%s) in %.1f s; pictures in %s"
          % (scenario.name, scenario.what, seconds, run.artifacts))
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", type=Path, help="the programs of both builds")
    parser.add_argument("--work", type=Path, help="prefixes and runs (build/e2e)")
    parser.add_argument("--artifacts", type=Path, help="default: WORK/artifacts")
    parser.add_argument("--support-address", default="https://www.quellmar.example/supfiles")
    parser.add_argument("--list", action="store_true", help="print the scenario names")
    parser.add_argument("scenario", nargs="*")
    args = parser.parse_args()
    table = {s.name: s for s in with_mapped_variants(scenarios(args.support_address))}
    if args.list:
        print(";".join(table))
        return 0
    if not args.bin or not args.work:
        parser.error("--bin and --work are required")
    args.bin = args.bin.resolve()
    args.work = args.work.resolve()
    args.artifacts = (args.artifacts or args.work / "artifacts").resolve()
    for program in ("qminst", "qminst-stub.exe", "e2e-driver.exe", "test-saver.exe",
                    "hold-file.exe",
                    "old-opengl32.dll", "planted-opengl32.dll"):
        if not (args.bin / program).exists():
            print("e2e: %s is missing in %s: build both builds (scripts/build)"
                  % (program, args.bin))
            return 1
    names = args.scenario or list(table)
    unknown = [n for n in names if n not in table]
    if unknown:
        parser.error("unknown scenario %s" % ", ".join(unknown))
    try:
        check_locales([LOCALE] + [table[n].locale for n in names])
        results = [run_scenario(table[n], args) for n in names]
    except SetupFailure as failure:
        print("e2e: cannot run: %s" % failure)
        return 1
    if any(r == 1 for r in results):
        return 1
    return SKIPPED if all(r == SKIPPED for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
