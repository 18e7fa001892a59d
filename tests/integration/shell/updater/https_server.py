#!/usr/bin/env python3
"""Loopback HTTPS server of the updater's tests.

Serves the files of --root on 127.0.0.1 (a free port, printed as "PORT <n>" on the first line of
standard output) and a few faults by path:
  /redirect/<path>        302 to https://127.0.0.1:<port>/<path>
  /redirect-http/<path>   302 to http://127.0.0.1:<port>/<path>
  /truncate/<path>        announces the whole file, sends half of it and closes
  /chunked/<path>         sends the file in chunked encoding, without a length
  /hang                   sends nothing for 60 s
  /stall/<path>           announces the whole file, sends half of it, then nothing for 60 s
  /paced/<path>           sends the file in 40 pieces spread over about --pace seconds (a
                          download slow enough to be watched)
  /gated/<path>           announces the whole file, sends half of it, and the rest once the file
                          --gate names exists (a download that ends when the test says so)
The port is --port, or a free one when that is 0. It stops by itself after --lifetime seconds, or as soon as its standard input closes (the test
that started it has ended).
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--lifetime", type=float, default=120.0)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--pace", type=float, default=2.0)
    parser.add_argument("--gate", default="")
    args = parser.parse_args()
    root = os.path.realpath(args.root)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def file_bytes(self, relative):
            path = os.path.realpath(os.path.join(root, relative))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        def send_plain(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            port = self.server.server_address[1]
            path = self.path.lstrip("/")
            if path.startswith("redirect/"):
                target = "https://127.0.0.1:%d/%s" % (port, path[len("redirect/"):])
                return self.send_plain(302, headers=[("Location", target)])
            if path.startswith("redirect-http/"):
                target = "http://127.0.0.1:%d/%s" % (port, path[len("redirect-http/"):])
                return self.send_plain(302, headers=[("Location", target)])
            if path == "hang":
                time.sleep(60)
                return None
            if path.startswith("truncate/"):
                body = self.file_bytes(path[len("truncate/"):])
                if body is None:
                    return self.send_plain(404, b"not found")
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                return None
            if path.startswith("stall/"):
                body = self.file_bytes(path[len("stall/"):])
                if body is None:
                    return self.send_plain(404, b"not found")
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                time.sleep(60)
                return None
            if path.startswith("gated/"):
                body = self.file_bytes(path[len("gated/"):])
                if body is None or not args.gate:
                    return self.send_plain(404, b"not found")
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                while not os.path.exists(args.gate):
                    time.sleep(0.05)
                self.wfile.write(body[len(body) // 2:])
                self.wfile.flush()
                return None
            if path.startswith("paced/"):
                body = self.file_bytes(path[len("paced/"):])
                if body is None:
                    return self.send_plain(404, b"not found")
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                step = max(1, -(-len(body) // 40))
                for at in range(0, len(body), step):
                    self.wfile.write(body[at:at + step])
                    self.wfile.flush()
                    time.sleep(args.pace / 40)
                return None
            if path.startswith("chunked/"):
                body = self.file_bytes(path[len("chunked/"):])
                if body is None:
                    return self.send_plain(404, b"not found")
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for at in range(0, len(body), 4096):
                    piece = body[at:at + 4096]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
                return None
            body = self.file_bytes(path)
            if body is None:
                return self.send_plain(404, b"not found")
            return self.send_plain(200, body, [("Content-Type", "application/octet-stream")])

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)

    def stop_when_stdin_closes():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=stop_when_stdin_closes, daemon=True).start()
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
