"""End to end: the PostgreSQL server stops while a download or an upload over
ODBC reads the table, in the middle of a page of rows. The host must not
crash: the call fails with the driver's message (a download leaves nothing
on the handheld).

The test starts its own server (tests/table/odbc/postgres_server.sh, Unix
socket only) and reaches it through a proxy on a Unix socket of its own that
forwards the PostgreSQL protocol unchanged and counts the DataRow messages
of each connection. At the chosen row the proxy stops the server by its pid
(immediate shutdown) and closes the client's socket, so the client has read
part of a result when the connection ends. The data source has
UseDeclareFetch=1, whose driver-side cursor crashed inside SQLFetch when the
connection ended in the middle of one of its FETCH results.

usage: odbc_server_loss_test.py [-v]   (RAVELINK_LIB, RAVELINK_POSTGRES_ODBC_DRIVER
from CTest)"""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import dbf_tables  # noqa: E402
import round_trip_test as rt  # noqa: E402

LIB = os.environ.get("RAVELINK_LIB", "")
PG_DRIVER = os.environ.get("RAVELINK_POSTGRES_ODBC_DRIVER", "")
SERVER = os.path.join(HERE, "..", "table", "odbc", "postgres_server.sh")
LOADER = os.path.join(HERE, "..", "table", "odbc", "load_table.py")
SOCKET_NAME = ".s.PGSQL.5432"

# Three readings per consumer, 100 consumers per section, in DATA_ID order.
# The driver's cursor reads 1000 rows per FETCH, so every pass over the
# table runs several of them.
ROW_COUNT = 4500
ROWS = [rt.row("%06d" % (i // 3), "%04d" % (i // 300), ("11", "13", "31")[i % 3], 10.5 + i,
               DATA_ID=float(i + 1))
        for i in range(ROW_COUNT)]

# The database clients and the loader run without the sanitizer runtimes
# that the host's environment preloads.
CLIENT_ENV = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}


class CuttingProxy:
    """Forwards connections from `listen_dir`'s socket to `server_dir`'s.
    On connection number `cut_connection` (1 is the first), once the client
    has been sent `cut_rows` DataRow messages, calls `on_cut` and closes
    both sockets without forwarding anything more."""

    def __init__(self, listen_dir, server_dir, cut_connection, cut_rows, on_cut):
        self.upstream = os.path.join(server_dir, SOCKET_NAME)
        self.cut_connection = cut_connection
        self.cut_rows = cut_rows
        self.on_cut = on_cut
        self.cut = threading.Event()
        self.connections = 0
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(os.path.join(listen_dir, SOCKET_NAME))
        self.listener.listen(8)
        self.threads = [threading.Thread(target=self._accept, daemon=True)]
        self.threads[0].start()

    def close(self):
        self.listener.close()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(self.upstream)
            cutting = self.connections == self.cut_connection
            for target, args in ((self._to_server, (client, server)),
                                 (self._to_client, (server, client, cutting))):
                t = threading.Thread(target=target, args=args, daemon=True)
                t.start()
                self.threads.append(t)

    @staticmethod
    def _to_server(client, server):
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                server.sendall(data)
        except OSError:
            pass
        finally:
            for s in (client, server):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def _to_client(self, server, client, cutting):
        pending = b""
        rows = 0
        try:
            while True:
                data = server.recv(65536)
                if not data:
                    break
                pending += data
                # Whole messages: a type byte and a length that counts itself.
                end = 0
                while len(pending) - end >= 5:
                    length = struct.unpack("!I", pending[end + 1:end + 5])[0]
                    if len(pending) - end < 1 + length:
                        break
                    if pending[end:end + 1] == b"D" and cutting:
                        rows += 1
                        if rows == self.cut_rows:
                            client.sendall(pending[:end + 1 + length])
                            self.on_cut()
                            self.cut.set()
                            return
                    end += 1 + length
                client.sendall(pending[:end])
                pending = pending[end:]
        except OSError:
            pass
        finally:
            for s in (client, server):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()


@unittest.skipUnless(LIB and PG_DRIVER, "RAVELINK_LIB or the PostgreSQL ODBC driver not set")
class OdbcServerLossTest(unittest.TestCase):
    def start_server(self, root):
        # The server runs as another user when the test runs as root: its
        # directory's parent must be open to it.
        parent = tempfile.mkdtemp(prefix="ravelink-pg-")
        self.addCleanup(shutil.rmtree, parent, ignore_errors=True)
        os.chmod(parent, 0o755)
        server_dir = os.path.join(parent, "pg")
        self.addCleanup(subprocess.run, [SERVER, "stop", server_dir], env=CLIENT_ENV)
        subprocess.run([SERVER, "start", server_dir], check=True, env=CLIENT_ENV)
        with open(os.path.join(server_dir, "server.pid")) as f:
            pid = int(f.read())
        dbf_path = os.path.join(root, "source.dbf")
        dbf_tables.write_table(dbf_path, ROWS)
        subprocess.run(["psql", "-X", "-q", "-h", server_dir, "-p", "5432", "-U", "postgres",
                        "-d", "postgres", "-c", "CREATE DATABASE loss"],
                       check=True, env=CLIENT_ENV, capture_output=True)
        subprocess.run([sys.executable, LOADER, "postgres", server_dir + ":5432:loss", "cb0905",
                        dbf_path], check=True, env=CLIENT_ENV)
        return server_dir, pid

    def run_cut(self, cut_connection, cut_rows, upload=False):
        """A download, and with `upload` then an upload of results for every
        record, through a proxy that stops the server at row `cut_rows` of
        connection `cut_connection`. The result and standard error of the
        last export, whether the proxy cut and the device's files before the
        upload."""
        env = rt.Env([])
        self.addCleanup(env.close)
        os.remove(env.table)  # the table lives only in the data source
        env.table = os.path.join(env.root, "data", "CB0905.DBF")
        server_dir, pid = self.start_server(env.root)
        proxy_dir = tempfile.mkdtemp(prefix="pgproxy-", dir=env.root)
        proxy = CuttingProxy(proxy_dir, server_dir, cut_connection, cut_rows,
                             lambda: os.kill(pid, signal.SIGQUIT))
        self.addCleanup(proxy.close)
        ini = os.path.join(env.root, "odbc")
        os.makedirs(ini)
        with open(os.path.join(ini, "odbcinst.ini"), "w") as f:
            f.write("[PostgreSQL Unicode]\nDriver=%s\n" % PG_DRIVER)
        with open(os.path.join(ini, "odbc.ini"), "w") as f:
            f.write("[tesmer]\nDriver=PostgreSQL Unicode\nServername=%s\nPort=5432\n"
                    "Username=postgres\nDatabase=loss\nUseDeclareFetch=1\nFetch=1000\n"
                    % proxy_dir)
        source = {"ODBCSYSINI": ini, "ODBCINI": os.path.join(ini, "odbc.ini"),
                  "RAVELINK_TABLE_ACCESS": "odbc", "RAVELINK_ODBC_ORDER_BY": "DATA_ID"}
        code, err = env.call("TxSendDataFromDbf", 86, source)
        device = sorted(os.listdir(env.device))
        if upload:
            self.assertEqual(code, 1, err)
            self.assertFalse(proxy.cut.is_set(), "the download's connections were cut")
            results = rt.enter_results(env.device_file("kdata.dat"))
            with open(os.path.join(env.device, "kdata.dat"), "wb") as f:
                f.write(results)
            code, err = env.call("TxGetDataToDbf", 86, source)
        return code, err, proxy.cut.is_set(), device, proxy.connections

    def assertFailedWithoutCrash(self, code, err):
        self.assertGreaterEqual(code, 0, "the host died by signal %d" % -code)
        sanitizer = [line for line in err.splitlines() if "SUMMARY: AddressSanitizer" in line]
        self.assertEqual(sanitizer, [], "the host crashed")
        self.assertEqual(code, 0, err)
        self.assertRegex(err, "57P01|08S01|08006|server closed the connection")

    def test_server_stopping_mid_page_fails_the_download_without_a_crash(self):
        # The connection of the download job (its counting pass, then its
        # building pass) and that of the handheld's table copy; each cut is
        # inside a page of rows past the query's first.
        for connection, rows, where in ((1, 1700, "counting pass"),
                                        (1, 7300, "building pass"),
                                        (2, 2600, "table copy")):
            with self.subTest(where=where):
                code, err, cut, device, _ = self.run_cut(connection, rows)
                self.assertTrue(cut, "the walk ended before row %d: %s" % (rows, err))
                self.assertFailedWithoutCrash(code, err)
                self.assertEqual(device, ["banben.dat"])

    def test_server_stopping_mid_page_fails_the_upload_without_a_crash(self):
        # The download's two connections pass whole; the upload's merge walks
        # the table on the third.
        code, err, cut, _, connections = self.run_cut(3, 2600, upload=True)
        self.assertTrue(cut, "the merge ended before row 2600 (%d connections): %s"
                        % (connections, err))
        self.assertFailedWithoutCrash(code, err)


if __name__ == "__main__":
    unittest.main()
