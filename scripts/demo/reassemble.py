#!/usr/bin/python3
"""Joins one resource of an unpacked @imgly/background-removal-data package from its chunks.

The package's dist/resources.json maps each resource to chunks named by their SHA-256 and the
byte range each covers. Usage: reassemble.py PACKAGE_DIR RESOURCE OUT
"""
import hashlib
import json
import os
import sys


def reassemble(package_dir, resource, out):
    dist = os.path.join(package_dir, "dist")
    with open(os.path.join(dist, "resources.json")) as f:
        entry = json.load(f)[resource]
    written = 0
    with open(out, "wb") as dst:
        for chunk in entry["chunks"]:
            start, end = chunk["offsets"]
            with open(os.path.join(dist, chunk["hash"]), "rb") as src:
                data = src.read()
            if start != written or len(data) != end - start:
                sys.exit(f"{resource}: chunk {chunk['hash']} does not continue at byte {written}")
            if hashlib.sha256(data).hexdigest() != chunk["hash"]:
                sys.exit(f"{resource}: chunk {chunk['hash']} is damaged")
            dst.write(data)
            written = end
    if written != entry["size"]:
        sys.exit(f"{resource}: {written} bytes joined, {entry['size']} listed")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    reassemble(*sys.argv[1:])
