"""A loopback TCP relay that delays every byte by a fixed time in each direction, so that a
client and a server on one machine talk as over a network with a round trip of twice the
delay. Bytes keep their order and pay no cost by size: each chunk read is written on the
other side once the delay has passed since it arrived. A half close travels like data, one
delay late.

Usage: relay.py DELAY_MS LISTEN=TARGET...

LISTEN and TARGET are HOST:PORT ("[::1]:PORT" for IPv6); port 0 in LISTEN takes a free
one. Once every listener is up, one line per pair "LISTEN_HOST:PORT" goes to standard
output. The relay runs until it is ended by a signal or its standard input closes."""

import asyncio
import signal
import socket
import sys


def split(hostport):
    host, _, port = hostport.rpartition(":")
    return host.strip("[]"), int(port)


async def pump(reader, writer, delay):
    """Copies reader to writer, each chunk `delay` seconds after it arrived."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def take():
        try:
            while True:
                data = await reader.read(1 << 16)
                queue.put_nowait((loop.time() + delay, data))
                if not data:
                    return
        except (ConnectionError, OSError):
            queue.put_nowait((loop.time() + delay, None))

    async def give():
        try:
            while True:
                due, data = await queue.get()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    writer.transport.abort()
                    return
                if not data:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass

    await asyncio.gather(take(), give())


async def serve(listen, target, delay):
    async def handle(client_r, client_w):
        try:
            server_r, server_w = await asyncio.open_connection(*split(target))
        except OSError:
            client_w.transport.abort()
            return
        for w in (client_w, server_w):
            sock = w.get_extra_info("socket")
            if sock is not None:
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            await asyncio.gather(pump(client_r, server_w, delay), pump(server_r, client_w, delay))
        except asyncio.CancelledError:
            # The relay is ending with this connection still open: it just goes.
            pass
        for w in (client_w, server_w):
            w.close()

    host, port = split(listen)
    server = await asyncio.start_server(handle, host, port)
    bound = server.sockets[0].getsockname()
    shown = "[%s]" % bound[0] if ":" in bound[0] else bound[0]
    return server, "%s:%d" % (shown, bound[1])


async def main():
    delay = float(sys.argv[1]) / 1000
    pairs = [arg.split("=", 1) for arg in sys.argv[2:]]
    if not pairs or any(len(p) != 2 for p in pairs):
        raise SystemExit(__doc__)
    servers = []
    for listen, target in pairs:
        server, shown = await serve(listen, target, delay)
        servers.append(server)
        print(shown, flush=True)
    loop = asyncio.get_running_loop()
    done = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: done.done() or done.set_result(None))
    # The end of standard input ends the relay too, so it never outlives its starter.
    loop.add_reader(sys.stdin.fileno(), lambda: sys.stdin.buffer.raw.read(1) or done.done() or done.set_result(None))
    await done
    for server in servers:
        server.close()


if __name__ == "__main__":
    asyncio.run(main())
