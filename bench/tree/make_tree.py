#!/usr/bin/env python3
"""Assemble the benchmark tree with the project's corpus script, deterministically.

The corpus script (shared/bench/make-corpus.py beside the repository) draws ~54 MB in
963 files from folders that Debian packages fill. Packages installed later can add files
to those folders and so change the tree; this wrapper runs the script with the files of
the packages listed in chart-packages.txt (what the benchmark itself installs for its
chart) left out, so that the tree stays the same on every machine of the same image.

Usage: make_tree.py CORPUS_SCRIPT OUT_DIR
Writes OUT_DIR, OUT_DIR.order (as the corpus script does) and prints the script's line.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def packaged_files(packages):
    """Paths of the files that the installed ones among packages own."""
    listing = subprocess.run(["dpkg-query", "-L", *packages], capture_output=True, text=True)
    return {line for line in listing.stdout.splitlines() if line.startswith("/")}


def main():
    script, out = sys.argv[1], sys.argv[2]
    with open(os.path.join(HERE, "chart-packages.txt")) as fh:
        packages = [line.strip() for line in fh if line.strip() and not line.startswith("#")]
    excluded = packaged_files(packages)
    corpus = {"__name__": "make_corpus", "__file__": script}
    with open(script) as fh:
        exec(compile(fh.read(), script, "exec"), corpus)
    walk = corpus["walk"]

    def walk_without_chart_packages(roots, *args, **kwargs):
        return [c for c in walk(roots, *args, **kwargs) if os.path.join(c[0], c[1]) not in excluded]

    corpus["walk"] = walk_without_chart_packages
    sys.argv = [script, out]
    corpus["main"]()


if __name__ == "__main__":
    main()
