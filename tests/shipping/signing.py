"""Signing an installer as an author does: a throw-away self-signed
certificate made with openssl, osslsigncode to sign and to verify. Used by
the signing test and the signed installation under Wine."""

import shutil
import subprocess
from pathlib import Path
from typing import Tuple


class ToolMissing(Exception):
    pass


def tool(name: str) -> str:
    found = shutil.which(name)
    if not found:
        raise ToolMissing("%s is not installed (scripts/deps installs it)" % name)
    return found


def run(cmd) -> subprocess.CompletedProcess:
    return subprocess.run(cmd, capture_output=True, text=True)


def make_certificate(directory: Path) -> Tuple[Path, Path]:
    """A code-signing certificate valid for a day, and its key, in DIRECTORY."""
    cert, key = directory / "cert.pem", directory / "key.pem"
    result = run([tool("openssl"), "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                  "-keyout", str(key), "-out", str(cert), "-days", "1",
                  "-subj", "/CN=qminst test signer", "-addext", "extendedKeyUsage=codeSigning"])
    if result.returncode != 0:
        raise RuntimeError("openssl req failed: " + result.stderr)
    return cert, key


def sign(unsigned: Path, signed: Path, cert: Path, key: Path, title: str = "Installer"):
    result = run([tool("osslsigncode"), "sign", "-certs", str(cert), "-key", str(key),
                  "-h", "sha256", "-n", title, "-in", str(unsigned), "-out", str(signed)])
    if result.returncode != 0:
        raise RuntimeError("osslsigncode sign failed: " + result.stdout + result.stderr)


def verify(path: Path, cert: Path) -> subprocess.CompletedProcess:
    """osslsigncode verify against CERT as the only trusted root."""
    return run([tool("osslsigncode"), "verify", "-CAfile", str(cert), "-in", str(path)])
