#!/usr/bin/python3
"""SMTP listener for the tests (started by scripts/smtp.sh).

Three ports on one host:
  --plain     no TLS, AUTH not offered
  --starttls  STARTTLS offered and required before MAIL/AUTH
  --tls       TLS from the first byte, AUTH offered
Each accepted message is stored in --maildir as one JSON file
<time>-<n>.json: {"mail_from", "rcpt_tos", "data", "port", "tls", "auth_user"}.
A recipient containing "reject" is refused with 550. The one accepted login is
--user with the password from the ZENTO_SMTP_PASSWORD environment variable.
"""

import argparse
import asyncio
import hmac
import itertools
import json
import os
import signal
import ssl
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Authenticator:
    def __init__(self, user, password):
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = hmac.compare_digest(auth_data.login, self.user) and hmac.compare_digest(
            auth_data.password, self.password
        )
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


class MaildirHandler:
    counter = itertools.count(1)

    def __init__(self, maildir, port, implicit_tls):
        self.maildir = maildir
        self.port = port
        self.implicit_tls = implicit_tls

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "reject" in address.lower():
            return "550 5.1.1 Recipient address rejected"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content or envelope.content or b""
        if isinstance(content, bytes):
            content = content.decode("utf-8", errors="replace")
        auth = session.auth_data
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "data": content,
            "port": self.port,
            "tls": self.implicit_tls or session.ssl is not None,
            "auth_user": auth.login.decode("utf-8", errors="replace") if auth else None,
        }
        name = f"{time.time_ns()}-{next(self.counter)}.json"
        # Readers poll the folder: write under a hidden name, then rename.
        tmp = os.path.join(self.maildir, "." + name + ".tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        os.rename(tmp, os.path.join(self.maildir, name))
        return "250 Message accepted for delivery"


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--plain", type=int, required=True)
    p.add_argument("--starttls", type=int, required=True)
    p.add_argument("--tls", type=int, required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--maildir", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--ready-file", required=True)
    args = p.parse_args()

    password = os.environ.get("ZENTO_SMTP_PASSWORD", "")
    if not password:
        raise SystemExit("ZENTO_SMTP_PASSWORD is not set")
    os.makedirs(args.maildir, exist_ok=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    auth = Authenticator(args.user, password)
    common = dict(hostname="localhost", enable_SMTPUTF8=True, authenticator=auth)

    def factory(port, **kw):
        implicit = kw.pop("implicit_tls", False)
        handler = MaildirHandler(args.maildir, port, implicit)
        return lambda: SMTP(handler, **common, **kw)

    loop = asyncio.get_running_loop()
    servers = [
        await loop.create_server(factory(args.plain, auth_require_tls=True), args.host, args.plain),
        await loop.create_server(
            factory(args.starttls, tls_context=context, require_starttls=True, auth_require_tls=True),
            args.host,
            args.starttls,
        ),
        # The whole connection is TLS here, which the library does not see as
        # STARTTLS; AUTH is allowed from the start.
        await loop.create_server(
            factory(args.tls, implicit_tls=True, auth_require_tls=False),
            args.host,
            args.tls,
            ssl=context,
        ),
    ]
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    with open(args.ready_file, "w") as f:
        f.write("ready\n")
    await stop.wait()
    for s in servers:
        s.close()


if __name__ == "__main__":
    asyncio.run(main())
