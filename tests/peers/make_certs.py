#!/usr/bin/env python3
"""Makes the test certificates with the openssl command.

usage: make_certs.py DIR

Writes into DIR, each as NAME.pem (certificate) and NAME.key (key):
  self     RSA 2048, self-signed, valid from yesterday for a year,
           subject /C=NO/O=Zil Test/CN=localhost
  expired  EC P-256, valid 2020-01-01 to 2021-01-01 (expired),
           subject /C=NO/O=Zil Expired/CN=expired.test
  future   EC P-256, valid 2050-06-15 to 2061-03-01 (dates written with
           four-digit years), subject /O=Zil Future/CN=future.test
  slash    EC P-256, self-signed, common name with a slash: Zil/Test
  ca       EC P-256, a certificate authority, /O=Zil Test CA/CN=Zil Test CA
  good     signed by ca, for localhost and 127.0.0.1, valid from yesterday
           for a year
  stale    signed by ca, for localhost and 127.0.0.1, valid 2020-01-01 to
           2021-01-01 (expired)
  other    signed by ca, for other.test only (the wrong name for localhost)
Each certificate's SHA-256 fingerprint, as openssl writes it ("AB:CD:..."),
goes into NAME.sha256. The first four are self-signed. A check against a trust store holding only
ca.pem accepts good for localhost and refuses every other one.
"""
import datetime
import os
import subprocess
import sys

CA_CONFIG = """
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = {dir}
database = {dir}/index.txt
new_certs_dir = {dir}
serial = {dir}/serial
default_md = sha256
policy = anything
email_in_dn = no
unique_subject = no
copy_extensions = none
[ anything ]
countryName = optional
organizationName = optional
commonName = supplied
"""


def run(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)


def ec_request(name, subject, cwd):
    run("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj", subject, cwd=cwd)


def dated(name, subject, start, end, cwd):
    """A self-signed certificate with the given start and end (YYYYMMDDhhmmssZ)."""
    ca_dir = os.path.join(cwd, "ca-" + name)
    os.makedirs(ca_dir, exist_ok=True)
    open(os.path.join(ca_dir, "index.txt"), "w").close()
    with open(os.path.join(ca_dir, "serial"), "w") as f:
        f.write("1000\n")
    config = os.path.join(ca_dir, "ca.cnf")
    with open(config, "w") as f:
        f.write(CA_CONFIG.format(dir=ca_dir))
    ec_request(name, subject, cwd)
    run("ca", "-batch", "-selfsign", "-config", config, "-keyfile", name + ".key",
        "-in", name + ".csr", "-out", name + ".pem", "-notext",
        "-startdate", start, "-enddate", end, cwd=cwd)


CA_REQUEST = """
[ req ]
distinguished_name = dn
x509_extensions = v3_ca
prompt = no
[ dn ]
O = Zil Test CA
CN = Zil Test CA
[ v3_ca ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
"""

SERVER_EXTENSIONS = """
[ localhost ]
basicConstraints = CA:false
subjectAltName = DNS:localhost, IP:127.0.0.1
[ other ]
basicConstraints = CA:false
subjectAltName = DNS:other.test
"""


def authority(cwd):
    """The test CA and the signer's files; returns the signer's directory."""
    signer = os.path.join(cwd, "ca-signer")
    os.makedirs(signer, exist_ok=True)
    open(os.path.join(signer, "index.txt"), "w").close()
    with open(os.path.join(signer, "serial"), "w") as f:
        f.write("2000\n")
    for name, text in (("ca.cnf", CA_CONFIG.format(dir=signer)), ("req.cnf", CA_REQUEST),
                       ("ext.cnf", SERVER_EXTENSIONS)):
        with open(os.path.join(signer, name), "w") as f:
            f.write(text)
    run("req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650", "-config", os.path.join(signer, "req.cnf"),
        cwd=cwd)
    return signer


def signed(name, subject, extensions, start, end, signer, cwd):
    """A certificate signed by the test CA, valid from start to end."""
    ec_request(name, subject, cwd)
    run("ca", "-batch", "-config", os.path.join(signer, "ca.cnf"), "-cert", "ca.pem", "-keyfile", "ca.key",
        "-in", name + ".csr", "-out", name + ".pem", "-notext", "-startdate", start, "-enddate", end,
        "-extfile", os.path.join(signer, "ext.cnf"), "-extensions", extensions, cwd=cwd)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key",
        "-out", "self.pem", "-days", "365", "-subj", "/C=NO/O=Zil Test/CN=localhost", cwd=out)
    dated("expired", "/C=NO/O=Zil Expired/CN=expired.test", "20200101000000Z", "20210101000000Z", out)
    dated("future", "/O=Zil Future/CN=future.test", "20500615000000Z", "20610301000000Z", out)
    dated("slash", "/O=Zil/CN=Zil\\/Test", "20240101000000Z", "20440101000000Z", out)
    signer = authority(out)
    now = datetime.datetime.now(datetime.timezone.utc)
    stamp = lambda t: t.strftime("%Y%m%d%H%M%SZ")
    yesterday, next_year = stamp(now - datetime.timedelta(days=1)), stamp(now + datetime.timedelta(days=365))
    signed("good", "/O=Zil Test/CN=localhost", "localhost", yesterday, next_year, signer, out)
    signed("stale", "/O=Zil Stale/CN=localhost", "localhost", "20200101000000Z", "20210101000000Z", signer, out)
    signed("other", "/O=Zil Other/CN=other.test", "other", yesterday, next_year, signer, out)
    for name in ("self", "expired", "future", "slash", "ca", "good", "stale", "other"):
        done = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", name + ".pem"],
                              cwd=out, check=True, capture_output=True, text=True, timeout=60)
        with open(os.path.join(out, name + ".sha256"), "w") as f:
            f.write(done.stdout.strip().split("=", 1)[1])


if __name__ == "__main__":
    main()
