#!/usr/bin/env python3
"""Builds the signed launchers of the end-to-end tests:

    make_signed_launcher.py PACKER KIT OSSLSIGNCODE FOLDER BASE APP [NAME=FILE...]

In FOLDER: a throw-away signing identity (make_test_signer.py) in BASE_signer; APP (a
library, or a program in program mode) signed with it as FOLDER/BASE_app/<APP's name>; the
files NAME=FILE copied below FOLDER/BASE_files; and, packed from those, BASE.exe (signed by
the packer's --sign) and BASE_twin.exe (the same, unsigned), and the same two as
*_appended.exe with the payload after the image, with BASE.list naming every entry's source
for the tests.
Every signature must verify against the identity's root. The password
is made here and handed over only through the environment and a private file."""
import os
import secrets
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import make_test_signer  # noqa: E402


def run(*argv):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise SystemExit(f"make_signed_launcher: {' '.join(argv)} failed:\n{result.stdout}")


def fresh_file(path):
    if os.path.isfile(path):
        os.remove(path)
    return path


def main(packer, kit, osslsigncode, folder, base, app, *entries):
    os.environ[make_test_signer.PASSWORD_VARIABLE] = secrets.token_urlsafe(18)
    signer = os.path.join(folder, base + "_signer")
    signed_files = os.path.join(folder, base + "_files")
    for sub in (signer, os.path.join(folder, base + "_app"), signed_files):
        os.makedirs(sub, exist_ok=True)
    make_test_signer.make_signer(signer)
    p12 = os.path.join(signer, "signer.p12")
    ca = os.path.join(signer, "ca.crt")

    signed_app = fresh_file(os.path.join(folder, base + "_app", os.path.basename(app)))
    password_file = os.path.join(signer, "password")
    descriptor = os.open(fresh_file(password_file), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        os.write(descriptor, os.environ[make_test_signer.PASSWORD_VARIABLE].encode())
        os.close(descriptor)
        run(osslsigncode, "sign", "-pkcs12", p12, "-readpass", password_file, "-h", "sha256",
            "-in", app, "-out", signed_app)
    finally:
        os.remove(password_file)

    lines = [f"{os.path.basename(app)}={signed_app}"]
    for entry in entries:
        name, source = entry.split("=", 1)
        target = os.path.join(signed_files, name)
        shutil.copyfile(source, target)
        lines.append(f"{name}={target}")

    signing = ["--sign", p12, "--sign-password-env", make_test_signer.PASSWORD_VARIABLE]
    appended = ["--payload-placement-threshold", "0"]
    for output, options in ((base + ".exe", signing),
                            (base + "_twin.exe", []),
                            (base + "_appended.exe", signing + appended),
                            (base + "_twin_appended.exe", appended)):
        run(packer, "build", signed_app, signed_files, "--kit", kit,
            "-o", os.path.join(folder, output), *options)
    for signed in (signed_app, os.path.join(folder, base + ".exe"),
                   os.path.join(folder, base + "_appended.exe")):
        run(osslsigncode, "verify", "-CAfile", ca, "-in", signed)
    with open(os.path.join(folder, base + ".list"), "w") as listing:
        listing.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    if len(sys.argv) < 7:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
