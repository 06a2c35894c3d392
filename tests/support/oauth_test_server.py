#!/usr/bin/env python3
"""A small OAuth 2.0 authorization server for the tests, on 127.0.0.1 and a port the OS
picks (printed as "port=N" once it listens). It ends when its standard input closes.

  GET  /authorize   authorization code (RFC 6749 4.1) with PKCE S256 required (RFC 7636):
                    answers with a redirect to redirect_uri carrying code and state
  POST /token       grant_type=authorization_code (code_verifier checked against the
                    challenge) or refresh_token; errors are RFC 6749 5.2 JSON
  POST /introspect  RFC 7662, for Dovecot: {"active": true, "username": ...} or
                    {"active": false}
  GET  /admin/<what> for the tests: revoke (every refresh token), expire (every access
                    token), set?key=value (behaviour below), stats (JSON counts)

Behaviour (admin/set): expires_in (seconds given with new access tokens), token_bytes
(random bytes in a new access token; Microsoft's run to about 1500 characters),
token_reply=normal|malformed (the token endpoint answers with text that is no JSON),
deny=0|1 (the user declines: the redirect carries error=access_denied).
"""
import base64
import hashlib
import json
import secrets
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

USER = sys.argv[1] if len(sys.argv) > 1 else "alice"

lock = threading.Lock()
codes = {}  # code -> (client_id, redirect_uri, challenge)
access_tokens = {}  # token -> active
refresh_tokens = {}  # token -> client_id, while not revoked
settings = {"expires_in": "3600", "token_reply": "normal", "deny": "0", "token_bytes": "24"}
stats = {"code_grants": 0, "refresh_grants": 0, "refused_grants": 0, "introspections": 0,
         "refused_introspections": 0}


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json", headers=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def json_reply(self, status, obj):
        self.reply(status, json.dumps(obj))

    def form(self):
        length = int(self.headers.get("Content-Length") or 0)
        text = self.rfile.read(length).decode("utf-8", "replace")
        return {k: v[0] for k, v in urllib.parse.parse_qs(text, keep_blank_values=True).items()}

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        if url.path == "/authorize":
            return self.authorize(query)
        if url.path.startswith("/admin/"):
            return self.admin(url.path[len("/admin/"):], query)
        self.reply(404, "{}")

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/token":
            return self.token(self.form())
        if url.path == "/introspect":
            return self.introspect(self.form())
        self.reply(404, "{}")

    def authorize(self, q):
        if (q.get("response_type") != "code" or not q.get("client_id") or
                not q.get("redirect_uri", "").startswith("http://127.0.0.1:") or
                q.get("code_challenge_method") != "S256" or not q.get("code_challenge")):
            return self.reply(400, "bad authorization request", "text/plain")
        back = {"state": q.get("state", "")}
        with lock:
            if settings["deny"] == "1":
                back["error"] = "access_denied"
            else:
                code = secrets.token_urlsafe(16)
                codes[code] = (q["client_id"], q["redirect_uri"], q["code_challenge"])
                back["code"] = code
        location = q["redirect_uri"] + "?" + urllib.parse.urlencode(back)
        self.reply(302, "", "text/plain", [("Location", location)])

    def issue(self, client_id, refresh=None):
        access = secrets.token_urlsafe(int(settings["token_bytes"]))
        access_tokens[access] = True
        if refresh is None:
            refresh = secrets.token_urlsafe(24)
            refresh_tokens[refresh] = client_id
        return {"access_token": access, "token_type": "Bearer",
                "expires_in": int(settings["expires_in"]), "refresh_token": refresh}

    def token(self, f):
        with lock:
            if settings["token_reply"] == "malformed":
                return self.reply(200, "<html>not json</html>", "text/html")
            grant = f.get("grant_type")
            if grant == "authorization_code":
                entry = codes.pop(f.get("code", ""), None)
                if (entry is None or entry[0] != f.get("client_id") or
                        entry[1] != f.get("redirect_uri") or
                        s256(f.get("code_verifier", "")) != entry[2]):
                    stats["refused_grants"] += 1
                    return self.json_reply(400, {"error": "invalid_grant",
                                                 "error_description": "code or verifier refused"})
                stats["code_grants"] += 1
                return self.json_reply(200, self.issue(entry[0]))
            if grant == "refresh_token":
                refresh = f.get("refresh_token", "")
                if refresh_tokens.get(refresh) != f.get("client_id"):
                    stats["refused_grants"] += 1
                    return self.json_reply(400, {"error": "invalid_grant",
                                                 "error_description": "Token has been revoked."})
                stats["refresh_grants"] += 1
                return self.json_reply(200, self.issue(refresh_tokens[refresh], refresh))
            return self.json_reply(400, {"error": "unsupported_grant_type"})

    def introspect(self, f):
        with lock:
            active = access_tokens.get(f.get("token", ""), False)
            stats["introspections" if active else "refused_introspections"] += 1
        self.json_reply(200, {"active": True, "username": USER} if active else {"active": False})

    def admin(self, what, q):
        with lock:
            if what == "revoke":
                refresh_tokens.clear()
            elif what == "expire":
                for token in access_tokens:
                    access_tokens[token] = False
            elif what == "set":
                settings.update(q)
            elif what != "stats":
                return self.reply(404, "{}")
            return self.json_reply(200, dict(stats))


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port=%d" % server.server_address[1], flush=True)
    sys.stdin.read()  # until the test closes it, or ends
    server.shutdown()


if __name__ == "__main__":
    main()
