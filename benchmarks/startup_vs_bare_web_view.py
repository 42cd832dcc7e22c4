#!/usr/bin/env python3
"""The client's start-up beside the least GTK 4 + WebKitGTK 6.0 program that shows the same page.

Both run under one virtual X server, in one temporary home, on the second start (the web package already installed
by a first start that is not timed). Each round starts the two one after the other, in alternating order, and times
each from exec to its page-loaded line ("页面加载完成"); the ratio of the medians is printed at the end, with the
client's own milestones: its web view made (the fixed wait before the page load begins there), the page load asked
for, and the page loaded.

    benchmarks/startup_vs_bare_web_view.py [build folder]     (ROUNDS=5 by default; CLIENT=<executable> races
                                                               another build of the client, for a before and after)
"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LOADED = "页面加载完成"
# The client's lines that split its start: up to its web view, the fixed wait, the page load.
MILESTONES = [("web view made", "✅ WebView 已创建"), ("page load asked", "📂 加载本地文件"), ("page loaded", LOADED)]
TIME_LIMIT = 60.0


def under_virtual_display():
    if os.environ.get("KZ_STARTUP_RACE_INNER"):
        return
    if shutil.which("xvfb-run") is None:
        sys.exit("xvfb-run is missing (package xvfb)")
    env = dict(os.environ, KZ_STARTUP_RACE_INNER="1")
    os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", sys.executable] + sys.argv, env)


def build(build_dir):
    subprocess.run(["cmake", "--build", build_dir, "--target", "kzcloud-desktop"], check=True,
                   stdout=subprocess.DEVNULL)
    bare = os.path.join(build_dir, "bare_web_view")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk4", "webkitgtk-6.0"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", bare, os.path.join(HERE, "tools", "bare_web_view.c")] + flags, check=True)
    return os.path.join(build_dir, "kzcloud-desktop"), bare


def home_environment(home):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    env.pop("KZ_HEADLESS", None)
    return env


def run_until_loaded(argv, env, milestones=None):
    """Seconds from exec to the page-loaded line, and the output up to it. Milestones, when given, receive the
    seconds from exec to the first line that holds each one's text."""
    started = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    output = []
    try:
        for raw in process.stdout:
            line = raw.decode("utf-8", "replace")
            output.append(line)
            for name, text in MILESTONES if milestones is not None else []:
                if text in line and name not in milestones:
                    milestones[name] = time.monotonic() - started
            if LOADED in line:
                return time.monotonic() - started, "".join(output)
            if time.monotonic() - started > TIME_LIMIT:
                break
        raise RuntimeError("no page-loaded line from %s:\n%s" % (argv[0], "".join(output)))
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def remove_home(home):
    """The web engine's helper processes outlive their program for a moment and may still write caches into the
    home: removal is tried again until they are gone."""
    for _ in range(50):
        try:
            shutil.rmtree(home)
            return
        except FileNotFoundError:
            return
        except OSError:
            time.sleep(0.1)
    shutil.rmtree(home, ignore_errors=True)


def main():
    under_virtual_display()
    build_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
    rounds = int(os.environ.get("ROUNDS", "5"))
    client, bare = build(build_dir)
    client = os.environ.get("CLIENT", client)
    home = tempfile.mkdtemp(prefix="kz-startup-race-")
    try:
        env = home_environment(home)
        # The first start installs the built-in package; it is not timed.
        _, output = run_until_loaded([client], env)
        page = re.findall(r"📂 加载本地文件: (\S+)", output)
        if not page:
            sys.exit("the client named no page:\n" + output)
        timings = {"client": [], "bare": []}
        client_milestones = {name: [] for name, _ in MILESTONES}
        commands = {"client": [client], "bare": [bare, page[-1]]}
        for round_number in range(rounds):
            order = ["bare", "client"] if round_number % 2 == 0 else ["client", "bare"]
            for name in order:
                reached = {} if name == "client" else None
                seconds, _ = run_until_loaded(commands[name], env, reached)
                timings[name].append(seconds)
                for milestone, at in (reached or {}).items():
                    client_milestones[milestone].append(at)
            print("round %d: client %.3f s, bare web view %.3f s" %
                  (round_number + 1, timings["client"][-1], timings["bare"][-1]), flush=True)
    finally:
        remove_home(home)
    client_median = statistics.median(timings["client"])
    bare_median = statistics.median(timings["bare"])
    print("client:         median %.3f s" % client_median)
    print("bare web view:  median %.3f s" % bare_median)
    print("ratio:          %.2f x the bare web view" % (client_median / bare_median))
    print("client milestones (medians): " + ", ".join(
        "%s %.3f s" % (name, statistics.median(client_milestones[name]))
        for name, _ in MILESTONES if client_milestones[name]))


if __name__ == "__main__":
    main()
