#!/usr/bin/env python3
"""Records a program's merged output as the application reads it.

Each read of the pipe becomes one chunk with a line feed put in front, as the
conversion run hands it to the log; the reader waits a little after every
read, like a busy reader, so fast updates arrive several to a chunk. Writes
one JSON object per line: {"t": seconds since start, "text": chunk}.

    record-transcript.py OUTPUT.jsonl -- COMMAND [ARGS...]
"""
import json
import os
import subprocess
import sys
import time

READ_INTERVAL = 0.12


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__)
    out_path, command = sys.argv[1], sys.argv[3:]
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(command, stdout=write_fd, stderr=write_fd, stdin=subprocess.DEVNULL)
    os.close(write_fd)
    start = time.monotonic()
    chunks = []
    pending = b""
    while True:
        data = os.read(read_fd, 65536)
        if not data:
            break
        pending += data
        try:
            text = pending.decode("utf-8")
        except UnicodeDecodeError:
            continue  # a character split across reads
        pending = b""
        chunks.append({"t": round(time.monotonic() - start, 4), "text": "\n" + text})
        time.sleep(READ_INTERVAL)
    proc.wait()
    with open(out_path, "w", encoding="utf-8") as out:
        for chunk in chunks:
            out.write(json.dumps(chunk, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
