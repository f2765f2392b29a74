#!/usr/bin/env python3
"""Fake rank and link services on 127.0.0.1 for the desktop smoke test.

Prints the two ports on one line, then serves until killed; every request target is appended to
the log file given as the first argument.
"""
import http.server
import sys
import threading
import urllib.parse

LOG = sys.argv[1]
PAGES = 2
ROWS_PER_PAGE = 3


def row(number):
    return (
        '<tr  bgcolor="#F5F5F5">\n'
        f'  <td height="34" align="center">{number}</td>\n'
        f'  <td height="34" align="left"><a href="http://www.baidu.com/s?wd=k{number}" target="_blank">'
        f'关键字{number}</a></td>\n'
        f'  <td height="34" align="center">{number}</td>\n'
        f'  <td height="34" align="right">{number * 100}</td>\n'
        f'  <td height="34" align="right">{number * 1000}</td>\n'
        f'  <td height="34" align="left"><a href="http://www.baidu.com/link?url=r{number}" target="_blank">'
        f'网页标题 {number} &amp; more</a></td>\n'
        '</tr>\n'
    )


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, body, charset):
        data = body.encode(charset)
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=" + charset)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with open(LOG, "a") as log:
            log.write(self.path + "\n")
        if self.path.startswith("/tool/baidu_link_url_jiemi/"):
            link = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("url", [""])[0]
            target = "www.example.org/" + link.rsplit("=", 1)[-1]
            self.reply(f"<p>结果<br />301 Moved<br />http://{target}<br /></p>", "utf-8")
        elif self.path == "/?ctl=user_status":
            self.reply('<a href="/?act=register">注册</a>', "gbk")
        else:
            parts = self.path.strip("/").split("/")
            page = int(parts[-1]) if parts and parts[-1].isdigit() else 0
            rows = "".join(row((page - 1) * ROWS_PER_PAGE + i + 1) for i in range(ROWS_PER_PAGE)) if page <= PAGES else ""
            self.reply("<table>\n" + rows + "</table>\n", "gbk")


servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler) for _ in range(2)]
print(servers[0].server_address[1], servers[1].server_address[1], flush=True)
for server in servers:
    threading.Thread(target=server.serve_forever, daemon=True).start()
threading.Event().wait()
