"""Hosts that misbehave on purpose, for the tests of a start that must not wait for the network
and of download progress: a front for a Repo whose behaviour the test switches while vorlen runs,
and routes that serve at a fixed rate."""

from __future__ import annotations

import os
import select
import socket
import threading
import time

from harness import Repo, Route

MODES = ("answer", "silent", "refuse", "slow")


class SwitchableHost:
    """A TCP front on a port of its own for `repo` (TLS passes through, so the repository's
    certificate is what the client sees). Modes, switchable at any time:
    - "answer": connections are passed through to the repository;
    - "silent": connections are accepted and held without a byte (a firewall, a captive portal);
      switching to "answer" or "slow" passes the held ones on, so a waiting client gets its answer;
    - "refuse": nothing listens on the port, connections are refused;
    - "slow": connections are passed through after `delay` seconds (at once on a switch to
      "answer").
    """

    def __init__(self, repo: Repo, mode: str = "silent", delay: float = 2.0):
        self.repo = repo
        self.delay = delay
        self.connections = 0  # accepted so far
        self._changed = threading.Condition()
        self._mode = ""
        self._listening = False  # as the accept loop last left it
        self._held: list[socket.socket] = []
        self._open: list[socket.socket] = []
        self._stopped = False
        self._wake_read, self._wake_write = os.pipe()
        # Only the accept loop opens and closes the listening socket: a socket closed while
        # another thread waits in select() on it keeps listening until that wait ends.
        self._listener: socket.socket | None = self._bind(0)
        self.port = self._listener.getsockname()[1]
        self._accepter = threading.Thread(target=self._accept_loop, daemon=True)
        self._accepter.start()
        self.switch(mode)

    @property
    def url(self) -> str:
        return f"https://127.0.0.1:{self.port}"

    @property
    def mode(self) -> str:
        return self._mode

    def switch(self, mode: str) -> None:
        """Changes the mode; returns once the port is open or closed as the mode says."""
        assert mode in MODES, mode
        with self._changed:
            self._mode = mode
            released = []
            if mode in ("answer", "slow"):
                released, self._held = self._held, []
            os.write(self._wake_write, b"x")
            self._changed.notify_all()  # late answers waiting for "answer"
            self._changed.wait_for(lambda: self._listening == (mode != "refuse"), timeout=10)
        for conn in released:
            self._pass_on(conn, mode)

    def stop(self) -> None:
        with self._changed:
            self._stopped = True
            os.write(self._wake_write, b"x")
        self._accepter.join(5)
        with self._changed:
            sockets, self._open, self._held = self._open, [], []
        for sock in sockets:
            try:
                sock.close()
            except OSError:
                pass
        os.close(self._wake_read)
        os.close(self._wake_write)

    # ---------------------------------------------------------------------------------------

    @staticmethod
    def _bind(port: int) -> socket.socket:
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", port))
        sock.listen(64)
        sock.setblocking(False)
        return sock

    def _accept_loop(self) -> None:
        while True:
            with self._changed:
                if self._stopped:
                    break
                want = self._mode != "refuse"
                if want and self._listener is None:
                    self._listener = self._bind(self.port)
                elif not want and self._listener is not None:
                    self._listener.close()
                    self._listener = None
                self._listening = self._listener is not None
                self._changed.notify_all()
            waiting = [self._wake_read] + ([self._listener] if self._listener else [])
            ready, _, _ = select.select(waiting, [], [], 1)
            if self._wake_read in ready:
                os.read(self._wake_read, 1024)
            if self._listener is None or self._listener not in ready:
                continue
            try:
                conn, _ = self._listener.accept()
            except OSError:
                continue  # the client gave up before it was taken
            conn.setblocking(True)
            with self._changed:
                self.connections += 1
                self._open.append(conn)
                mode = self._mode
                if mode == "silent":
                    self._held.append(conn)
                    continue
            self._pass_on(conn, mode)
        if self._listener is not None:
            self._listener.close()
            self._listener = None

    def _pass_on(self, conn: socket.socket, mode: str) -> None:
        def run():
            if mode == "slow":
                with self._changed:
                    self._changed.wait_for(lambda: self._stopped or self._mode == "answer",
                                           timeout=self.delay)
                    if self._stopped:
                        return
            try:
                upstream = socket.create_connection(("127.0.0.1", self.repo.port), timeout=10)
            except OSError:
                conn.close()
                return
            upstream.settimeout(None)
            with self._changed:
                self._open.append(upstream)
            threading.Thread(target=_copy, args=(upstream, conn), daemon=True).start()
            _copy(conn, upstream)

        threading.Thread(target=run, daemon=True).start()


def _copy(source: socket.socket, sink: socket.socket) -> None:
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        for sock in (source, sink):
            try:
                sock.close()
            except OSError:
                pass


def paced(body: bytes, rate: int, with_length: bool = True, chunked: bool = False) -> Route:
    """Serves `body` at about `rate` bytes per second, a tenth of that every tenth of a second.
    Without a length the body ends with the connection (after a clean TLS close), or, `chunked`,
    with the last chunk of a chunked body."""

    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        if with_length:
            handler.send_header("Content-Length", str(len(body)))
        elif chunked:
            handler.send_header("Transfer-Encoding", "chunked")
        else:
            handler.send_header("Connection", "close")
            handler.close_connection = True
        handler.end_headers()
        piece = max(1, rate // 10)
        try:
            for start in range(0, len(body), piece):
                part = body[start:start + piece]
                if chunked and not with_length:
                    part = b"%x\r\n%s\r\n" % (len(part), part)
                handler.wfile.write(part)
                handler.wfile.flush()
                time.sleep(0.1)
            if chunked and not with_length:
                handler.wfile.write(b"0\r\n\r\n")
                handler.wfile.flush()
            elif not with_length:
                handler.connection.unwrap()  # close_notify: the end of the body, not a cut
        except OSError:
            pass

    return route
