#!/usr/bin/env python3
"""Hours of use in minutes: the real client (headless, its automation on stdin) against
devservice, with the gateway dropping and restoring the session at random, answers that
fail or stall, and a Wi-Fi list that changes at every refresh. The client's timers are
fired by the automation's `timer` command, so one minute holds hours of its periods.

Checks: every drop is followed by the offline panel (no dialog) and a press brings the
user back; a failed step shows its dialog and the next press succeeds; nothing stays
"loading"; no sanitizer report; resident memory, open files and threads flat after the
warm-up (the heap in use, which the client's automation reports; the resident size is
printed beside it); the client quits with 0. Prints the figures and exits non-zero on any failure.

  soak.py --minutes M --client BIN --devservice BIN --seed FILE --workdir DIR
"""
import argparse
import json
import os
import random
import select
import statistics
import subprocess
import sys
import time
import urllib.request

ONLINE = "btn-shangwang success"
READY = "btn-shangwang"


class Failure(Exception):
    pass


class Client:
    def __init__(self, argv, env, stderr_path):
        self.stderr = open(stderr_path, "w")
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.stderr)
        self.buffer = b""

    def command(self, line, timeout=60.0):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                raise Failure("no answer to %r (client %s)" %
                              (line, "ended" if self.proc.poll() is not None else "silent"))
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    continue
                self.buffer += chunk
        answer, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(answer)

    def field(self, selector, name):
        return self.command('query "%s"' % selector).get(name)

    def settle(self):
        for _ in range(3):
            self.command("wait 45000", timeout=90)


class Service:
    def __init__(self, ini):
        values = {}
        with open(ini) as f:
            for line in f:
                if "=" in line:
                    k, v = line.strip().split("=", 1)
                    values[k] = v
        self.base = "http://" + values["account"]

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        if method == "POST" and data is None:
            data = b""
        req = urllib.request.Request(self.base + path, data=data, method=method)
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read() or b"null")


def write_wlan(path, rng):
    networks = []
    for i in range(rng.randint(20, 60)):
        networks.append({"name": "Net-%d" % rng.randint(0, 90),
                         "mac": "aa:bb:cc:00:%02x:%02x" % (i // 256, i % 256),
                         "quality": rng.randint(0, 100), "secure": rng.random() < 0.2})
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump({"adapters": 1, "current": None, "networks": networks}, f)
    os.replace(tmp, path)


def sample(pid):
    with open("/proc/%d/status" % pid) as f:
        status = dict(line.split(":", 1) for line in f if ":" in line)
    rss_kb = int(status["VmRSS"].split()[0])
    return rss_kb, len(os.listdir("/proc/%d/fd" % pid)), len(os.listdir("/proc/%d/task" % pid))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--minutes", type=float, required=True)
    p.add_argument("--client", required=True)
    p.add_argument("--devservice", required=True)
    p.add_argument("--seed", required=True)
    p.add_argument("--workdir", required=True)
    p.add_argument("--random-seed", type=int, default=int(time.time()))
    a = p.parse_args()
    rng = random.Random(a.random_seed)
    work = a.workdir
    os.makedirs(work + "/home", exist_ok=True)
    os.makedirs(work + "/run", mode=0o700, exist_ok=True)
    ini = work + "/service.ini"
    wlan = work + "/wlan.json"
    write_wlan(wlan, rng)
    env = dict(os.environ)
    env.update({"HOME": work + "/home", "XDG_CONFIG_HOME": work + "/home/.config",
                "XDG_DATA_HOME": work + "/home/.local/share", "XDG_RUNTIME_DIR": work + "/run",
                "TAVOLOWIFI_SYSROOT": work + "/root", "TAVOLOWIFI_SERVICE_INI": ini,
                "TAVOLOWIFI_WLAN": "sim:" + wlan, "NO_AT_BRIDGE": "1",
                # A small quarantine: freed memory comes back, so growth is growth.
                "ASAN_OPTIONS": "detect_leaks=1:quarantine_size_mb=8:log_path=" + work + "/asan",
                "UBSAN_OPTIONS": "print_stacktrace=1:log_path=" + work + "/ubsan"})
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    service_log = open(work + "/devservice.log", "w")
    service_proc = subprocess.Popen([a.devservice, "--hostile", "--seed", a.seed,
                                     "--write-service-ini", ini],
                                    stdout=service_log, stderr=subprocess.STDOUT, env=env)
    for _ in range(200):
        if os.path.exists(ini) and "public_key" in open(ini).read():
            break
        time.sleep(0.05)
    service = Service(ini)
    client = Client([a.client, "--headless"], env, work + "/client.stderr")
    counts = {"refreshes": 0, "drops": 0, "returns": 0, "failures": 0, "stalls": 0,
              "reports": 0}
    samples = []
    problems = []
    start = time.monotonic()
    end = start + a.minutes * 60
    try:
        client.command('value ".login-form .phone-number" 13800138000')
        client.command('value ".login-form .user-password" demo123')
        client.command('press ".login-form .long-button"')
        client.settle()
        if "index" not in (client.field("html", "class") or ""):
            raise Failure("sign-in failed")
        service.call("POST", "/_control/probe?mode=gateway")

        def go_online(expect_online=True):
            client.command('press ".btn-shangwang"')
            client.settle()
            state = client.field(".btn-shangwang", "class")
            if expect_online and state != ONLINE:
                raise Failure("a press did not bring the user back online: %r" % state)
            return state

        go_online()
        next_sample = time.monotonic()
        while time.monotonic() < end:
            write_wlan(wlan, rng)
            client.command("timer 0")
            counts["refreshes"] += 1
            roll = rng.random()
            if roll < 0.15:
                # The gateway forgets us: the next periodic probe shows the ready panel,
                # with no dialog; one press brings the user back.
                service.call("POST", "/_control/network/drop")
                client.command("timer 1")
                client.settle()
                state = client.field(".btn-shangwang", "class")
                if state != READY:
                    raise Failure("after a drop the panel is %r, not ready" % state)
                counts["drops"] += 1
                go_online()
                counts["returns"] += 1
            elif roll < 0.22:
                # The service fails the start: its dialog, and the next press succeeds.
                case = "stall_30s" if rng.random() < 0.1 else "http_500"
                service.call("POST", "/_control/network/drop")
                service.call("POST", "/_control/hostile",
                             {"path": "/api/client/startnetwork", "case": case})
                client.command("timer 1")
                client.settle()
                state = go_online(expect_online=False)
                if state != READY:
                    raise Failure("a failed start left the panel %r" % state)
                counts["stalls" if case == "stall_30s" else "failures"] += 1
                service.call("DELETE", "/_control/hostile")
                client.command('press ".cancel-auto-modal .ok-btn"')
                go_online()
                counts["returns"] += 1
            elif roll < 0.30:
                client.command("timer 2")  # the hourly online report
                counts["reports"] += 1
            client.command("wait 45000", timeout=90)
            state = client.field(".btn-shangwang", "class")
            if state not in (ONLINE, READY):
                raise Failure("the panel is stuck in %r" % state)
            if time.monotonic() >= next_sample:
                heap = client.command("heap")["heap_bytes"] // 1024
                samples.append((time.monotonic() - start,) + sample(client.proc.pid) + (heap,))
                next_sample = time.monotonic() + 2
        heap = client.command("heap")["heap_bytes"] // 1024
        samples.append((time.monotonic() - start,) + sample(client.proc.pid) + (heap,))
        client.command("quit")
        code = client.proc.wait(timeout=60)
        if code != 0:
            problems.append("the client quit with %d" % code)
    except Failure as failure:
        problems.append(str(failure))
    finally:
        if client.proc.poll() is None:
            client.proc.kill()
            client.proc.wait()
        service_proc.terminate()
        service_proc.wait()

    for name in os.listdir(work):
        if name.startswith(("asan", "ubsan")):
            problems.append("sanitizer report: " + os.path.join(work, name))
    # Flat after the warm-up (the first quarter): the last quarter against the second. The
    # heap in use is the measure (a sanitizer's quarantine and free lists make the resident
    # size grow without any leak); the resident size is printed beside it.
    if len(samples) >= 8:
        quarter = len(samples) // 4
        early = samples[quarter:2 * quarter]
        late = samples[-quarter:]
        def median(index, part):
            return statistics.median(s[index] for s in part)
        heap_growth = median(4, late) - median(4, early)
        fds = [s[2] for s in samples[quarter:]]
        threads = [s[3] for s in samples[quarter:]]
        print("soak: %.1f min, seed %d, %s" % ((time.monotonic() - start) / 60, a.random_seed,
                                              ", ".join("%s %d" % kv for kv in counts.items())))
        print("soak: heap in use %d -> %d KiB after warm-up (growth %+d KiB); resident %d -> %d "
              "KiB; files %d-%d; threads %d-%d" %
              (median(4, early), median(4, late), heap_growth, median(1, early), median(1, late),
               min(fds), max(fds), min(threads), max(threads)))
        if heap_growth >= 1024:
            problems.append("the heap grew %d KiB after the warm-up" % heap_growth)
        if max(fds) - min(fds) > 2:
            problems.append("open files went from %d to %d" % (min(fds), max(fds)))
        if max(threads) - min(threads) > 1:
            problems.append("threads went from %d to %d" % (min(threads), max(threads)))
    elif not problems:
        problems.append("too short to judge: %d samples" % len(samples))
    if counts["drops"] == 0 and not problems:
        problems.append("no drop happened")
    for problem in problems:
        print("soak: FAILED: " + problem, file=sys.stderr)
    if problems:
        print("soak: logs in " + work, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
