#!/usr/bin/env python3
"""Generates a client for the benchmarks: random files under <www>/<name>/, the client manifest
<out>/<name>.json served from <base_url>, and the same file list for curl (-K) and aria2c (-i).

make_client.py <www> <out> <name> <count> <min_size> <max_size> <nested 0|1> <base_url>
"""
import hashlib
import json
import os
import random
import sys


def main():
    www, out, name, count, min_size, max_size, nested, base_url = sys.argv[1:]
    count, min_size, max_size, nested = int(count), int(min_size), int(max_size), nested == "1"
    rng = random.Random(20250101 + count)
    root = os.path.join(www, name)
    files = []
    for i in range(count):
        if nested:
            rel = f"d{i % 40:02d}/s{(i // 40) % 10}/f{i:05d}.bin"
        else:
            rel = f"data/chunk{i:03d}.pak"
        size = rng.randint(min_size, max_size)
        data = os.urandom(size)
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        files.append({"path": rel, "size": size, "sha256": hashlib.sha256(data).hexdigest(),
                      "required": True, "critical": False})
    manifest = {
        "schemaVersion": 1,
        "version": "1.0.0",
        "generatedAt": "2025-01-01T00:00:00Z",
        "baseUrl": f"{base_url}/{name}/",
        "launcherMinVersion": "1.0.0",
        "game": {"executable": files[0]["path"], "arguments": []},
        "preserve": [],
        "ignore": [],
        "files": files,
    }
    with open(os.path.join(out, f"{name}.json"), "w") as f:
        json.dump(manifest, f)
    with open(os.path.join(out, f"{name}.curl"), "w") as f:
        for e in files:
            f.write(f'url = "{base_url}/{name}/{e["path"]}"\noutput = "{e["path"]}"\n')
    with open(os.path.join(out, f"{name}.aria2"), "w") as f:
        for e in files:
            f.write(f'{base_url}/{name}/{e["path"]}\n  out={e["path"]}\n')
    with open(os.path.join(out, f"{name}.list"), "wb") as f:
        f.write(b"".join(os.path.join(root, e["path"]).encode() + b"\0" for e in files))


if __name__ == "__main__":
    main()
