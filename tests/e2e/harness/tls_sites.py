"""HTTPS sites on 127.0.0.1 whose certificates the system does not vouch
for, as a home lab or a company network has them: self-signed, issued by a
certificate authority of the test's own, expired, issued for another name.
Certificates are made at test time (python3-cryptography)."""

import datetime
import hashlib
import ipaddress
import ssl
import threading
from http.server import ThreadingHTTPServer
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from harness.sites import Site

DAY = datetime.timedelta(days=1)


def _name(common_name, organisation="zolt test"):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, organisation)])


class Certificate:
    """A certificate and its key, written as PEM files in a folder."""

    def __init__(self, folder: Path, stem, cert, key):
        self.cert = cert
        self.key = key
        self.cert_file = folder / f"{stem}.pem"
        self.key_file = folder / f"{stem}.key"
        self.cert_file.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
        self.key_file.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                    serialization.NoEncryption()))

    @property
    def sha256(self) -> str:
        """The fingerprint as the app shows it: upper-case pairs and colons."""
        digest = hashlib.sha256(self.cert.public_bytes(serialization.Encoding.DER)).hexdigest().upper()
        return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


def make(folder: Path, stem, *, names=("127.0.0.1",), issuer=None, days=(-1, 30), subject=None):
    """A certificate for names (IP addresses or host names), valid from
    days[0] to days[1] from now, signed by issuer (a Certificate) or by
    itself."""
    folder.mkdir(parents=True, exist_ok=True)
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    alt = []
    for n in names:
        try:
            alt.append(x509.IPAddress(ipaddress.ip_address(n)))
        except ValueError:
            alt.append(x509.DNSName(n))
    subject_name = _name(subject or names[0])
    builder = (x509.CertificateBuilder()
               .subject_name(subject_name)
               .issuer_name(issuer.cert.subject if issuer else subject_name)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(now + days[0] * DAY)
               .not_valid_after(now + days[1] * DAY)
               .add_extension(x509.SubjectAlternativeName(alt), critical=False))
    cert = builder.sign(issuer.key if issuer else key, hashes.SHA256())
    return Certificate(folder, stem, cert, key)


def make_authority(folder: Path, stem="ca", name="zolt test home CA"):
    """A certificate authority the system does not know."""
    folder.mkdir(parents=True, exist_ok=True)
    key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    subject = _name(name)
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - DAY).not_valid_after(now + 30 * DAY)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    return Certificate(folder, stem, cert, key)


class TlsSite(Site):
    """A Site served over HTTPS with the certificate given; use(other)
    serves another certificate on the same port from then on."""

    def __init__(self, certificate: Certificate):
        self.certificate = certificate
        super().__init__()
        self.origin = f"https://127.0.0.1:{self.port}"

    def start(self):
        ThreadingHTTPServer.allow_reuse_address = True
        self.server = ThreadingHTTPServer(("127.0.0.1", self.port), self.handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.certificate.cert_file, self.certificate.key_file)
        # A client that refuses the certificate ends its handshake, which
        # the server takes as one failed accept and goes on.
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def use(self, certificate: Certificate):
        self.stop()
        self.certificate = certificate
        self.start()
