# An endless MP3 stream for the benchmarks: the file again and again at
# 16000 bytes a second (128 kbit/s), after a first burst of <burst> bytes as
# Icecast sends by default; every connection gets its own. Prints the port
# it listens on (loopback), then serves until killed.
#
#   python3 bench/stream_server.py <file.mp3> <burst-bytes>
import socket, sys, threading, time
data = open(sys.argv[1], 'rb').read()
burst = int(sys.argv[2])
rate, tick = 16000, 0.05
def serve(conn):
    try:
        request = b''
        while b'\r\n\r\n' not in request:
            part = conn.recv(4096)
            if not part:
                return
            request += part
        conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: bench\r\n\r\n')
        pos = 0
        def send(n):
            nonlocal pos
            while n > 0:
                chunk = data[pos:pos + n]
                conn.sendall(chunk)
                pos = (pos + len(chunk)) % len(data)
                n -= len(chunk)
        send(burst)
        next_time = time.monotonic()
        while True:
            next_time += tick
            time.sleep(max(0, next_time - time.monotonic()))
            send(int(rate * tick))
    except OSError:
        pass
    finally:
        conn.close()
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
