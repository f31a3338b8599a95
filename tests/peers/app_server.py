#!/usr/bin/env python3
"""A test application server: the peer of the client's session.

usage: app_server.py [--tls]

Listens on two loopback ports chosen by the system and prints
"PORT <n>" (the application server) and then "CONTROL <m>" (the control
port the tests drive it through).

The application server speaks HTTP/1.1 with keep-alive (over TLS with
--tls, using a self-signed certificate made with the openssl command at
start). It answers "/<app>/startup.xml" and "/<client id>/commands.xml"
(and any other path) with command documents, deflated with zlib as the
client expects. Every request is recorded: connection number, method, path,
header lines and the inflated body.

Answers come from a queue: each request takes the first queued answer whose
"match" fits its path, else the callback's answer (when used as a module),
else an empty body. An answer is a JSON object:

  {"match": "startup",       # "startup", "commands" or "" (any path)
   "body": "<commands>...</commands>",   # deflated before sending
   "commands": ["<NApp.Init>...</NApp.Init>", ...],
                             # instead of "body": wrapped in <commands>
   "raw": "...",             # sent as the body unchanged (latin-1)
   "status": 200,
   "headers": ["X-Extra: 1"],
   "delay": 0.5,             # seconds before answering
   "drop": true,             # close the connection without answering
   "close": true,            # answer with "Connection: Close", then close
   "hangup": true}           # answer normally, then close without a word

Control commands, one line each, answered with one line (REQUEST with a
block):

  ANSWER <json>   queue an answer                       -> OK
  COUNT           requests recorded                     -> <n>
  CONNECTIONS     connections accepted                  -> <n>
  WAIT <n> <ms>   until n requests are recorded         -> <count>
  REQUEST <i>     the i-th request (0 first)            -> REQUEST <i>, then
                  CONN <c>, METHOD <m>, PATH <p>, HEADER <line> (each),
                  INFLATED 1|0, BODY <bytes>, the body bytes and a newline
  RESET           forget answers and requests           -> OK
  HOLD            from now on every request waits for a
                  RELEASE before its answer is chosen   -> OK
  RELEASE         lets one waiting request go on        -> OK

Used as a module: AppServer(handler=callable, tls=False).start() runs it in
threads of the calling program; handler(request) returns an answer dict or
None.
"""
import argparse
import ctypes
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import zlib


class Request:
    def __init__(self, conn, method, path, headers, raw_body):
        self.conn = conn
        self.method = method
        self.path = path
        self.headers = headers  # list of "Name: value" lines
        self.raw_body = raw_body
        self.inflated = False
        self.body = raw_body
        if raw_body:
            try:
                self.body = zlib.decompress(raw_body)
                self.inflated = True
            except zlib.error:
                pass
        self.time = time.time()

    def header(self, name):
        for line in self.headers:
            key, _, value = line.partition(":")
            if key.strip().lower() == name.lower():
                return value.strip()
        return None


def matches(answer, path):
    match = answer.get("match", "")
    if not match:
        return True
    return path.rstrip("/").endswith("/" + match + ".xml")


def answer_body(answer):
    """The body bytes of an answer as they go on the wire."""
    if "raw" in answer:
        return answer["raw"].encode("latin-1")
    if "commands" in answer:
        text = "<commands>" + "".join(answer["commands"]) + "</commands>"
    else:
        text = answer.get("body", "")
    if not text:
        return b""
    return zlib.compress(text.encode("latin-1"))


def make_certificate(directory):
    cert = os.path.join(directory, "server.pem")
    key = os.path.join(directory, "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/C=NO/O=Zil Test/CN=localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return cert, key


class AppServer:
    def __init__(self, handler=None, tls=False):
        self.handler = handler
        self.lock = threading.Condition()
        self.answers = []
        self.requests = []
        self.connections = 0
        self.holding = False
        self.releases = threading.Semaphore(0)
        self.context = None
        self.certdir = None
        if tls:
            self.certdir = tempfile.mkdtemp(prefix="zil-appserver-")
            cert, key = make_certificate(self.certdir)
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(cert, key)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]

    # --- the script ---------------------------------------------------------------
    def answer(self, **answer):
        with self.lock:
            self.answers.append(answer)

    def reset(self):
        with self.lock:
            self.answers.clear()
            self.requests.clear()

    def wait(self, count, timeout):
        end = time.time() + timeout
        with self.lock:
            while len(self.requests) < count:
                left = end - time.time()
                if left <= 0:
                    break
                self.lock.wait(left)
            return len(self.requests)

    def take_answer(self, request):
        with self.lock:
            for i, answer in enumerate(self.answers):
                if matches(answer, request.path):
                    return self.answers.pop(i)
        if self.handler:
            answer = self.handler(request)
            if answer is not None:
                return answer
        return {}

    # --- serving ---------------------------------------------------------------------
    def start(self):
        threading.Thread(target=self.accept_loop, daemon=True).start()
        return self.port

    def accept_loop(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.connections += 1
                conn = self.connections
            threading.Thread(target=self.serve, args=(sock, conn), daemon=True).start()

    def serve(self, sock, conn):
        try:
            if self.context:
                sock = self.context.wrap_socket(sock, server_side=True)
            buffered = b""
            while True:
                request, buffered = self.read_request(sock, conn, buffered)
                if request is None:
                    return
                with self.lock:
                    self.requests.append(request)
                    self.lock.notify_all()
                if self.holding:
                    self.releases.acquire(timeout=120)
                answer = self.take_answer(request)
                if answer.get("delay"):
                    time.sleep(answer["delay"])
                if answer.get("drop"):
                    return
                self.send(sock, answer)
                if answer.get("close") or answer.get("hangup"):
                    return
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    @staticmethod
    def read_request(sock, conn, buffered):
        while b"\r\n\r\n" not in buffered:
            data = sock.recv(65536)
            if not data:
                return None, buffered
            buffered += data
        end = buffered.index(b"\r\n\r\n")
        head = buffered[:end].decode("latin-1")
        buffered = buffered[end + 4:]
        lines = head.split("\r\n")
        method, _, rest = lines[0].partition(" ")
        path = rest.rpartition(" ")[0] or rest
        headers = lines[1:]
        length = 0
        for line in headers:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        while len(buffered) < length:
            data = sock.recv(65536)
            if not data:
                return None, buffered
            buffered += data
        return Request(conn, method, path, headers, buffered[:length]), buffered[length:]

    @staticmethod
    def send(sock, answer):
        body = answer_body(answer)
        status = answer.get("status", 200)
        head = ["HTTP/1.1 %d %s" % (status, "OK" if status == 200 else "Status"),
                "Content-Type: application/octet-stream",
                "Content-Length: %d" % len(body)]
        head += answer.get("headers", [])
        head.append("Connection: Close" if answer.get("close") else "Connection: Keep-Alive")
        sock.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)

    def close(self):
        try:
            self.listener.close()
        except OSError:
            pass
        if self.certdir:
            shutil.rmtree(self.certdir, ignore_errors=True)

    # --- the control port -----------------------------------------------------------------
    def control(self, listener):
        while True:
            sock, _ = listener.accept()
            threading.Thread(target=self.control_session, args=(sock,), daemon=True).start()

    def control_session(self, sock):
        reader = sock.makefile("rb")
        try:
            for line in reader:
                command, _, argument = line.decode("latin-1").rstrip("\r\n").partition(" ")
                sock.sendall(self.control_command(command.upper(), argument))
        except (OSError, ValueError):
            pass
        finally:
            sock.close()

    def control_command(self, command, argument):
        if command == "ANSWER":
            self.answer(**json.loads(argument))
            return b"OK\n"
        if command == "COUNT":
            with self.lock:
                return b"%d\n" % len(self.requests)
        if command == "CONNECTIONS":
            with self.lock:
                return b"%d\n" % self.connections
        if command == "WAIT":
            count, _, ms = argument.partition(" ")
            return b"%d\n" % self.wait(int(count), int(ms or "5000") / 1000.0)
        if command == "REQUEST":
            index = int(argument)
            with self.lock:
                if index >= len(self.requests):
                    return b"NONE\n"
                request = self.requests[index]
            out = ["REQUEST %d" % index, "CONN %d" % request.conn, "METHOD " + request.method,
                   "PATH " + request.path]
            out += ["HEADER " + line for line in request.headers]
            out += ["INFLATED %d" % int(request.inflated), "BODY %d" % len(request.body)]
            return ("\n".join(out) + "\n").encode("latin-1") + request.body + b"\n"
        if command == "RESET":
            self.reset()
            return b"OK\n"
        if command == "HOLD":
            self.holding = True
            return b"OK\n"
        if command == "RELEASE":
            self.releases.release()
            return b"OK\n"
        return b"ERROR unknown command\n"


def end_with_parent():
    """Ends this server when the program that started it ends, however it
    ends (a test child that leaves through _exit keeps no orphan)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass
    if os.getppid() == 1:
        sys.exit(0)


def main():
    end_with_parent()
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", action="store_true", help="serve over TLS with a fresh certificate")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server = AppServer(tls=args.tls)
    control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    control.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    control.bind(("127.0.0.1", 0))
    control.listen(8)
    server.start()
    print("PORT %d" % server.port, flush=True)
    print("CONTROL %d" % control.getsockname()[1], flush=True)
    try:
        server.control(control)
    except KeyboardInterrupt:
        pass
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
