#!/usr/bin/env bash
# Memory of a list update in the real window (offscreen): a list of about
# 21 MiB plain text (63 MiB enciphered, just under the 64 MiB cap) served
# from loopback by a server in its own process, then a 70 MiB body without
# a length that the update must refuse. Prints resident memory before and
# after, the peaks, and their ratios to the plain list and to the cap.
#
#   bench/update_memory.sh [build-dir]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin="$build/bin"
for f in tunelark_update_memory_bench tunelark-mklist; do
    [[ -x "$bin/$f" ]] || { echo "missing $bin/$f: build first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tunelark-update-memory.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

source bench/lists.sh
# The old list the window starts with: one station; the new one: about
# 21 MiB of plain text.
bench_plain_list 1 'Small list' >"$work/small.txt"
"$bin/tunelark-mklist" --per-line "$work/small.txt" "$work/Tunelark.dll" >/dev/null
bench_plain_list 232000 'Large list for the memory benchmark' >"$work/large.txt"
"$bin/tunelark-mklist" --per-line "$work/large.txt" "$work/large.cipher" >/dev/null
plain=$(stat -c %s "$work/large.txt")
echo "list body: $(stat -c %s "$work/large.cipher") bytes enciphered, $plain bytes plain"

# The server: the list with its length; the over-cap body until the close.
cat >"$work/server.py" <<'PY'
import socket, sys, threading
body = open(sys.argv[1], "rb").read()
over = b"1" * (70 << 20)
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0)); srv.listen(8)
print(srv.getsockname()[1], flush=True)
def serve(c):
    with c:
        req = b""
        while b"\r\n\r\n" not in req:
            d = c.recv(4096)
            if not d: return
            req += d
        if b"/over" in req.split(b"\r\n")[0]:
            c.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
            try: c.sendall(over)
            except OSError: pass
        else:
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
while True:
    conn, _ = srv.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
PY
python3 "$work/server.py" "$work/large.cipher" >"$work/port" &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
port=$(cat "$work/port")

"$bin/tunelark_update_memory_bench" "http://127.0.0.1:$port/progs/Tunelark.txt" \
    "http://127.0.0.1:$port/over" "$work/Tunelark.dll" "$plain" 2> >(grep -v '^tunelark\.' >&2)
