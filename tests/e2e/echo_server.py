#!/usr/bin/env python3
"""A loopback IP-echo service for the end-to-end checks (standard library only).

Listens on 127.0.0.1 at a free port, which it writes to --port-file once it accepts
connections (written under a temporary name and renamed, so a reader never sees half).

  --body TEXT     the reply body (default 203.0.113.7)
  --body-file F   the reply body, read again on every request, so a script can change the
                  address while the program runs (wins over --body)
  --gate F        every answer waits until the file F exists (at most 60 s), so a script
                  decides when the reply comes
  --status N      the status code of the reply (default 200)
  --status-file F the status code, read again on every request (wins over --status; when
                  F is missing or unreadable, --status holds)
  --mode M        normal | refuse | hang | big | redirect-loop
                    refuse:        the port is taken and released again: every connection
                                   is refused (the process keeps running until ended)
                    hang:          requests are read and never answered
                    big:           a 100 MB body, streamed; the bytes actually sent go to
                                   --count-file (updated as it goes and at the end)
                    redirect-loop: every request gets a 302 to a new path on this server
  --log F         one line per request: the request line, a tab and the time it came
                  (seconds since the epoch), flushed at once
  --count-file F  see "big"
  --bind ADDRESS  listen there instead of 127.0.0.1 (another loopback address such as
                  127.0.0.2, or an IPv6 one such as ::1)
  --tls CERT KEY  speak HTTPS with this certificate and key (PEM files); a client that
                  refuses the certificate ends its connection in the handshake

On standard error: "request PATH" when a request comes, "served PATH" once it is answered.
"""
import argparse
import http.server
import os
import socket
import ssl
import sys
import threading
import time

BIG_TOTAL = 100 * 1024 * 1024
CHUNK = 64 * 1024


def write_atomic(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.rename(path + ".tmp", path)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--body", default="203.0.113.7")
    p.add_argument("--body-file")
    p.add_argument("--gate")
    p.add_argument("--status", type=int, default=200)
    p.add_argument("--status-file")
    p.add_argument("--mode", default="normal",
                   choices=["normal", "refuse", "hang", "big", "redirect-loop"])
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--log")
    p.add_argument("--count-file")
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    a = p.parse_args()

    log_lock = threading.Lock()

    def log(line):
        if a.log:
            with log_lock, open(a.log, "a") as f:
                f.write(line + "\n")

    def say(line):
        with log_lock:
            sys.stderr.write(line + "\n")
            sys.stderr.flush()

    if a.mode == "refuse":
        # A port that was free a moment ago and has no listener now.
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        write_atomic(a.port_file, str(port))
        while True:
            time.sleep(3600)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def body(self):
            if a.body_file:
                try:
                    with open(a.body_file, "rb") as f:
                        return f.read()
                except OSError:
                    return b""
            return a.body.encode()

        def status(self):
            if a.status_file:
                try:
                    with open(a.status_file) as f:
                        return int(f.read().strip())
                except (OSError, ValueError):
                    pass
            return a.status

        def do_GET(self):
            log("%s\t%.3f" % (self.requestline, time.time()))
            say("request %s" % self.path)
            if a.gate:
                deadline = time.monotonic() + 60
                while not os.path.exists(a.gate) and time.monotonic() < deadline:
                    time.sleep(0.05)
            if a.mode == "hang":
                # Holds the connection open; the client's time-out ends it.
                while True:
                    time.sleep(3600)
            if a.mode == "redirect-loop":
                self.send_response(302)
                self.send_header("Location", "/loop/%d" % time.monotonic_ns())
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if a.mode == "big":
                self.send_response(a.status)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(BIG_TOTAL))
                self.end_headers()
                sent = 0
                chunk = b"0" * CHUNK
                try:
                    while sent < BIG_TOTAL:
                        self.wfile.write(chunk)
                        self.wfile.flush()
                        sent += len(chunk)
                        if a.count_file and sent % (CHUNK * 16) == 0:
                            write_atomic(a.count_file, str(sent))
                except OSError:
                    pass
                finally:
                    if a.count_file:
                        write_atomic(a.count_file, str(sent))
                return
            data = self.body()
            self.send_response(self.status())
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            say("served %s" % self.path)

        def log_message(self, fmt, *args):
            pass

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        address_family = socket.AF_INET6 if ":" in a.bind else socket.AF_INET

        def handle_error(self, request, client_address):
            # A client that refused the certificate is expected, not a fault of ours.
            if not (a.tls and isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError))):
                super().handle_error(request, client_address)

    server = Server((a.bind, 0), Handler)
    if a.tls:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.tls[0], a.tls[1])
        # The handshake runs in the request's thread, so a slow client holds up no other.
        server.socket = ctx.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    write_atomic(a.port_file, str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
