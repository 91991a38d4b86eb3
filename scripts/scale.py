#!/usr/bin/env python3
"""The result store at scale, measured on realistic results files of 1,000 / 100,000 / 1,000,000
listings, each figure next to its anchor taken in the same run:

  start-up   the real executable, from its launch to its first "/api/info" answer
             anchor: Python's json module reading and parsing the same file
  memory     VmRSS of the executable once it answers (and VmHWM, its peak so far)
             anchor: the file's size
  save       one save after a change (store_scale, in process)
             anchor: `cp` of the same file, then `sync`
  feed       the first full feed, "/api/state?since=-1", fetched by curl from the executable
  poll       a poll with nothing changed (store_scale, in process)

Usage: scale.py BUILD_DIR RUNS N [N ...]; scripts/scale.sh builds and calls it.
"""
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import fcntl

BUILD, RUNS, SIZES = sys.argv[1], int(sys.argv[2]), [int(n) for n in sys.argv[3:]]
EXE = os.path.join(BUILD, "src", "varnolist")
MAKE = os.path.join(BUILD, "bench", "make_results")
STORE = os.path.join(BUILD, "bench", "store_scale")
DATA = os.path.join(BUILD, "scale-data")
LOCK = os.path.join(tempfile.gettempdir(), "varnolist-e2e.lock")  # the end-to-end tests' lock
LISTENING = re.compile(rb"listening on http://127\.0\.0\.1:(\d+)/")

PY_LOAD = ("import json,sys,time\nt=time.perf_counter()\n"
           "with open(sys.argv[1],encoding='utf-8') as f: json.load(f)\n"
           "print(time.perf_counter()-t)")


def results_file(n):
    os.makedirs(DATA, exist_ok=True)
    path = os.path.join(DATA, f"resultats-{n}.json")
    if not os.path.exists(path):
        subprocess.run([MAKE, str(n), path], check=True, stdout=subprocess.DEVNULL)
    return path


def python_load(path):
    out = subprocess.run(["/usr/bin/python3", "-c", PY_LOAD, path], check=True, capture_output=True, text=True)
    return float(out.stdout) * 1000


def cp_sync(path, folder):
    target = os.path.join(folder, "copy.json")
    t0 = time.perf_counter()
    subprocess.run(["cp", path, target], check=True)
    subprocess.run(["sync"], check=True)
    ms = (time.perf_counter() - t0) * 1000
    os.remove(target)
    return ms


def status_mib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def info_answers(port):
    """True when one GET /api/info gets a full 200 reply."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(f"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
            return data.startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def port_taken():
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", 47821)) == 0


def run_app(path, folder):
    """Start-up ms, VmRSS and VmHWM in MiB, feed ms and bytes of the real executable on path."""
    # Another program on the preferred port would get this start handed over: wait for it to end.
    for _ in range(300):
        if not port_taken():
            break
        time.sleep(1)
    app = os.path.join(folder, "app")
    os.makedirs(app)
    shutil.copy(EXE, app)
    shutil.copy(path, os.path.join(app, "resultats.json"))
    log = os.path.join(app, "varnolist.log")
    env = dict(os.environ, VNL_NO_BROWSER="1")
    t0 = time.perf_counter()
    proc = subprocess.Popen([os.path.join(app, "varnolist")], cwd=app, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port = 0
        while not port:
            if proc.poll() is not None:
                raise RuntimeError("the program ended at start")
            try:
                with open(log, "rb") as f:
                    m = LISTENING.search(f.read())
                    port = int(m.group(1)) if m else 0
            except FileNotFoundError:
                pass
            if not port:
                time.sleep(0.002)
        while not info_answers(port):
            time.sleep(0.002)
        startup = (time.perf_counter() - t0) * 1000
        rss, hwm = status_mib(proc.pid, "VmRSS"), status_mib(proc.pid, "VmHWM")
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total} %{size_download}",
                              f"http://127.0.0.1:{port}/api/state?since=-1"],
                             check=True, capture_output=True, text=True).stdout.split()
        feed_ms, feed_bytes = float(out[0]) * 1000, int(out[1])
    finally:
        proc.terminate()
        proc.wait()
    shutil.rmtree(app)
    return startup, rss, hwm, feed_ms, feed_bytes


def store_scale(path, folder):
    data = os.path.join(folder, "store")
    os.makedirs(data)
    shutil.copy(path, os.path.join(data, "resultats.json"))
    out = subprocess.run([STORE, data, "3"], check=True, capture_output=True, text=True).stdout
    shutil.rmtree(data)
    return json.loads(out)


def main():
    print(f"load before: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}, "
          f"{RUNS} runs, medians", flush=True)
    header = ("listings", "file MiB", "start-up ms", "python json ms", "ratio", "VmRSS MiB", "x file",
              "VmHWM MiB", "save ms", "cp+sync ms", "3x cp+sync+100", "feed ms", "feed MiB", "poll us",
              "load in-process ms")
    rows = []
    for n in SIZES:  # 0: the empty store, written as null
        path = results_file(n)
        size = os.path.getsize(path) / 2**20
        runs = []
        with open(LOCK, "a") as lock:
            for _ in range(RUNS):
                with tempfile.TemporaryDirectory(prefix="vnl-scale-") as folder:
                    fcntl.flock(lock, fcntl.LOCK_EX)
                    try:
                        app = run_app(path, folder)
                    finally:
                        fcntl.flock(lock, fcntl.LOCK_UN)
                    py = python_load(path)
                    cps = cp_sync(path, folder)
                    store = store_scale(path, folder)
                    runs.append((app, py, cps, store))
        med = lambda f: statistics.median(f(r) for r in runs)
        startup, py, cps = med(lambda r: r[0][0]), med(lambda r: r[1]), med(lambda r: r[2])
        rss, hwm = med(lambda r: r[0][1]), med(lambda r: r[0][2])
        save = med(lambda r: r[3]["save_ms"])
        rows.append((f"{n:,}", f"{size:.1f}", f"{startup:.0f}", f"{py:.0f}", f"{py / startup:.1f}x" if n else "-",
                     f"{rss:.0f}", f"{rss / size:.2f}" if n else "-", f"{hwm:.0f}", f"{save:.0f}", f"{cps:.0f}",
                     f"{3 * cps + 100:.0f}", f"{med(lambda r: r[0][3]):.0f}",
                     f"{med(lambda r: r[0][4]) / 2**20:.1f}", f"{med(lambda r: r[3]['poll_us']):.1f}",
                     f"{med(lambda r: r[3]['load_ms']):.0f}"))
        print("  done", n, flush=True)
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for r in rows:
        print("| " + " | ".join(r) + " |")
    print(f"load after: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")


if __name__ == "__main__":
    main()
