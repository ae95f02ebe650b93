"""HTTP servers of the Wine tests on 127.0.0.1, run by `python3 -` from the test scripts.

serve(handler, folder) listens on a port the system picks and writes it to FOLDER/port once it
listens (written whole and renamed into place, so a reader never sees half a number); the
scripts wait for that file with waitPortFile (app_test_lib.sh).
"""
import http.server
import os


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A handler that writes no access log and answers with one call."""

    def answer(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve(handler, folder):
    server = http.server.HTTPServer(("127.0.0.1", 0), handler)
    with open(os.path.join(folder, "port.new"), "w") as f:
        f.write(str(server.server_port))
    os.rename(os.path.join(folder, "port.new"), os.path.join(folder, "port"))
    server.serve_forever()
