#!/usr/bin/env python3
"""HTTP (or, with --cert and --key, HTTPS) server of the download tests.

Listens on 127.0.0.1 at a free port (with several --cert and --key pairs, HTTPS
at a port of its own for each certificate) and writes the ports, in the order
of the certificates and separated by spaces, into the port file once it
listens. Answers, by the first part of the path:
  /files/NAME       the file ROOT/NAME with its length (404 when missing)
  /nolength/NAME    the same without a length; the end of the body is the close
  /status/CODE      an answer with that status
  /echo             method, request target, content type, user agent, one per
                    line, then the request body
  /truncated/N      announces 2N bytes, sends N, closes; /truncated/N/NAME the
                    same, for a download whose file name is NAME
  /stall-body/N     announces 2N bytes, sends N, creates ROOT/arrived-stall-body,
                    waits for ROOT/release, closes
  /stall-headers    creates ROOT/arrived-stall-headers, waits for ROOT/release,
                    then answers
  /held/NAME        the file ROOT/NAME with its length: sends its first half,
                    creates ROOT/arrived-held, waits for ROOT/release, then
                    sends the rest
A request target that is a whole URL (as a client sends it to a proxy) is
answered by its path. Every request's target is appended, a line each, to
ROOT/requests before it is answered. The server ends by itself when the process
that started it goes away, and after ten minutes in any case.
"""
import argparse
import http.server
import os
import ssl
import threading
import time
import urllib.parse

LIFETIME_SECONDS = 600
WAIT_SECONDS = 120


def wait_for(path):
    end = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < end and not os.path.exists(path):
        time.sleep(0.02)


def touch(path):
    with open(path, "wb"):
        pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.answer(self.rfile.read(length))

    def send_body(self, code, body, with_length=True):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        if with_length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_partial(self, count):
        self.send_response(200)
        self.send_header("Content-Length", str(2 * count))
        self.end_headers()
        self.wfile.write(b"x" * count)
        self.wfile.flush()

    def answer(self, body):
        root = self.server.root
        target = self.path
        with open(os.path.join(root, "requests"), "a") as log:
            log.write(target + "\n")
        if "://" in target:
            rest = target.split("://", 1)[1]
            target = "/" + rest.split("/", 1)[1] if "/" in rest else "/"
        parts = urllib.parse.unquote(target.split("?", 1)[0]).strip("/").split("/", 1)
        kind = parts[0]
        argument = parts[1] if len(parts) > 1 else ""
        if kind in ("files", "nolength"):
            path = os.path.join(root, argument)
            if ".." in argument or not os.path.isfile(path):
                self.send_body(404, b"missing")
                return
            with open(path, "rb") as file:
                self.send_body(200, file.read(), kind == "files")
        elif kind == "status":
            self.send_body(int(argument), b"status")
        elif kind == "echo":
            lines = [self.command, self.path, self.headers.get("Content-Type", ""),
                     self.headers.get("User-Agent", "")]
            self.send_body(200, ("\n".join(lines) + "\n").encode() + body)
        elif kind == "truncated":
            self.send_partial(int(argument.split("/", 1)[0]))
        elif kind == "stall-body":
            self.send_partial(int(argument))
            touch(os.path.join(root, "arrived-stall-body"))
            wait_for(os.path.join(root, "release"))
        elif kind == "held":
            path = os.path.join(root, argument)
            if ".." in argument or not os.path.isfile(path):
                self.send_body(404, b"missing")
                return
            with open(path, "rb") as file:
                body = file.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            touch(os.path.join(root, "arrived-held"))
            wait_for(os.path.join(root, "release"))
            self.wfile.write(body[len(body) // 2:])
        elif kind == "stall-headers":
            touch(os.path.join(root, "arrived-stall-headers"))
            wait_for(os.path.join(root, "release"))
            self.send_body(200, b"late")
        else:
            self.send_body(404, b"unknown")


def watch_parent(parent):
    start = time.monotonic()
    while os.getppid() == parent and time.monotonic() - start < LIFETIME_SECONDS:
        time.sleep(0.5)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--cert", action="append", default=[])
    parser.add_argument("--key", action="append", default=[])
    args = parser.parse_args()

    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    servers = []
    for cert, key in zip(args.cert, args.key) if args.cert else [(None, None)]:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        server.root = args.root
        if cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
        servers.append(server)
    temporary = args.port_file + ".part"
    with open(temporary, "w") as file:
        file.write(" ".join(str(server.server_address[1]) for server in servers))
    os.rename(temporary, args.port_file)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
