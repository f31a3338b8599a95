#!/usr/bin/env python3
"""Scripted HTTP server for the tests: replays exact responses.

usage: http_server.py [--script FILE] [--log FILE] [--tls CERT KEY]
                      [--tunnel-tls CERT KEY] [--scramble-key N]
                      [--handshake die|stall|garbage]

Listens on a loopback port chosen by the system and prints "PORT <n>".
Each connection is served in its own thread. For every request (a head up to
the empty line, then Content-Length bytes of body) the next response of the
script is sent. The script is JSON:

  {"repeat": false,              # keep answering with the last response
   "responses": [
     {"send": "HTTP/1.1 200 OK\\r\\n...",   # exact bytes (latin-1), or a list
                                            # of parts sent with "pause"
                                            # seconds between them
      "pause": 0.1,
      "body_bytes": 0,          # then this many pattern bytes (i % 251)
      "chunked_body": 0,        # or this many pattern bytes as chunks of
      "chunk": 65536,           #   this size, then the last chunk
      "no_request": false,      # send without waiting for a request
      "after": "keep"}]}        # keep | close | reset | hang | starttls

A line "[NENCODE]" in a response switches the rest of that response (the
remaining head and the body) to bytes XOR-ed with the scramble key, the same
key the client uses. "starttls" wraps the connection in TLS after sending
(the answer to a CONNECT, so the server plays proxy and target at once),
with the --tunnel-tls certificate.

Every request is appended to --log as a line "#<connection> <head length>
<body length>" followed by the head and the body bytes as received.

--handshake makes a TLS server misbehave during the handshake: "die" closes
the connection after reading the client's first bytes, "stall" never
answers, "garbage" answers with plain text.
"""
import argparse
import json
import socket
import ssl
import sys
import threading
import time

PATTERN = bytes(i % 251 for i in range(251 * 4096))


def pattern_bytes(count):
    """count bytes of the repeating pattern i % 251, as memoryview slices."""
    view = memoryview(PATTERN)
    while count > 0:
        n = min(count, len(PATTERN))
        yield view[:n]
        count -= n


class Server:
    def __init__(self, args):
        self.args = args
        self.script = {"responses": []}
        if args.script:
            with open(args.script, encoding="utf-8") as f:
                self.script = json.load(f)
        self.next = 0
        self.lock = threading.Lock()
        self.connections = 0
        self.log = open(args.log, "ab") if args.log else None
        self.tls = self.context(args.tls)
        self.tunnel_tls = self.context(args.tunnel_tls)

    @staticmethod
    def context(files):
        if not files:
            return None
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(files[0], files[1])
        return context

    def take_response(self, waiting_for_request):
        """The next response; with waiting_for_request only when it is not a
        no_request one (that one stays for the next call)."""
        with self.lock:
            responses = self.script.get("responses", [])
            if self.next < len(responses):
                if waiting_for_request and responses[self.next].get("no_request"):
                    return None
                self.next += 1
                return responses[self.next - 1]
            if self.script.get("repeat") and responses:
                return responses[-1]
            return None

    def peek_no_request(self):
        with self.lock:
            responses = self.script.get("responses", [])
            return self.next < len(responses) and responses[self.next].get("no_request")

    def record(self, conn, head, body):
        if not self.log:
            return
        with self.lock:
            self.log.write(b"#%d %d %d\n" % (conn, len(head), len(body)) + head + body)
            self.log.flush()

    def scrambled(self, data):
        marker = b"[NENCODE]\r\n"
        at = data.find(marker)
        if at < 0:
            marker = b"[NENCODE]\n"
            at = data.find(marker)
        if at < 0:
            return data
        start = at + len(marker)
        key = self.args.scramble_key
        return data[:start] + bytes(b ^ key for b in data[start:])

    def serve(self, sock, conn):
        try:
            if self.tls:
                if not self.misbehave(sock):
                    return
                sock = self.tls.wrap_socket(sock, server_side=True)
            self.exchange(sock, conn)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def misbehave(self, sock):
        mode = self.args.handshake
        if not mode:
            return True
        sock.settimeout(10)
        sock.recv(4096)
        if mode == "garbage":
            sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        elif mode == "stall":
            time.sleep(30)
        return False

    def read_request(self, sock, buffered):
        while b"\r\n\r\n" not in buffered:
            data = sock.recv(65536)
            if not data:
                return None, None, buffered
            buffered += data
        end = buffered.index(b"\r\n\r\n") + 4
        head, buffered = buffered[:end], buffered[end:]
        length = 0
        for line in head.split(b"\r\n"):
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(buffered) < length:
            data = sock.recv(65536)
            if not data:
                return None, None, buffered
            buffered += data
        return head, buffered[:length], buffered[length:]

    def exchange(self, sock, conn):
        buffered = b""
        while True:
            if self.peek_no_request():
                response = self.take_response(False)
            else:
                # The response is taken once its request is in, so that a
                # connection that ends first leaves it for the next one.
                head, body, buffered = self.read_request(sock, buffered)
                if head is None:
                    return
                self.record(conn, head, body)
                response = self.take_response(True)
            if response is None:
                return
            self.send(sock, response)
            after = response.get("after", "keep")
            if after == "close":
                sock.shutdown(socket.SHUT_RDWR)
                return
            if after == "reset":
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                return
            if after == "hang":
                time.sleep(60)
                return
            if after == "starttls":
                sock = self.tunnel_tls.wrap_socket(sock, server_side=True)

    def send(self, sock, response):
        parts = response.get("send", "")
        if isinstance(parts, str):
            parts = [parts]
        raw = [p.encode("latin-1") for p in parts]
        whole = self.scrambled(b"".join(raw))
        at = 0
        for i, part in enumerate(raw):
            if i and response.get("pause"):
                time.sleep(response["pause"])
            sock.sendall(whole[at:at + len(part)])
            at += len(part)
        if response.get("body_bytes"):
            for block in pattern_bytes(response["body_bytes"]):
                sock.sendall(block)
        if response.get("chunked_body"):
            size = response.get("chunk", 65536)
            left = response["chunked_body"]
            for block in pattern_bytes(left):
                for start in range(0, len(block), size):
                    piece = block[start:start + size]
                    sock.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
            sock.sendall(b"0\r\n\r\n")

    def run(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        print("PORT %d" % listener.getsockname()[1], flush=True)
        while True:
            sock, _ = listener.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.connections += 1
            threading.Thread(target=self.serve, args=(sock, self.connections), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script")
    parser.add_argument("--log")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--tunnel-tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--scramble-key", type=lambda v: int(v, 0), default=0)
    parser.add_argument("--handshake", choices=["die", "stall", "garbage"])
    args = parser.parse_args()
    try:
        Server(args).run()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
