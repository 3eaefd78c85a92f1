#!/usr/bin/env python3
"""A throw-away code-signing identity for the signing tests, made with openssl:

    make_test_signer.py FOLDER

writes into FOLDER (which must exist) ca.crt, a root certificate to verify against;
signer.crt, a code-signing certificate that root issued, whose subject is SIGNER_SUBJECT;
and signer.p12, that certificate with its private key and the root, protected by the
password in the environment variable VORNIX_TEST_SIGN_PASSWORD (which must be set; it is
handed to openssl through the environment, never on a command line). The private keys
stay in FOLDER too."""
import os
import subprocess
import sys

PASSWORD_VARIABLE = "VORNIX_TEST_SIGN_PASSWORD"
ROOT_SUBJECT = "/CN=Vornix Test Root"
# A non-ASCII organisation makes openssl store a UTF8String, which readers must decode.
SIGNER_SUBJECT = "/C=DE/O=V\u00f6rnix Test Publisher/CN=Vornix Test Signer"


def openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_signer(folder):
    if not os.environ.get(PASSWORD_VARIABLE):
        raise SystemExit(f"make_test_signer: set {PASSWORD_VARIABLE} first")
    openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
            "-out", "ca.crt", "-days", "3", "-subj", ROOT_SUBJECT,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl(folder, "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key",
            "-out", "signer.csr", "-utf8", "-subj", SIGNER_SUBJECT)
    with open(os.path.join(folder, "signer.ext"), "w") as extensions:
        extensions.write("basicConstraints=CA:FALSE\n"
                         "keyUsage=critical,digitalSignature\n"
                         "extendedKeyUsage=codeSigning\n")
    openssl(folder, "x509", "-req", "-in", "signer.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-set_serial", "4242", "-days", "2", "-extfile", "signer.ext", "-out", "signer.crt")
    openssl(folder, "pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.crt",
            "-certfile", "ca.crt", "-out", "signer.p12", "-passout", "env:" + PASSWORD_VARIABLE)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    make_signer(sys.argv[1])
