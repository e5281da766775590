#!/usr/bin/env python3
"""A small SMTP server for the end-to-end tests: offers STARTTLS (certificate and key given),
takes AUTH PLAIN only over TLS, and appends each message it receives as one JSON line to the
output file: {"tls", "user", "password", "mail_from", "rcpt_to", "data"}.

usage: smtp_test_server.py CERT KEY PORT_FILE OUTPUT_FILE [--no-starttls]
The port it listens on (127.0.0.1, chosen by the system) is written to PORT_FILE once it listens.
It runs until killed."""
import base64
import json
import socketserver
import ssl
import sys
import threading

CERT, KEY, PORT_FILE, OUTPUT = sys.argv[1:5]
OFFER_STARTTLS = "--no-starttls" not in sys.argv[5:]
write_lock = threading.Lock()


class Session(socketserver.StreamRequestHandler):
    timeout = 30

    def send(self, line):
        self.wfile.write((line + "\r\n").encode())
        self.wfile.flush()

    def read_line(self):
        line = self.rfile.readline(65536)
        if not line:
            raise EOFError
        return line.decode("utf-8", "replace").rstrip("\r\n")

    def start_tls(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(CERT, KEY)
        self.connection = context.wrap_socket(self.connection, server_side=True)
        self.rfile = self.connection.makefile("rb")
        self.wfile = self.connection.makefile("wb")
        self.tls = True

    def auth_plain(self, initial):
        if not initial:
            self.send("334 ")
            initial = self.read_line()
        parts = base64.b64decode(initial).decode("utf-8", "replace").split("\0")
        self.user, self.password = parts[1], parts[2]
        self.send("235 2.7.0 Authentication successful")

    def handle(self):
        self.tls = False
        self.user = self.password = None
        mail_from, rcpt_to = None, []
        self.send("220 localhost ESMTP kestrix test")
        try:
            while True:
                line = self.read_line()
                verb = line.split(" ", 1)[0].upper()
                argument = line[len(verb):].strip()
                if verb in ("EHLO", "HELO"):
                    lines = ["localhost"]
                    if OFFER_STARTTLS and not self.tls:
                        lines.append("STARTTLS")
                    if self.tls:
                        lines.append("AUTH PLAIN")
                    lines.append("8BITMIME")
                    for text in lines[:-1]:
                        self.send("250-" + text)
                    self.send("250 " + lines[-1])
                elif verb == "STARTTLS" and OFFER_STARTTLS and not self.tls:
                    self.send("220 2.0.0 Ready to start TLS")
                    self.start_tls()
                elif verb == "AUTH" and self.tls:
                    mechanism, _, initial = argument.partition(" ")
                    if mechanism.upper() != "PLAIN":
                        self.send("504 5.5.4 Unrecognized authentication type")
                    else:
                        self.auth_plain(initial)
                elif verb == "MAIL":
                    if not self.tls:
                        self.send("530 5.7.0 Must issue a STARTTLS command first")
                        continue
                    mail_from, rcpt_to = argument, []
                    self.send("250 2.1.0 OK")
                elif verb == "RCPT":
                    rcpt_to.append(argument)
                    self.send("250 2.1.5 OK")
                elif verb == "DATA":
                    self.send("354 End data with <CR><LF>.<CR><LF>")
                    data = []
                    while True:
                        text = self.read_line()
                        if text == ".":
                            break
                        data.append(text[1:] if text.startswith("..") else text)
                    record = {"tls": self.tls, "user": self.user, "password": self.password,
                              "mail_from": mail_from, "rcpt_to": rcpt_to, "data": "\n".join(data)}
                    with write_lock, open(OUTPUT, "a", encoding="utf-8") as out:
                        out.write(json.dumps(record, ensure_ascii=False) + "\n")
                    self.send("250 2.0.0 OK queued")
                elif verb == "QUIT":
                    self.send("221 2.0.0 Bye")
                    return
                elif verb in ("RSET", "NOOP"):
                    self.send("250 2.0.0 OK")
                else:
                    self.send("502 5.5.2 Command not recognized")
        except (EOFError, OSError, ssl.SSLError):
            return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


with Server(("127.0.0.1", 0), Session) as server:
    with open(PORT_FILE + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    import os
    os.replace(PORT_FILE + ".tmp", PORT_FILE)
    server.serve_forever()
