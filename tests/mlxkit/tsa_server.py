#!/usr/bin/env python3
"""A local RFC 3161 time-stamp server for the signing tests: `openssl ts
-reply` behind http.server on 127.0.0.1. It prints its port on a line of its
own once it listens, and ends when its standard input closes.

  tsa_server.py MODE OPENSSL TSA_CERT TSA_KEY WORKDIR

MODE: ok (the reply to the query), close (the connection closed without an
answer), status500 (HTTP 500), digest (a reply for another digest), nonce (a
reply for the same digest with another nonce).
"""
import http.server
import os
import subprocess
import sys
import threading

mode, openssl, tsa_cert, tsa_key, work = sys.argv[1:6]
os.makedirs(work, exist_ok=True)
config = os.path.join(work, "ts.cnf")
with open(config, "w") as f:
    f.write(f"""[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {work}/serial
crypto_device = builtin
signer_cert = {tsa_cert}
signer_key = {tsa_key}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""")
with open(os.path.join(work, "serial"), "w") as f:
    f.write("01\n")

# DER of the SHA-256 algorithm's OID, in front of the digest in a query.
SHA256_OID = bytes.fromhex("0609608648016503040201")


def digest_of(query):
    at = query.index(SHA256_OID) + len(SHA256_OID)
    if query[at:at + 2] == b"\x05\x00":
        at += 2
    assert query[at:at + 2] == b"\x04\x20"
    return query[at + 2:at + 34]


def run(args, data=None):
    return subprocess.run([openssl, *args], input=data, capture_output=True, check=True).stdout


def reply_to(query):
    return run(["ts", "-reply", "-config", config, "-queryfile", "/dev/stdin", "-out",
                "/dev/stdout"], query)


def other_query(digest):
    # openssl ts -query puts a random nonce of its own in.
    return run(["ts", "-query", "-digest", digest.hex(), "-sha256", "-cert"])


lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        if mode == "close":
            self.close_connection = True
            return
        if mode == "status500":
            self.send_error(500)
            return
        with lock:
            if mode == "digest":
                answer = reply_to(other_query(bytes(32)))
            elif mode == "nonce":
                answer = reply_to(other_query(digest_of(query)))
            else:
                answer = reply_to(query)
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
sys.stdin.read()
server.shutdown()
