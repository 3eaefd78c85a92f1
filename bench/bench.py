#!/usr/bin/python3
"""The benchmark: payload size and packing speed, and the launcher's phases under Wine
against the floor of the same machine. Run through bench/run.sh, which sets the machine
up first; see bench/README.md for what each figure means.

Steps: assemble the tree (cached in build/bench/tree); pack it with the packer's defaults
and sweep the window and the level; build the Windows programs and the launcher from the
kit; run the Windows driver under Wine; print one table, write results.json, chart.png and
table.txt in build/bench/ and copy them to bench/results/; refresh the table in the README.
"""
import argparse
import csv
import ctypes
import datetime
import hashlib
import json
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import time
import zlib

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
OUT = os.path.join(REPO, "build", "bench")
PACKER = os.path.join(REPO, "build", "host", "packer", "vornix-onefile")
KIT = os.path.join(REPO, "build", "windows", "kit")
DESKTOP_HOLDER = os.path.join(REPO, "build", "windows", "tests", "support", "desktop_holder.exe")
# The benchmark-only kit whose launcher closes every extracted file CLOSE_DELAY_MS late
# (the simulated anti-virus filter); built on demand, never installed.
SLOW_CLOSE_KIT = os.path.join(REPO, "build", "windows", "bench-slow-close-kit")
ZSTD_WINDOWS = os.path.join(os.environ.get("VORNIX_DEPS_DIR", os.path.join(REPO, ".deps")), "zstd-1.5.4-mingw")
TOOLCHAIN = os.path.join(REPO, "cmake", "mingw-w64-x86_64.cmake")
WINE_RUN = os.path.join(REPO, "cmake", "wine-run.sh")
WINE_SERVER = os.path.join(REPO, "cmake", "wine-server.sh")
CORPUS_SCRIPT = os.environ.get("VORNIX_BENCH_CORPUS_SCRIPT",
                               os.path.join(os.path.dirname(REPO), "shared", "bench", "make-corpus.py"))
TREE = os.path.join(OUT, "tree")
LAUNCHER_TREE = os.path.join(OUT, "launcher-tree")
LAUNCHER_DIR = os.path.join(OUT, "launchers")
WINDOWS_BUILD = os.path.join(OUT, "windows")
PREFIX = os.path.join(OUT, "wineprefix")
RESULTS = os.path.join(BENCH, "results")
README = os.path.join(BENCH, "README.md")

# The launcher, built by the packer's build command with the project's launcher kit.
LAUNCHER = "launcher"
LAUNCHER_WHAT = "as the launcher kit builds it"
# The same payload after the image, as payloads over 1 GiB are placed (the test-only
# threshold lowered to 0), read from the launcher's own file.
APPENDED = "launcher appended"
APPENDED_SLOWDOWN = 1.05
# A launcher whose payload is the recording library alone (bench/windows, small_app.dll):
# its extraction, from the parent's creation to its child's, is the parent's own start,
# which the bare start measures for a plain program.
PARENT_START = "parent start"
PARENT_START_WHAT = "a launcher of one small library: parent's creation to its one file written"
# The same payload built with --cache, in a folder that the driver removes before each first start.
CACHED = "launcher --cache"
# Built from the slow-close kit: every close of an extracted file 2 ms longer, as an
# anti-virus filter that scans files in their close makes it; the floor runs once more per
# round with the same delay on each of its closes.
SLOW_CLOSE = "launcher, 2 ms close"
CLOSE_DELAY_MS = 2
CACHE_TEMPLATE = "{TEMP}\\vornix_bench_cache\\{PRODUCT}"
# A launcher of the recording library alone and a chain of folders, each named "d", as deep as
# a payload's names allow (1,023 units: 505 levels take 1,010, the file name the rest), with
# small files spread along it, the last at its bottom: its clean-up is the figure. The floor
# unpacks the same payload and deletes it by its plain walk.
CHAIN_LEVELS = 505
CHAIN_FILES = 20
CHAIN = f"{CHAIN_LEVELS}-level chain"
CHAIN_TREE = os.path.join(OUT, "chain-tree")
CHAIN_PAYLOAD = os.path.join(OUT, "payloads", "chain.wuz")
CHAIN_LAUNCHER = os.path.join(LAUNCHER_DIR, "bench_launcher_chain.exe")
# Baselines of the child's start. bare+shell32 imports shell32 at start-up, as launchers did
# before the kit delay-loaded it: the difference is what delay-loading saves at every start.
BARES = [
    ("bare", "bare_start.exe", "loads app.dll, calls run_code"),
    ("bare+shell32", "bare_shell32.exe", "the same, shell32 imported (not delay-loaded)"),
]
# The tree that the corpus script yields on this project's machine image (Debian 12 with
# the project's packages); the table says whether this run's tree is that one.
REFERENCE_TREE = {"files": 963, "bytes": 54190463,
                  "sha256": "e59533d84393e68f4bce1213229781c36e0a2af164c411d5fe2c2a4b933b346b"}
SWEEP_WINDOW_LOGS = [22, 23, 24, 25, 27]
SWEEP_LEVELS = [3, 9, 15, 18, 19, 22]
MIB = 1024 * 1024

# Targets of the benchmark issue.
EXTRACTION_FLOOR_FACTOR = 1.2
# Decoding overlapped with writing: to run_code within this share of the floor's decode +
# write, and with the simulated 2 ms close within the floor's decode + write without it.
RUN_CODE_FLOOR_FACTOR = 0.85
SLOW_CLOSE_FLOOR_FACTOR = 1.0
CHILD_START_MARGIN_MS = 20.0
PAYLOAD_SHARE_LIMIT = 0.17
WINDOW_RATIO_TOLERANCE = 0.005
PRIVATE_BYTES_LIMIT = 24 * MIB
PACKING_MB_PER_S = 3.0
CACHED_SECOND_BARE_FACTOR = 2.0
CACHED_FIRST_SLOWDOWN = 1.05
CHAIN_CLEANUP_LIMIT_MS = 1000.0
# The launcher's clean-up against the floor's plain FindFirstFileW/DeleteFileW walk of the
# same tree, and its whole run against the floor's decode + write + plain walk.
CLEANUP_WALK_FACTOR = 1.2
WHOLE_RUN_FLOOR_FACTOR = 1.3
# The common alternative: every file compressed on its own with zlib at level 9, one after
# another. The packer's defaults must pack at least as fast on two cores, into at most this
# share of its bytes.
REFERENCE_ZLIB_LEVEL = 9
REFERENCE_SIZE_LIMIT = 0.55


def log(text):
    print(f"[bench {time.strftime('%H:%M:%S')}] {text}", flush=True)


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# ---------------------------------------------------------------------------------------
# The tree

def tree_files(root, order_file):
    with open(order_file) as fh:
        return [line.rstrip("\n") for line in fh if line.strip()]


def tree_digest(root, names):
    """SHA-256 over the names in order and the bytes of every file."""
    digest = hashlib.sha256()
    total = 0
    for name in names:
        digest.update(name.encode() + b"\n")
        with open(os.path.join(root, *name.split("\\")), "rb") as fh:
            data = fh.read()
        digest.update(data)
        total += len(data)
    return digest.hexdigest(), total


def ensure_tree():
    stamp = TREE + ".json"
    if os.path.isfile(stamp) and os.path.isdir(TREE):
        with open(stamp) as fh:
            info = json.load(fh)
        names = tree_files(TREE, TREE + ".order")
        sizes = sum(os.path.getsize(os.path.join(TREE, *n.split("\\"))) for n in names)
        if len(names) == info["files"] and sizes == info["bytes"]:
            log(f"tree: reusing {TREE} ({info['files']} files, {info['bytes']:,} bytes)")
            return info
    if not os.path.isfile(CORPUS_SCRIPT):
        sys.exit(f"bench: the corpus script {CORPUS_SCRIPT} is missing (set VORNIX_BENCH_CORPUS_SCRIPT)")
    shutil.rmtree(TREE, ignore_errors=True)
    log("tree: assembling with the corpus script")
    line = run([sys.executable, os.path.join(BENCH, "tree", "make_tree.py"), CORPUS_SCRIPT, TREE],
               capture_output=True, text=True).stdout.strip()
    names = tree_files(TREE, TREE + ".order")
    digest, total = tree_digest(TREE, names)
    pe = sum(1 for n in names if n.lower().endswith(".dll"))
    depth = max(n.count("\\") for n in names)
    lengths = [len(n.split("\\")[-1]) for n in names]
    info = {"files": len(names), "bytes": total, "sha256": digest, "pe_images": pe,
            "app_bytes": os.path.getsize(os.path.join(TREE, "app.dll")), "max_depth": depth,
            "longest_path": max(len(n) for n in names), "shortest_file_name": min(lengths),
            "corpus_line": line}
    with open(stamp, "w") as fh:
        json.dump(info, fh, indent=1)
    log(f"tree: {line}")
    return info


def make_launcher_tree():
    """The tree with the recording library as its app.dll; every other file hard-linked."""
    shutil.rmtree(LAUNCHER_TREE, ignore_errors=True)
    for name in tree_files(TREE, TREE + ".order"):
        parts = name.split("\\")
        target = os.path.join(LAUNCHER_TREE, *parts)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if name == "app.dll":
            shutil.copyfile(os.path.join(WINDOWS_BUILD, "app.dll"), target)
        else:
            os.link(os.path.join(TREE, *parts), target)


# ---------------------------------------------------------------------------------------
# Packing

def packer_defaults():
    """The default level (which may come with a shallower search than the level alone) and
    window, as pack --help states them."""
    text = run([PACKER, "pack", "--help"], capture_output=True, text=True).stdout
    level = re.search(r"--level N.*?\(default:? (?:level )?(\d+)", text, re.S)
    window = re.search(r"--window-log N.*?\(default (\d+)\)", text, re.S)
    search = re.search(r"search cut to 2\^(\d+)", text)
    return int(level.group(1)), int(window.group(1)), int(search.group(1)) if search else None


def frame_header(payload):
    """Window size and declared content size from the first frame's header."""
    with open(payload, "rb") as fh:
        head = fh.read(32)
    if head[:3] != b"WUZ" or head[3:7] != b"\x28\xb5\x2f\xfd":
        raise ValueError(f"{payload}: not a payload of one zstd frame")
    descriptor = head[7]
    single_segment = (descriptor >> 5) & 1
    content_flag = descriptor >> 6
    dictionary_bytes = [0, 1, 2, 4][descriptor & 3]
    at = 8
    window = None
    if not single_segment:
        exponent, mantissa = head[at] >> 3, head[at] & 7
        base = 1 << (10 + exponent)
        window = base + base // 8 * mantissa
        at += 1
    at += dictionary_bytes
    content_bytes = [1 if single_segment else 0, 2, 4, 8][content_flag]
    content = None
    if content_bytes:
        content = int.from_bytes(head[at:at + content_bytes], "little") + (256 if content_bytes == 2 else 0)
    if single_segment:
        window = content
    return {"window": window, "content_size": content, "checksum": bool(descriptor & 4)}


def decoder_memory(payload):
    """What the zstd library (host build, same version) says a streaming decoder of this
    frame allocates: its context and buffers sized from the window and content size."""
    try:
        library = ctypes.CDLL("libzstd.so.1")
        estimate = library.ZSTD_estimateDStreamSize_fromFrame
        estimate.restype = ctypes.c_size_t
        estimate.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
        with open(payload, "rb") as fh:
            head = fh.read(64)[3:]
        value = estimate(head, len(head))
        return None if value > (1 << 62) else value
    except (OSError, AttributeError):
        return None


def pack(app, folder, output, level=None, window_log=None):
    command = [PACKER, "pack", app, folder, "-o", output]
    if level is not None:
        command += ["--level", str(level)]
    if window_log is not None:
        command += ["--window-log", str(window_log)]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    header = frame_header(output)
    return {"level": level, "window_log": window_log, "seconds": round(seconds, 3), "cpu_seconds": round(cpu, 3),
            "payload_bytes": os.path.getsize(output), "content_bytes": header["content_size"],
            "window": header["window"], "checksum": header["checksum"],
            "decoder_bytes": decoder_memory(output)}


def zlib_reference(tree_info):
    """Each file of the tree read and compressed with zlib at level 9, one after another in
    this process: the figures of the common one-file packer that compresses file by file."""
    names = tree_files(TREE, TREE + ".order")
    cpu = time.process_time()
    start = time.perf_counter()
    compressed = 0
    for name in names:
        with open(os.path.join(TREE, *name.split("\\")), "rb") as fh:
            compressed += len(zlib.compress(fh.read(), REFERENCE_ZLIB_LEVEL))
    seconds = time.perf_counter() - start
    return {"label": f"zlib level {REFERENCE_ZLIB_LEVEL}, file by file", "seconds": round(seconds, 3),
            "cpu_seconds": round(time.process_time() - cpu, 3), "bytes": compressed,
            "share": compressed / tree_info["bytes"], "mb_per_s": tree_info["bytes"] / 1e6 / seconds}


def job_size_mib(content_bytes, window_log):
    """The packer's job size: half the content, rounded up to a MiB, at most four windows."""
    return min(-(-content_bytes // (2 * MIB)), (4 << window_log) // MIB)


def job_experiment(payload, default, level, window_log, search_log):
    """Does packing use both cores? The packer cuts jobs of half the content, so its default
    run above is the two-job figure; the reference is zstd's own command on the same
    container with two workers and the jobs zstd chooses by itself (four windows each, so
    one job for this tree), as the packer did before."""
    container = os.path.join(OUT, "payloads", "container.bin")
    with open(payload, "rb") as source, open(container, "wb") as sink:
        source.seek(3)
        run(["zstd", "-d", "-q", "-c"], stdin=source, stdout=sink)
    output = os.path.join(OUT, "payloads", "jobs.zst")
    parameters = f"wlog={window_log}" + (f",slog={search_log}" if search_log else "")
    command = ["zstd", "-q", "-f", f"-{level}", f"--zstd={parameters}", "-T2", container, "-o", output]
    if level > 19:
        command.insert(1, "--ultra")
    log(f"jobs: zstd -{level} --zstd={parameters} -T2, zstd's own job size")
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    run(command)
    seconds = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    zstd_jobs = {"label": "zstd's jobs", "seconds": round(seconds, 3),
                 "cpu_seconds": round((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), 3),
                 "frame_bytes": os.path.getsize(output)}
    os.remove(output)
    os.remove(container)
    packer = {"label": "the packer", "job_mib": job_size_mib(default["content_bytes"], window_log),
              "seconds": default["seconds"], "cpu_seconds": default["cpu_seconds"],
              # the payload is the frame behind a 3-byte magic
              "frame_bytes": default["payload_bytes"] - 3}
    return {"packer": packer, "zstd_jobs": zstd_jobs}


def packing(tree_info, sweep):
    level, window_log, search_log = packer_defaults()
    os.makedirs(os.path.join(OUT, "payloads"), exist_ok=True)
    # The packer takes only a library that exports run_code as APP: the recording library,
    # which carries the tree's own app.dll as data, stands in for it (72 KB more content).
    app = os.path.join(LAUNCHER_TREE, "app.dll")
    default_payload = os.path.join(OUT, "payloads", "tree-default.wuz")
    log(f"pack: the tree with the packer's defaults (level {level}, window 2^{window_log})")
    default = pack(app, LAUNCHER_TREE, default_payload)
    default.update(level=level, window_log=window_log, search_log=search_log, label="default")
    default["share"] = default["payload_bytes"] / tree_info["bytes"]
    default["mb_per_s"] = tree_info["bytes"] / 1e6 / default["seconds"]
    log(f"pack: {default['payload_bytes']:,} bytes ({100 * default['share']:.2f} %) in {default['seconds']:.1f} s")
    log(f"build: --payload of that payload, {BUILD_ROUNDS} rounds")
    default["build_ms"] = time_build(default_payload)
    log(f"reference: each file with zlib level {REFERENCE_ZLIB_LEVEL}, one after another")
    reference = zlib_reference(tree_info)
    log(f"reference: {reference['bytes']:,} bytes in {reference['seconds']:.1f} s")
    default["vs_reference_bytes"] = default["payload_bytes"] / reference["bytes"]
    default["vs_reference_seconds"] = default["seconds"] / reference["seconds"]
    result = {"default": default, "reference": reference, "windows": [], "levels": [], "jobs": None}
    if not sweep:
        return result

    # A point of level None packs with the default compression at that window; a named level
    # brings all of zstd's parameters for it, so it differs from the default even at its level.
    def sweep_point(point_level, point_window):
        if point_level is None and point_window == window_log:
            point = dict(default)
        else:
            log(f"sweep: {'the default level' if point_level is None else f'level {point_level}'}, "
                f"window 2^{point_window}")
            path = os.path.join(OUT, "payloads", "sweep.wuz")
            point = pack(app, LAUNCHER_TREE, path, point_level, point_window)
            os.remove(path)
        point.update(level=level if point_level is None else point_level, window_log=point_window,
                     label="default" if point_level is None else f"level {point_level}")
        return point

    result["windows"] = [sweep_point(None, w) for w in SWEEP_WINDOW_LOGS]
    result["levels"] = [sweep_point(l, window_log) for l in SWEEP_LEVELS]
    result["jobs"] = job_experiment(default_payload, default, level, window_log, search_log)
    largest = next(p for p in result["windows"] if p["window_log"] == max(SWEEP_WINDOW_LOGS))
    for point in result["windows"] + result["levels"]:
        point["share"] = point["payload_bytes"] / tree_info["bytes"]
        point["vs_largest_window"] = point["payload_bytes"] / largest["payload_bytes"] - 1
        point["mb_per_s"] = tree_info["bytes"] / 1e6 / point["seconds"]
        point["vs_reference_bytes"] = point["payload_bytes"] / reference["bytes"]
    default["vs_largest_window"] = default["payload_bytes"] / largest["payload_bytes"] - 1
    return result


def peak_rss_pack(app, inputs, threads):
    """Packs with the defaults and --threads N; the peak resident memory of that process."""
    output = os.path.join(OUT, "payloads", "memory.wuz")
    command = [PACKER, "pack", app, *inputs, "-o", output, "--threads", str(threads)]
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"bench: {' '.join(command)} failed ({status})")
    content = os.path.getsize(output)
    os.remove(output)
    return {"threads": threads, "peak_rss_mib": round(usage.ru_maxrss / 1024, 1), "seconds": round(seconds, 1),
            "payload_bytes": content}


def packing_memory():
    """Peak RSS of packing does not grow with the input: the tree, and a 4 GiB sparse file
    (holes read as zeros), each with one and two threads, at the packer's defaults."""
    app = os.path.join(LAUNCHER_TREE, "app.dll")
    sparse = os.path.join(OUT, "payloads", "sparse-4gib.bin")
    with open(sparse, "wb") as fh:
        fh.truncate(4 << 30)
    rows = []
    try:
        for label, inputs, content in (("tree", [LAUNCHER_TREE], None), ("4 GiB sparse file", [sparse], 4 << 30)):
            for threads in (1, 2):
                log(f"memory: pack {label} with --threads {threads}")
                row = peak_rss_pack(app, inputs, threads)
                row["input"] = label
                rows.append(row)
    finally:
        os.remove(sparse)
    return rows


# ---------------------------------------------------------------------------------------
# Windows programs and the runs under Wine

def build_windows():
    command = ["cmake", "-S", os.path.join(BENCH, "windows"), "-B", WINDOWS_BUILD, "-G", "Ninja",
               f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}", f"-DBENCH_ZSTD_DIR={ZSTD_WINDOWS}",
               f"-DBENCH_APPLICATION_IMAGE={os.path.join(TREE, 'app.dll')}"]
    run(command, stdout=subprocess.DEVNULL)
    run(["cmake", "--build", WINDOWS_BUILD], stdout=subprocess.DEVNULL)


def launcher_path(cached=False, appended=False, small=False, slow_close=False):
    if small:
        return os.path.join(LAUNCHER_DIR, "bench_launcher_small.exe")
    if slow_close:
        return os.path.join(LAUNCHER_DIR, "bench_launcher_slow_close.exe")
    if appended:
        return os.path.join(LAUNCHER_DIR, "bench_launcher_appended.exe")
    return os.path.join(LAUNCHER_DIR, "bench_launcher_cached.exe" if cached else "bench_launcher.exe")


def small_payload_path():
    return os.path.join(OUT, "payloads", "small.wuz")


def build_launcher(payload):
    os.makedirs(LAUNCHER_DIR, exist_ok=True)
    for cached, appended, options in ((False, False, []), (True, False, ["--cache", "--cache-dir", CACHE_TEMPLATE]),
                                      (False, True, ["--payload-placement-threshold", "0"])):
        run([PACKER, "build", "--payload", payload, "--kit", KIT, "--product", "Vornix Onefile Benchmark",
             "-o", launcher_path(cached, appended)] + options, stdout=subprocess.DEVNULL)
    small_payload = small_payload_path()
    run([PACKER, "pack", os.path.join(WINDOWS_BUILD, "small_app.dll"), "-o", small_payload],
        stdout=subprocess.DEVNULL)
    run([PACKER, "build", "--payload", small_payload, "--kit", KIT, "--product", "Vornix Onefile Benchmark",
         "-o", launcher_path(small=True)], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", os.path.join(REPO, "build", "windows"), "--target", "bench_slow_close_kit"],
        stdout=subprocess.DEVNULL)
    run([PACKER, "build", "--payload", payload, "--kit", SLOW_CLOSE_KIT, "--product", "Vornix Onefile Benchmark",
         "-o", launcher_path(slow_close=True)], stdout=subprocess.DEVNULL)


def build_chain_launcher():
    """The chain's tree (rebuilt every run, names and bytes fixed), its payload and launcher."""
    shutil.rmtree(CHAIN_TREE, ignore_errors=True)
    for index in range(CHAIN_FILES):
        folder = os.path.join(CHAIN_TREE, *["d"] * ((index + 1) * CHAIN_LEVELS // CHAIN_FILES))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{index:02d}"), "w") as fh:
            fh.write(f"file {index} of the chain\n")
    run([PACKER, "pack", os.path.join(WINDOWS_BUILD, "small_app.dll"), CHAIN_TREE, "-o", CHAIN_PAYLOAD],
        stdout=subprocess.DEVNULL)
    run([PACKER, "build", "--payload", CHAIN_PAYLOAD, "--kit", KIT, "--product", "Vornix Onefile Benchmark",
         "-o", CHAIN_LAUNCHER], stdout=subprocess.DEVNULL)


BUILD_ROUNDS = 5


def time_build(payload):
    """`build --payload` alone, apart from packing: the kit's image, the payload and the
    resources written into a new executable. Several rounds; the first also reads the files
    into the page cache."""
    output = os.path.join(LAUNCHER_DIR, "build_timing.exe")
    os.makedirs(LAUNCHER_DIR, exist_ok=True)
    seconds = []
    for _ in range(BUILD_ROUNDS):
        start = time.perf_counter()
        run([PACKER, "build", "--payload", payload, "--kit", KIT, "-o", output], stdout=subprocess.DEVNULL)
        seconds.append(time.perf_counter() - start)
    result = summary([round(s * 1000, 1) for s in seconds])
    result["payload_bytes"] = os.path.getsize(payload)
    result["executable_bytes"] = os.path.getsize(output)
    os.remove(output)
    return result


# The entries at the payload's end whose latest write ends an extraction: the parent's two
# writers finish them in no fixed order, each at most a queue of 16 chunks ahead.
LAST_ENTRIES = 32


def last_entries(payload):
    """The payload's last entries in payload order, as the packer's list prints them."""
    listing = run([PACKER, "list", payload], capture_output=True, text=True).stdout.splitlines()
    entries = [line.strip().split("  ", 1)[1].strip() for line in listing
               if line.strip() and not line.startswith("mode:") and "  " in line.strip()]
    return "|".join(entries[-LAST_ENTRIES:])


def run_driver(payload, repeat, memory_repeat):
    raw = os.path.join(OUT, "runs.jsonl")
    driver_log = os.path.join(OUT, "driver.log")
    command = [WINE_RUN, PREFIX, os.path.join(WINDOWS_BUILD, "run_driver.exe"),
               "--out", windows_path(raw), "--repeat", str(repeat), "--memory-repeat", str(memory_repeat),
               "--floor", windows_path(os.path.join(WINDOWS_BUILD, "floor.exe")),
               "--payload", windows_path(payload), "--app", windows_path(os.path.join(WINDOWS_BUILD, "app.dll"))]
    command += ["--launcher", f"{LAUNCHER}={windows_path(launcher_path())}"]
    command += ["--launcher", f"{APPENDED}={windows_path(launcher_path(appended=True))}"]
    command += ["--launcher", f"{PARENT_START}={windows_path(launcher_path(small=True))}"]
    command += ["--cached", f"{CACHED}={windows_path(launcher_path(cached=True))}"]
    command += ["--slow-close", f"{SLOW_CLOSE}={windows_path(launcher_path(slow_close=True))}",
                "--close-delay", str(CLOSE_DELAY_MS)]
    command += ["--chain", f"{CHAIN}={windows_path(CHAIN_LAUNCHER)}", "--chain-payload", windows_path(CHAIN_PAYLOAD)]
    # Where each launcher's extraction ends: the latest write of its payload's last entries.
    last = last_entries(payload)
    for name in (LAUNCHER, APPENDED, SLOW_CLOSE):
        command += ["--last-entries", f"{name}={last}"]
    command += ["--last-entries", f"{PARENT_START}={last_entries(small_payload_path())}"]
    command += ["--last-entries", f"{CHAIN}={last_entries(CHAIN_PAYLOAD)}"]
    for name, exe, _ in BARES:
        command += ["--bare", f"{name}={windows_path(os.path.join(WINDOWS_BUILD, exe))}"]
    log("wine: starting the server and booting the prefix")
    # The tests' desktop holder keeps Wine's explorer.exe running: otherwise it ends between
    # runs, and every parent that opens its session-end window starts it again, inside the
    # driver's job, where it is taken for the launcher's child.
    run([WINE_SERVER, "start", PREFIX, DESKTOP_HOLDER], stdin=subprocess.DEVNULL)
    try:
        log(f"wine: {repeat} timed rounds and {memory_repeat} memory rounds (plus one warm-up round)")
        with open(driver_log, "w") as log_file:
            status = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=log_file, stderr=subprocess.STDOUT,
                                    timeout=3600).returncode
    finally:
        run([WINE_SERVER, "stop", PREFIX], stdin=subprocess.DEVNULL)
    with open(raw) as fh:
        rows = [json.loads(line) for line in fh if line.strip()]
    if status != 0:
        log(f"wine: the driver reported a failed run (exit {status}); see {driver_log} and {raw}")
    return rows, status


def section_offsets(executable):
    """File offset of each section of a PE image, by name."""
    with open(executable, "rb") as fh:
        data = fh.read(4096)
    header = int.from_bytes(data[0x3C:0x40], "little")
    count = int.from_bytes(data[header + 6:header + 8], "little")
    optional_size = int.from_bytes(data[header + 20:header + 22], "little")
    table = header + 24 + optional_size
    offsets = {}
    for i in range(count):
        entry = data[table + 40 * i:table + 40 * (i + 1)]
        offsets[entry[:8].rstrip(b"\0").decode()] = int.from_bytes(entry[20:24], "little")
    return offsets


def launcher_image():
    """The launcher's file size, and whether the section that holds the payload starts at a
    page boundary in the file (Wine maps such a section; otherwise it reads it into private
    memory of every process). The kit's image has page-aligned sections and `build` keeps
    that alignment for the ones it adds; this checks it."""
    path = launcher_path()
    payload = section_offsets(path).get(".payload")
    return {"bytes": os.path.getsize(path), "payload_section_offset": payload,
            "payload_section_page_aligned": payload is not None and payload % 4096 == 0}


def usable_cores():
    """The cores this run may use: all of the machine's, or those that taskset leaves it."""
    try:
        usable = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count()
    return usable if usable == os.cpu_count() else f"{usable} of {os.cpu_count()}"


def wine_version():
    try:
        return run(["/usr/lib/wine/wine64", "--version"], capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


# ---------------------------------------------------------------------------------------
# Figures

def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values), "n": len(values),
            "samples": values}


def median(stat):
    return stat["median"] if stat else None


def launcher_figures(timed, rows, name, kind="launcher"):
    """Times and memory of one launcher's runs."""
    runs = [r for r in timed if r["kind"] == kind and r["name"] == name]
    memory = [r for r in rows if r["kind"] == "launcher_memory" and r["name"] == name]
    return {
        "exit_codes": sorted({r["exit_code"] for r in runs + memory}),
        **{key: summary([r.get(key) for r in runs])
           for key in ("extraction_ms", "child_start_ms", "child_created_ms", "cleanup_ms", "whole_ms",
                       "to_run_code_ms")},
        "parent_peak_working_set": summary([r["parent_memory"]["peak_working_set"] for r in memory]),
        "parent_peak_private": summary([r["parent_memory"]["peak_pagefile_usage"] for r in memory]),
        "parent_samples": summary([r["parent_memory"]["samples"] for r in memory]),
        "child_peak_working_set": summary([max(r["child_memory"]["peak_working_set"],
                                               (r["record"] or {}).get("peak_working_set", 0)) for r in memory]),
        "child_peak_private": summary([max(r["child_memory"]["peak_pagefile_usage"],
                                           (r["record"] or {}).get("peak_pagefile_usage", 0)) for r in memory]),
        "child_committed_private": summary([(r["record"] or {}).get("committed_private") for r in memory]),
    }


def analyse(rows):
    timed = [r for r in rows if r.get("rep", 0) >= 1]
    floors = [r["result"] for r in timed if r["kind"] == "floor" and r["result"]]
    slow_floors = [r["result"] for r in timed if r["kind"] == "floor_slow_close" and r["result"]]
    chain_floors = [r["result"] for r in timed if r["kind"] == "floor_chain" and r["result"]]
    figures = {
        "floor": {
            "decode_ms": summary([f["decode_ms"] for f in floors]),
            "write_ms": summary([f["write_ms"] for f in floors]),
            "decode_write_ms": summary([f["decode_ms"] + f["write_ms"] for f in floors]),
            "delete_walk_ms": summary([f["delete_ms"] for f in floors if f["delete_method"] == "walk"]),
            "delete_shell_ms": summary([f["delete_ms"] for f in floors if f["delete_method"] == "shell"]),
        },
        "floor_slow_close": {
            "decode_ms": summary([f["decode_ms"] for f in slow_floors]),
            "write_ms": summary([f["write_ms"] for f in slow_floors]),
            "decode_write_ms": summary([f["decode_ms"] + f["write_ms"] for f in slow_floors]),
        },
        "floor_chain": {
            "decode_ms": summary([f["decode_ms"] for f in chain_floors]),
            "write_ms": summary([f["write_ms"] for f in chain_floors]),
            "delete_walk_ms": summary([f["delete_ms"] for f in chain_floors]),
        },
        "bares": {},
    }
    figures["slow_close"] = launcher_figures(timed, rows, SLOW_CLOSE, kind="slow_close")
    figures["chain"] = launcher_figures(timed, rows, CHAIN, kind="chain")
    for key, name in (("launcher", LAUNCHER), ("appended", APPENDED), ("parent_start", PARENT_START)):
        figures[key] = launcher_figures(timed, rows, name)
    for name, _, _ in BARES:
        runs = [r for r in timed if r["kind"] == "bare" and r["name"] == name]
        memory = [r for r in rows if r["kind"] == "bare_memory" and r["name"] == name]
        figures["bares"][name] = {
            "exit_codes": sorted({r["exit_code"] for r in runs + memory}),
            "start_ms": summary([r.get("start_ms") for r in runs]),
            "peak_working_set": summary([(r["record"] or {}).get("peak_working_set") for r in memory]),
            "peak_private": summary([(r["record"] or {}).get("peak_pagefile_usage") for r in memory]),
            "committed_private": summary([(r["record"] or {}).get("committed_private") for r in memory]),
        }
    figures["cached"] = {}
    for start in ("first", "second"):
        runs = [r for r in timed if r["kind"] == f"cached_{start}"]
        figures["cached"][start] = {
            "exit_codes": sorted({r["exit_code"] for r in runs}),
            **{key: summary([r.get(key) for r in runs])
               for key in ("extraction_ms", "child_start_ms", "cleanup_ms", "whole_ms", "to_run_code_ms")},
        }
    leftovers = [r for r in rows if r["kind"] == "leftovers"]
    figures["leftover_directories"] = leftovers[0]["after"] - leftovers[0]["before"] if leftovers else None
    return figures


def judge(packing_result, figures):
    """Each target of the issue: value, limit, met."""
    floor = median(figures["floor"]["decode_write_ms"])
    bare = median(figures["bares"]["bare"]["start_ms"])
    default = packing_result["default"]
    targets = []

    def add(key, text, value, limit, met, unit):
        targets.append({"target": key, "text": text, "value": value, "limit": limit, "met": met, "unit": unit})

    figure = figures["launcher"]
    extraction = median(figure["extraction_ms"])
    add("extraction", "extraction <= 1.2 x floor (decode + write)", extraction / floor,
        EXTRACTION_FLOOR_FACTOR, extraction <= EXTRACTION_FLOOR_FACTOR * floor, "x floor")
    to_run_code = median(figure["to_run_code_ms"])
    add("run_code_floor", "to run_code <= 0.85 x floor (decode + write)", to_run_code / floor,
        RUN_CODE_FLOOR_FACTOR, to_run_code <= RUN_CODE_FLOOR_FACTOR * floor, "x floor")
    slow = median(figures["slow_close"]["to_run_code_ms"])
    if slow is not None:
        add("slow_close_floor", f"{CLOSE_DELAY_MS} ms per close: to run_code <= 1.0 x floor (decode + write) "
            "without the delay", slow / floor, SLOW_CLOSE_FLOOR_FACTOR, slow <= SLOW_CLOSE_FLOOR_FACTOR * floor,
            "x floor")
    child = median(figure["child_start_ms"])
    add("child_start", "last entry written to run_code <= bare start + 20 ms", child - bare, CHILD_START_MARGIN_MS,
        child - bare <= CHILD_START_MARGIN_MS, "ms over bare")
    for role in ("parent", "child"):
        peak = median(figure[f"{role}_peak_private"])
        if peak is not None:
            add(f"{role}_private", f"{role} peak private bytes <= 24 MiB", peak / MIB, 24.0,
                peak <= PRIVATE_BYTES_LIMIT, "MiB")
    appended = median(figures["appended"]["to_run_code_ms"])
    if appended is not None and median(figure["to_run_code_ms"]):
        add("appended_start", "payload after the image: start to run_code <= 1.05 x in the image",
            appended / median(figure["to_run_code_ms"]), APPENDED_SLOWDOWN,
            appended <= APPENDED_SLOWDOWN * median(figure["to_run_code_ms"]), "x in the image")
    for role in ("parent", "child"):
        peak = median(figures["appended"][f"{role}_peak_private"])
        if peak is not None:
            add(f"appended_{role}_private", f"payload after the image: {role} peak private bytes <= 24 MiB",
                peak / MIB, 24.0, peak <= PRIVATE_BYTES_LIMIT, "MiB")
    first = median(figures["cached"]["first"]["to_run_code_ms"])
    second = median(figures["cached"]["second"]["to_run_code_ms"])
    uncached = median(figure["to_run_code_ms"])
    if second is not None and bare:
        add("cached_second_start", "--cache, second start to run_code <= 2 x bare start", second / bare,
            CACHED_SECOND_BARE_FACTOR, second <= CACHED_SECOND_BARE_FACTOR * bare, "x bare")
    if first is not None and uncached:
        add("cached_first_start", "--cache, first start to run_code <= 1.05 x without --cache", first / uncached,
            CACHED_FIRST_SLOWDOWN, first <= CACHED_FIRST_SLOWDOWN * uncached, "x without")
    walk = median(figures["floor"]["delete_walk_ms"])
    cleanup = median(figure["cleanup_ms"])
    if walk and cleanup is not None:
        add("cleanup_walk", "clean-up <= 1.2 x floor's plain walk", cleanup / walk, CLEANUP_WALK_FACTOR,
            cleanup <= CLEANUP_WALK_FACTOR * walk, "x walk")
        whole = median(figure["whole_ms"])
        add("whole_run_floor", "whole run <= 1.3 x floor (decode + write + plain walk)", whole / (floor + walk),
            WHOLE_RUN_FLOOR_FACTOR, whole <= WHOLE_RUN_FLOOR_FACTOR * (floor + walk), "x floor")
    chain = median(figures["chain"]["cleanup_ms"])
    if chain is not None:
        add("chain_cleanup", f"{CHAIN_LEVELS}-level chain, {CHAIN_FILES} files: clean-up < 1 s", chain / 1000,
            CHAIN_CLEANUP_LIMIT_MS / 1000, chain < CHAIN_CLEANUP_LIMIT_MS, "s")
    add("payload_share", "payload <= 17 % of content (default level)", 100 * default["share"], 17.0,
        default["share"] <= PAYLOAD_SHARE_LIMIT, "%")
    if "vs_largest_window" in default:
        add("window_ratio", "default window within 0.5 % of 2^27's payload", 100 * default["vs_largest_window"],
            0.5, default["vs_largest_window"] <= WINDOW_RATIO_TOLERANCE, "%")
    add("packing_speed", "packing >= 3 MB/s (default level, 2 cores)", default["mb_per_s"], PACKING_MB_PER_S,
        default["mb_per_s"] >= PACKING_MB_PER_S, "MB/s")
    if "vs_reference_bytes" in default:
        add("reference_speed", f"packing as fast as zlib level {REFERENCE_ZLIB_LEVEL} file by file (2 cores)",
            default["vs_reference_seconds"], 1.0, default["vs_reference_seconds"] <= 1.0, "x its time")
        add("reference_size", f"payload <= {REFERENCE_SIZE_LIMIT} x zlib level {REFERENCE_ZLIB_LEVEL} file by file",
            default["vs_reference_bytes"], REFERENCE_SIZE_LIMIT,
            default["vs_reference_bytes"] <= REFERENCE_SIZE_LIMIT, "x its bytes")
    return targets


# ---------------------------------------------------------------------------------------
# Report

def window_text(window):
    if window & (window - 1) == 0:
        return f"2^{window.bit_length() - 1}"
    return f"{window / MIB:.1f} MiB"


def ms(stat):
    if not stat:
        return "-"
    return f"{stat['median']:7.1f} [{stat['min']:.0f}-{stat['max']:.0f}]"


def mib(stat):
    if not stat:
        return "-"
    return f"{stat['median'] / MIB:6.1f} [{stat['min'] / MIB:.1f}-{stat['max'] / MIB:.1f}]"


def table(report):
    tree, pk, fig = report["tree"], report["packing"], report["figures"]
    default = pk["default"]
    lines = []
    add = lines.append
    add(f"vornix-onefile benchmark, {report['date']}, commit {report['commit']}, {report['machine']}")
    reference = "the reference tree" if tree["sha256"] == REFERENCE_TREE["sha256"] else "NOT the reference tree"
    add(f"tree: {tree['files']} files, {tree['bytes']:,} bytes, {tree['pe_images']} PE images, "
        f"app.dll {tree['app_bytes']:,} bytes, sha256 {tree['sha256'][:12]} ({reference})")
    add("")
    search = f", search 2^{default['search_log']}" if default.get("search_log") else ""
    add(f"Payload, packer defaults (level {default['level']}{search}, window 2^{default['window_log']})")
    add(f"  payload          {default['payload_bytes']:>12,} bytes  = {100 * default['share']:.2f} % of content")
    add(f"  packing          {default['seconds']:>12.2f} s wall, {default['cpu_seconds']:.2f} s CPU"
        f"  = {default['mb_per_s']:.2f} MB/s")
    build = default.get("build_ms")
    if build:
        add(f"  build --payload  {build['median']:>12.1f} ms [{build['min']:.0f}-{build['max']:.0f}], "
            f"{build['n']} rounds: that payload into a {build['executable_bytes']:,}-byte executable (no packing)")
    dec = default.get("decoder_bytes")
    add(f"  frame            window {default['window']:,} bytes ({window_text(default['window'])}), "
        f"content size {'stated' if default['content_bytes'] else 'absent'}, "
        f"checksum {'on' if default['checksum'] else 'off'}, "
        f"decoder memory {dec / MIB if dec else float('nan'):.1f} MiB (zstd's estimate for this frame)")
    ref = pk.get("reference")
    if ref:
        add(f"  reference        {ref['bytes']:>12,} bytes  = {100 * ref['share']:.2f} % of content, "
            f"{ref['seconds']:.2f} s wall, {ref['cpu_seconds']:.2f} s CPU ({ref['label']}, same run)")
        add(f"  against it       payload x {default['vs_reference_bytes']:.3f}, "
            f"packing time x {default['vs_reference_seconds']:.2f}")
    if pk["windows"]:
        add("")
        add(f"  {'sweep':<25}  {'payload':>11}  {'% content':>9}  {'vs 2^27':>8}  {'vs zlib':>7}  {'frame window':>12}"
            f"  {'decoder MiB':>11}  {'pack s':>6}  {'CPU s':>5}")
        for p in pk["windows"] + pk["levels"]:
            add(f"  {p['label'] + ', --window-log ' + str(p['window_log']):<25}"
                f"  {p['payload_bytes']:>11,}  {100 * p['share']:9.2f}  {100 * p['vs_largest_window']:+6.2f} %"
                f"  {p['vs_reference_bytes']:7.3f}"
                f"  {window_text(p['window']):>12}  {(p['decoder_bytes'] or 0) / MIB:11.1f}  {p['seconds']:6.1f}"
                f"  {p['cpu_seconds']:5.1f}")
    if pk.get("jobs"):
        add("")
        packer, zstd_jobs = pk["jobs"]["packer"], pk["jobs"]["zstd_jobs"]
        add(f"  both cores? the packer, jobs of {packer['job_mib']} MiB (half the content): {packer['seconds']:.1f} s"
            f" ({packer['cpu_seconds']:.1f} s CPU); zstd -{default['level']} with the same parameters, -T2"
            f" on the same container, zstd's jobs: {zstd_jobs['seconds']:.1f} s ({zstd_jobs['cpu_seconds']:.1f} s CPU),"
            f" frame {packer['frame_bytes'] - zstd_jobs['frame_bytes']:+,} bytes against it")
    if pk.get("memory"):
        add("")
        add("  packing memory (defaults): peak RSS of the pack command, MiB")
        for row in pk["memory"]:
            add(f"  {row['input']:<20} --threads {row['threads']}  {row['peak_rss_mib']:8.1f} MiB  ({row['seconds']:.1f} s)")
    fl = fig["floor"]
    add("")
    add(f"Phases under Wine, ms: median [min-max] of {report['repeat']} runs")
    add(f"  floor            decode {ms(fl['decode_ms'])}   write {ms(fl['write_ms'])}"
        f"   decode+write {ms(fl['decode_write_ms'])}")
    add(f"                   delete: walk {ms(fl['delete_walk_ms'])}   SHFileOperationW {ms(fl['delete_shell_ms'])}")
    sf = fig["floor_slow_close"]
    add(f"  floor, {CLOSE_DELAY_MS} ms close decode {ms(sf['decode_ms'])}   write {ms(sf['write_ms'])}"
        f"   decode+write {ms(sf['decode_write_ms'])}   every close {CLOSE_DELAY_MS} ms longer, in line")
    cf = fig["floor_chain"]
    add(f"  floor, chain     decode {ms(cf['decode_ms'])}   write {ms(cf['write_ms'])}"
        f"   delete: walk {ms(cf['delete_walk_ms'])}   {CHAIN_LEVELS} folders deep, {CHAIN_FILES} files")
    add(f"  {'':<16} {'extraction':>20} {'then run_code':>20} {'clean-up':>20} {'whole run':>20}")
    f = fig["launcher"]
    add(f"  {LAUNCHER:<16} {ms(f['extraction_ms']):>20} {ms(f['child_start_ms']):>20} {ms(f['cleanup_ms']):>20}"
        f" {ms(f['whole_ms']):>20}   {LAUNCHER_WHAT}; its child created at {ms(f['child_created_ms']).strip()}")
    f = fig["appended"]
    add(f"  {'appended':<16} {ms(f['extraction_ms']):>20} {ms(f['child_start_ms']):>20} {ms(f['cleanup_ms']):>20}"
        f" {ms(f['whole_ms']):>20}   payload after the image, read from the file")
    f = fig["slow_close"]
    add(f"  {'2 ms close':<16} {ms(f['extraction_ms']):>20} {ms(f['child_start_ms']):>20} {ms(f['cleanup_ms']):>20}"
        f" {ms(f['whole_ms']):>20}   every close of an extracted file {CLOSE_DELAY_MS} ms longer (simulated scanner)")
    f = fig["chain"]
    add(f"  {CHAIN:<16} {ms(f['extraction_ms']):>20} {ms(f['child_start_ms']):>20} {ms(f['cleanup_ms']):>20}"
        f" {ms(f['whole_ms']):>20}   small library and {CHAIN_FILES} files along {CHAIN_LEVELS} folders deep")
    for name, _, what in BARES:
        f = fig["bares"][name]
        add(f"  {name:<16} {'':>20} {ms(f['start_ms']):>20} {'':>20} {'':>20}   {what}")
    f = fig["parent_start"]
    bare = median(fig["bares"]["bare"]["start_ms"])
    against = f", {median(f['extraction_ms']) / bare:.2f} x bare" if bare and f["extraction_ms"] else ""
    add(f"  {PARENT_START:<16} {ms(f['extraction_ms']):>20} {'':>20} {'':>20} {'':>20}   {PARENT_START_WHAT}{against}")
    add("")
    add(f"Start to run_code with --cache, ms: median [min-max] of {report['repeat']} runs")
    add(f"  {'':<16} {'to run_code':>20} {'whole run':>20}")
    f = fig["launcher"]
    add(f"  {LAUNCHER:<16} {ms(f['to_run_code_ms']):>20} {ms(f['whole_ms']):>20}   without --cache")
    f = fig["appended"]
    add(f"  {'appended':<16} {ms(f['to_run_code_ms']):>20} {ms(f['whole_ms']):>20}   without --cache, payload after the image")
    f = fig["slow_close"]
    add(f"  {'2 ms close':<16} {ms(f['to_run_code_ms']):>20} {ms(f['whole_ms']):>20}   without --cache, every close {CLOSE_DELAY_MS} ms longer")
    add(f"  {'floor':<16} {ms(fig['floor']['decode_write_ms']):>20} {'':>20}   decode + write; with {CLOSE_DELAY_MS} ms per close: "
        f"{ms(fig['floor_slow_close']['decode_write_ms'])}")
    for start, what in (("first", "cache folder absent: unpack, record, rename"),
                        ("second", "cache folder checked, run in one process")):
        f = fig["cached"][start]
        add(f"  {start + ' start':<16} {ms(f['to_run_code_ms']):>20} {ms(f['whole_ms']):>20}   {what}")
    add(f"  {'bare':<16} {ms(fig['bares']['bare']['start_ms']):>20}")
    add("")
    add(f"Memory under Wine, MiB: median [min-max] of {report['memory_repeat']} runs"
        " (peak private = PeakPagefileUsage, polled; see README)")
    add(f"  {'':<16} {'parent peak WS':>18} {'parent peak priv':>18} {'child peak WS':>18} {'child peak priv':>18}"
        f" {'child committed':>18}")
    f = fig["launcher"]
    image = report["launcher_image"]
    add(f"  {LAUNCHER:<16} {mib(f['parent_peak_working_set']):>18} {mib(f['parent_peak_private']):>18}"
        f" {mib(f['child_peak_working_set']):>18} {mib(f['child_peak_private']):>18}"
        f" {mib(f['child_committed_private']):>18}"
        f"   .payload {'page-aligned' if image['payload_section_page_aligned'] else 'NOT page-aligned'} in the file")
    f = fig["appended"]
    add(f"  {'appended':<16} {mib(f['parent_peak_working_set']):>18} {mib(f['parent_peak_private']):>18}"
        f" {mib(f['child_peak_working_set']):>18} {mib(f['child_peak_private']):>18}"
        f" {mib(f['child_committed_private']):>18}   payload after the image")
    f = fig["parent_start"]
    add(f"  {PARENT_START:<16} {mib(f['parent_peak_working_set']):>18} {mib(f['parent_peak_private']):>18}"
        f" {mib(f['child_peak_working_set']):>18} {mib(f['child_peak_private']):>18}"
        f" {mib(f['child_committed_private']):>18}   one small library")
    for name, _, _ in BARES:
        f = fig["bares"][name]
        add(f"  {name:<16} {'':>18} {'':>18} {mib(f['peak_working_set']):>18} {mib(f['peak_private']):>18}"
            f" {mib(f['committed_private']):>18}")
    add("")
    add("Targets")
    for t in report["targets"]:
        add(f"  {'met    ' if t['met'] else 'NOT met'}  {t['text']}: {t['value']:.2f} {t['unit']}")
    if fig["leftover_directories"]:
        add(f"  warning: {fig['leftover_directories']} extraction directories were left in %TEMP%")
    return "\n".join(lines)


def chart(report, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig_data = report["figures"]
    fl = fig_data["floor"]
    figure = plt.figure(figsize=(16, 10))
    figure.suptitle(f"vornix-onefile under Wine on the benchmark tree ({report['tree']['files']} files, "
                    f"{report['tree']['bytes'] / 1e6:.1f} MB): medians of {report['repeat']} runs, "
                    f"whiskers min-max ({report['date']})", fontsize=12)
    colours = {"decode": "#4c72b0", "write": "#55a868", "extraction": "#8172b2", "child": "#ccb974",
               "delete": "#c44e52", "bare": "#999999"}
    launcher = fig_data["launcher"]

    def whisker(stat):
        return [[stat["median"] - stat["min"]], [stat["max"] - stat["median"]]]

    def labelled_bars(ax, bars, unit_format="{:.0f}"):
        for x, (label, stat, colour) in enumerate(bars):
            ax.bar(x, stat["median"], color=colour, yerr=whisker(stat), capsize=3, ecolor="#333333")
            ax.text(x + 0.08, stat["median"], unit_format.format(stat["median"]), ha="left", va="bottom",
                    fontsize=8)
        ax.set_xticks(range(len(bars)), [b[0] for b in bars], fontsize=8)

    # Whole run, phase by phase, side by side with the floor.
    ax = plt.subplot2grid((2, 3), (0, 0), colspan=2, fig=figure)
    rows = [("floor, walk delete", [(fl["decode_ms"], "decode"), (fl["write_ms"], "write"),
                                    (fl["delete_walk_ms"], "delete")]),
            ("floor, SHFileOperationW delete", [(fl["decode_ms"], "decode"), (fl["write_ms"], "write"),
                                                (fl["delete_shell_ms"], "delete")])]
    rows.append(("launcher", [(launcher["extraction_ms"], "extraction"), (launcher["child_start_ms"], "child"),
                              (launcher["cleanup_ms"], "delete")]))
    legends = {"decode": "floor: decode into memory", "write": "floor: write the files",
               "extraction": "launcher: extraction (parent start to last entry written)",
               "child": "launcher: last entry written to run_code", "delete": "floor: delete / launcher: clean-up"}
    # A floor row without its deletion (a run of one round has only the walk) is left out.
    rows = [(label, segments) for label, segments in rows if all(stat for stat, _ in segments)]
    shown = set()
    for y, (label, segments) in enumerate(reversed(rows)):
        left = 0.0
        for stat, kind in segments:
            width = stat["median"]
            ax.barh(y, width, left=left, color=colours[kind], edgecolor="white",
                    label=None if kind in shown else legends[kind])
            shown.add(kind)
            if width > 200:
                ax.text(left + width / 2, y, f"{width:.0f}", ha="center", va="center", color="white", fontsize=8)
            left += width
        ax.text(left + 30, y, f"{left:.0f} ms", va="center", fontsize=8)
    ax.set_yticks(range(len(rows)), [r[0] for r in reversed(rows)], fontsize=9)
    ax.set_xlabel("ms")
    ax.set_xlim(0, max(sum(st["median"] for st, _ in segs) for _, segs in rows) * 1.12)
    ax.set_title("Whole run, phase by phase, against the floor", fontsize=10)
    ax.legend(fontsize=8, loc="upper center", bbox_to_anchor=(0.5, -0.12), ncol=3, frameon=False)

    # Window sweep: payload size and decoder memory.
    ax = plt.subplot2grid((2, 3), (0, 2), fig=figure)
    pk = report["packing"]
    if pk["windows"]:
        logs = [p["window_log"] for p in pk["windows"]]
        shares = [100 * p["share"] for p in pk["windows"]]
        ax.plot(logs, shares, marker="o", color=colours["decode"])
        for x, y in zip(logs, shares):
            ax.text(x, y + 0.01, f"{y:.2f}", ha="center", va="bottom", fontsize=8, color=colours["decode"])
        ax.axhline(100 * PAYLOAD_SHARE_LIMIT, color=colours["decode"], linestyle=":", linewidth=1)
        ax.text(logs[-1], 100 * PAYLOAD_SHARE_LIMIT, "17 %", fontsize=8, ha="right", va="bottom",
                color=colours["decode"])
        ax.set_xlabel(f"--window-log ({pk['windows'][0]['label']})")
        ax.set_ylabel("payload, % of content", color=colours["decode"])
        twin = ax.twinx()
        decoders = [(p["decoder_bytes"] or 0) / MIB for p in pk["windows"]]
        twin.plot(logs, decoders, marker="s", color=colours["delete"])
        for x, y in zip(logs, decoders):
            twin.text(x, y + 1, f"{y:.1f}", ha="center", va="bottom", fontsize=8, color=colours["delete"])
        twin.axhline(24, color=colours["delete"], linestyle="--", linewidth=1)
        twin.text(logs[0], 24.5, "24 MiB", fontsize=8, color=colours["delete"])
        twin.set_ylim(0, max(decoders) * 1.15)
        twin.set_ylabel("decoder memory, MiB (zstd's estimate)", color=colours["delete"])
        default_log = pk["default"]["window_log"]
        ax.axvline(default_log, color="#999999", linewidth=1)
        ax.text(default_log + 0.05, min(shares), "default", fontsize=8, color="#666666")
        ax.set_title("Window: payload size and decoder memory", fontsize=10)
    else:
        ax.axis("off")
        ax.text(0.5, 0.5, "window sweep skipped", ha="center")

    # Extraction against the floor.
    ax = plt.subplot2grid((2, 3), (1, 0), fig=figure)
    bars = [("floor\ndecode+write", fl["decode_write_ms"], colours["write"])]
    bars += [("launcher", launcher["extraction_ms"], colours["extraction"])]
    labelled_bars(ax, bars)
    floor = fl["decode_write_ms"]["median"]
    ax.axhline(EXTRACTION_FLOOR_FACTOR * floor, color=colours["extraction"], linestyle="--", linewidth=1,
               label="target: 1.2 x floor")
    ax.legend(fontsize=8, loc="upper left", frameon=False)
    ax.set_ylabel("ms")
    ax.set_title("Extraction against the floor", fontsize=10)

    # Child start against the bare start.
    ax = plt.subplot2grid((2, 3), (1, 1), fig=figure)
    bars = [(name, fig_data["bares"][name]["start_ms"], colours["bare"]) for name, _, _ in BARES]
    bars += [("launcher", launcher["child_start_ms"], colours["child"])]
    labelled_bars(ax, bars)
    bare = fig_data["bares"]["bare"]["start_ms"]["median"]
    ax.axhline(bare + CHILD_START_MARGIN_MS, color="#8c6d00", linestyle="--", linewidth=1,
               label="target: bare + 20 ms")
    ax.legend(fontsize=8, loc="upper left", frameon=False)
    ax.set_ylabel("ms")
    ax.set_title("Child start (grey: bare starts of the same library)", fontsize=10)

    # Memory: the launcher's parent and child, and the bare starts for comparison.
    ax = plt.subplot2grid((2, 3), (1, 2), fig=figure)
    bares = fig_data["bares"]
    groups = [("launcher\nparent", launcher["parent_peak_private"], launcher["parent_peak_working_set"]),
              ("launcher\nchild", launcher["child_peak_private"], launcher["child_peak_working_set"])]
    groups += [(name, bares[name]["peak_private"], bares[name]["peak_working_set"]) for name, _, _ in BARES]
    width = 0.38
    top = 0
    for i, (label, colour) in enumerate((("peak private", "#8172b2"), ("peak working set", "#c7bde0"))):
        positions = [j + (i - 0.5) * width for j in range(len(groups))]
        heights = [(g[1 + i]["median"] / MIB) if g[1 + i] else 0 for g in groups]
        top = max(top, *heights)
        ax.bar(positions, heights, width, label=label, color=colour)
        for p, h in zip(positions, heights):
            ax.text(p, h + 0.4, f"{h:.1f}", ha="center", fontsize=7)
    ax.axhline(24, color=colours["delete"], linestyle="--", linewidth=1)
    ax.text(len(groups) - 0.5, 24.3, "target: peak private <= 24 MiB", fontsize=8, ha="right",
            color=colours["delete"])
    ax.set_xticks(range(len(groups)), [g[0] for g in groups], fontsize=8)
    ax.set_ylim(0, max(top, 24) * 1.3)
    ax.set_ylabel("MiB")
    ax.set_title("Peak memory (GetProcessMemoryInfo under Wine)", fontsize=10)
    ax.legend(fontsize=7, loc="upper center", ncol=2, frameon=False)

    figure.tight_layout()
    figure.savefig(path, dpi=85)
    plt.close(figure)


def update_readme(table_text):
    begin, end = "<!-- latest table: begin -->", "<!-- latest table: end -->"
    if not os.path.isfile(README):
        return
    with open(README) as fh:
        text = fh.read()
    if begin not in text or end not in text:
        return
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(README, "w") as fh:
        fh.write(f"{head}{begin}\n```\n{table_text}\n```\n{end}{tail}")


def write_csv(report, path):
    with open(path, "w", newline="") as fh:
        writer = csv.writer(fh)
        writer.writerow(["figure", "subject", "median", "min", "max", "n", "unit"])
        for key, stat in report["figures"]["floor"].items():
            if stat:
                writer.writerow([key, "floor", stat["median"], stat["min"], stat["max"], stat["n"], "ms"])
        for key, stat in report["figures"]["floor_slow_close"].items():
            if stat:
                writer.writerow([key, f"floor, {CLOSE_DELAY_MS} ms close", stat["median"], stat["min"], stat["max"],
                                 stat["n"], "ms"])
        for key, stat in report["figures"]["floor_chain"].items():
            if stat:
                writer.writerow([key, f"floor, {CHAIN}", stat["median"], stat["min"], stat["max"], stat["n"], "ms"])
        groups = [(LAUNCHER, report["figures"]["launcher"]), (PARENT_START, report["figures"]["parent_start"]),
                  (SLOW_CLOSE, report["figures"]["slow_close"]), (CHAIN, report["figures"]["chain"])]
        groups += list(report["figures"]["bares"].items())
        groups += [(f"{CACHED}, {start} start", figure) for start, figure in report["figures"]["cached"].items()]
        for name, figure in groups:
            for key, stat in figure.items():
                if isinstance(stat, dict):
                    unit = "ms" if key.endswith("_ms") else ("count" if key.endswith("samples") else "bytes")
                    writer.writerow([key, name, stat["median"], stat["min"], stat["max"], stat["n"], unit])
        default = report["packing"]["default"]
        writer.writerow(["payload_bytes", "default", default["payload_bytes"], "", "", 1, "bytes"])
        writer.writerow(["packing_seconds", "default", default["seconds"], "", "", 1, "s"])
        reference = report["packing"].get("reference")
        if reference:
            writer.writerow(["payload_bytes", reference["label"], reference["bytes"], "", "", 1, "bytes"])
            writer.writerow(["packing_seconds", reference["label"], reference["seconds"], "", "", 1, "s"])
        if default.get("build_ms"):
            build = default["build_ms"]
            writer.writerow(["build_ms", "build --payload, default payload", build["median"], build["min"],
                             build["max"], build["n"], "ms"])
        for point in report["packing"]["windows"] + report["packing"]["levels"]:
            subject = f"{point['label']} window 2^{point['window_log']}"
            writer.writerow(["payload_bytes", subject, point["payload_bytes"], "", "", 1, "bytes"])
            writer.writerow(["packing_seconds", subject, point["seconds"], "", "", 1, "s"])
        if report["packing"]["jobs"]:
            zstd_jobs = report["packing"]["jobs"]["zstd_jobs"]
            writer.writerow(["frame_bytes", "zstd -T2, zstd's jobs", zstd_jobs["frame_bytes"], "", "", 1, "bytes"])
            writer.writerow(["packing_seconds", "zstd -T2, zstd's jobs", zstd_jobs["seconds"], "", "", 1, "s"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=7, help="timed rounds under Wine (default 7)")
    parser.add_argument("--memory-repeat", type=int, default=3, help="memory rounds under Wine (default 3)")
    parser.add_argument("--skip-sweep", action="store_true", help="pack with the defaults only, no sweep")
    args = parser.parse_args()
    if args.repeat < 1 or args.memory_repeat < 1:
        parser.error("--repeat and --memory-repeat must be at least 1")
    for needed in (PACKER, os.path.join(KIT, "kit.txt"), os.path.join(ZSTD_WINDOWS, "lib", "libzstd.a"), DESKTOP_HOLDER):
        if not os.path.exists(needed):
            sys.exit(f"bench: {needed} is missing: run scripts/build.sh first")
    started = time.time()
    os.makedirs(OUT, exist_ok=True)
    load_before = os.getloadavg()

    tree_info = ensure_tree()
    log("build: the benchmark's Windows programs")
    build_windows()
    make_launcher_tree()
    packing_result = packing(tree_info, not args.skip_sweep)
    packing_result["memory"] = packing_memory()

    launcher_payload = os.path.join(OUT, "payloads", "launcher-default.wuz")
    log("pack: the launcher's tree (recording library as app.dll) with the defaults")
    launcher_pack = pack(os.path.join(LAUNCHER_TREE, "app.dll"), LAUNCHER_TREE, launcher_payload)
    log("build: the launcher, with the packer's build command")
    build_launcher(launcher_payload)
    build_chain_launcher()
    rows, driver_status = run_driver(launcher_payload, args.repeat, args.memory_repeat)
    figures = analyse(rows)

    commit = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")), "")
    report = {
        "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
        "commit": commit,
        "machine": f"{usable_cores()} cores ({cpu}), {wine_version()}",
        "load_average_before": load_before,
        "load_average_after": os.getloadavg(),
        "repeat": args.repeat,
        "memory_repeat": args.memory_repeat,
        "tree": tree_info,
        "packing": packing_result,
        "launcher_payload": launcher_pack,
        "launcher": LAUNCHER_WHAT,
        "launcher_image": launcher_image(),
        "bares": {name: what for name, _, what in BARES},
        "figures": figures,
        "driver_status": driver_status,
    }
    report["targets"] = judge(packing_result, figures)
    report["bench_seconds"] = round(time.time() - started, 1)
    text = table(report)
    print()
    print(text)
    print()

    os.makedirs(RESULTS, exist_ok=True)
    with open(os.path.join(OUT, "results.json"), "w") as fh:
        json.dump(report, fh, indent=1)
    write_csv(report, os.path.join(OUT, "results.csv"))
    with open(os.path.join(OUT, "table.txt"), "w") as fh:
        fh.write(text + "\n")
    chart(report, os.path.join(OUT, "chart.png"))
    for name in ("results.json", "results.csv", "table.txt", "chart.png"):
        shutil.copyfile(os.path.join(OUT, name), os.path.join(RESULTS, name))
    update_readme(text)
    log(f"done in {report['bench_seconds']:.0f} s: build/bench/results.json, chart.png, table.txt "
        "(copies in bench/results/)")
    return 0 if driver_status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
