"""extract_pages_async read from several event loops: each await is answered
on its own loop, whatever the others do (stop, close, refuse a call), no page
is lost or comes out of order, and a close from another thread ends a reader
cleanly. Each scenario runs in a child process: the faults these rows pin
leave an await waiting for ever."""
import json
import os
import subprocess
import sys

import pytest

PRELUDE = """
import asyncio, contextvars, json, threading
import _quarnel as q
from pdfbuilder import text_pages

# The first page takes about a second to lay out, so that awaits made at
# once wait for it and are answered by a delivery posted to their loop.
HEAVY_FIRST = text_pages([" ".join(f"w{i}" for i in range(150000))] + [f"page {i}" for i in range(2, 7)])


async def outcome(future, timeout=60):
    try:
        return (await asyncio.wait_for(future, timeout)).pageid
    except StopAsyncIteration:
        return "end"
    except BaseException as e:
        return type(e).__name__ + ": " + str(e)


async def next_of(stream):
    return await outcome(stream.__anext__())


async def read_all(stream, timeout=60):
    got = []
    while len(got) < 20 and (not got or got[-1] != "end"):
        got.append(await outcome(stream.__anext__(), timeout))
    return got


def make_await(loop, stream):
    # An await made by a task of `loop`, left pending when the loop stops.
    async def make():
        return stream.__anext__()
    return loop.run_until_complete(make())
"""


def run_scenario(body, timeout=240):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    try:
        done = subprocess.run([sys.executable, "-c", PRELUDE + body], env=env, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail("an await was never answered: the process did not end")
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-3000:]
    return json.loads(done.stdout.decode().splitlines()[-1])


# ---- Loops that stop, close or refuse ---------------------------------------------------

LOOP_SCENARIOS = {
    # Loop A's await is the oldest; the delivery posted to loop A lands and
    # loop A stops before running it. The main thread's await is answered
    # all the same, and loop A's gets its page once loop A runs again.
    "a loop that stops with its delivery queued": """
s = q.extract_pages_async(HEAVY_FIRST)
made, held, resume = threading.Event(), threading.Event(), threading.Event()
got = {}


class HoldingLoop(asyncio.SelectorEventLoop):
    def call_soon_threadsafe(self, callback, *args, context=None):
        self.kept = (callback, args, context)
        handle = super().call_soon_threadsafe(self.stop)
        held.set()
        return handle


def thread_a():
    loop = HoldingLoop()
    future = make_await(loop, s)
    got["a pending"] = not future.done()
    made.set()
    if got["a pending"]:
        loop.run_forever()      # until the delivery is posted, and held
        resume.wait()
        callback, args, context = loop.kept
        loop.call_soon(callback, *args, context=context)
    got["a"] = loop.run_until_complete(outcome(future))
    loop.close()


a = threading.Thread(target=thread_a)
a.start()
made.wait()


async def main_reader():
    first = s.__anext__()
    if got["a pending"]:
        held.wait()
    return [await outcome(first)] + await read_all(s)


got["main"] = asyncio.run(main_reader())
resume.set()
a.join()
print(json.dumps(got))
""",
    # Loop A's await is the oldest, and loop A's thread is held in one of
    # its tasks (the loop runs, but runs nothing else) until the main
    # thread has read to the end: the main thread's awaits are answered
    # without loop A.
    "a loop held busy while its await waits": """
s = q.extract_pages_async(HEAVY_FIRST)
made, release = threading.Event(), threading.Event()
got = {}


def thread_a():
    async def task():
        future = s.__anext__()
        got["a pending"] = not future.done()
        made.set()
        release.wait()
        return await outcome(future)
    got["a"] = asyncio.run(task())


a = threading.Thread(target=thread_a)
a.start()
made.wait()
got["main"] = asyncio.run(read_all(s, timeout=30))
release.set()
a.join()
print(json.dumps(got))
""",
    # Loop A's await is the oldest and loop A is closed (its await never
    # cancelled): the page goes to the next await, nothing is raised there.
    "a closed loop's await at the front": """
s = q.extract_pages_async(HEAVY_FIRST)
loop = asyncio.new_event_loop()
future = make_await(loop, s)
got = {"a pending": not future.done()}
loop.close()
got["main"] = asyncio.run(read_all(s))
got["a"] = future.result().pageid if future.done() else "pending"
print(json.dumps(got))
""",
    # The loop's call_soon_threadsafe raises twice (as under a memory
    # limit): the delivery is asked again, and the await gets its page.
    "call_soon_threadsafe raises": """
class RaisingLoop(asyncio.SelectorEventLoop):
    refusals = 2

    def call_soon_threadsafe(self, *args, **kwargs):
        if self.refusals > 0 and threading.current_thread() is not threading.main_thread():
            self.refusals -= 1
            raise MemoryError("refused")
        return super().call_soon_threadsafe(*args, **kwargs)


loop = RaisingLoop()
s = q.extract_pages_async(HEAVY_FIRST)
got = {"a pending": True, "main": loop.run_until_complete(read_all(s, timeout=30)), "a": None}
loop.close()
print(json.dumps(got))
""",
    # A future whose set_result raises once: that await gets the error, and
    # its page goes to the next await.
    "set_result raises": """
class RefusingFuture(asyncio.Future):
    refusals = [1]

    def set_result(self, result):
        # Pages only: asyncio.wait_for's own futures are of this class too.
        if self.refusals[0] > 0 and isinstance(result, q.LTPage):
            self.refusals[0] -= 1
            raise RuntimeError("refused")
        super().set_result(result)


class RefusingLoop(asyncio.SelectorEventLoop):
    def create_future(self):
        return RefusingFuture(loop=self)


loop = RefusingLoop()
s = q.extract_pages_async(HEAVY_FIRST)
got = {"a pending": True, "main": loop.run_until_complete(read_all(s)), "a": None}
loop.close()
print(json.dumps(got))
""",
}

EXPECTED = {
    # (reader A's outcome, the main reader's), by whether A's await waited.
    "a loop that stops with its delivery queued": {True: (1, [2, 3, 4, 5, 6, "end"]),
                                                   False: (1, [2, 3, 4, 5, 6, "end"])},
    "a loop held busy while its await waits": {True: (1, [2, 3, 4, 5, 6, "end"]),
                                               False: (1, [2, 3, 4, 5, 6, "end"])},
    "a closed loop's await at the front": {True: ("pending", [1, 2, 3, 4, 5, 6, "end"]),
                                           False: (1, [2, 3, 4, 5, 6, "end"])},
    "call_soon_threadsafe raises": {True: (None, [1, 2, 3, 4, 5, 6, "end"])},
    "set_result raises": {True: (None, ["RuntimeError: refused", 1, 2, 3, 4, 5, 6, "end"])},
}


@pytest.mark.parametrize("name", sorted(LOOP_SCENARIOS))
def test_every_await_is_answered_on_its_own_loop(name):
    got = run_scenario(LOOP_SCENARIOS[name])
    assert (got["a"], got["main"]) == EXPECTED[name][got["a pending"]]


# ---- Contexts, borrows, closes ------------------------------------------------------------


def test_a_page_the_worker_hands_over_is_delivered_in_the_awaiting_tasks_context():
    got = run_scenario("""
who = contextvars.ContextVar("who", default="nobody")
seen = []


class RecordingFuture(asyncio.Future):
    def set_result(self, result):
        if isinstance(result, q.LTPage):  # not asyncio.wait_for's own futures
            seen.append(who.get())
        super().set_result(result)


class RecordingLoop(asyncio.SelectorEventLoop):
    def create_future(self):
        return RecordingFuture(loop=self)


async def reader():
    who.set("the reader")
    return await read_all(s)


loop = RecordingLoop()
s = q.extract_pages_async(HEAVY_FIRST)
pages = loop.run_until_complete(reader())
loop.close()
print(json.dumps([pages, seen]))
""")
    assert got == [[1, 2, 3, 4, 5, 6, "end"], ["the reader"] * 6]


def test_an_await_is_refused_while_a_close_is_being_set_up():
    got = run_scenario("""
seen = {}


class ReenteringLoop(asyncio.SelectorEventLoop):
    stream = None

    def create_future(self):
        s, self.stream = self.stream, None
        if s is not None:
            try:
                s.__anext__()
            except RuntimeError as e:
                seen["__anext__"] = str(e)
        return super().create_future()


async def main():
    s = q.extract_pages_async(HEAVY_FIRST)
    asyncio.get_running_loop().stream = s
    await s.aclose()
    return await outcome(s.__anext__())


loop = ReenteringLoop()
ending = loop.run_until_complete(main())
loop.close()
print(json.dumps([seen, ending]))
""")
    assert got == [{"__anext__": "Already borrowed"}, "end"]


def test_dropping_the_stream_closes_it_without_waiting_for_the_engine():
    # The document's data waits in its finaliser until the drop has
    # returned: a drop that waited for the engine to let the document go
    # would wait for ever.
    got = run_scenario("""
inside, dropped = threading.Event(), threading.Event()


class Data(bytes):
    def __del__(self):
        inside.set()
        dropped.wait()


s = q.extract_pages_async(Data(text_pages(["first", " ".join(f"w{i}" for i in range(150000)), "third"])))
first = asyncio.run(next_of(s))
del s           # the worker is on the second page
dropped.set()
print(json.dumps([first, inside.wait(120)]))
""")
    assert got == [1, True]


def test_readers_closed_from_another_thread_get_their_pages_in_order_then_the_end():
    got = run_scenario("""
DATA = text_pages([f"page {i}" for i in range(200)])
calls = threading.Lock()  # one call of the stream at a time (its borrow refuses others)


def read(s, got, three):
    async def reader():
        while True:
            with calls:
                future = s.__anext__()
            got.append(await outcome(future))
            if got[-1] == "end":
                return
            if len(got) == 3:
                three.set()
    asyncio.run(reader())


async def close(s):
    with calls:
        future = s.aclose()
    return await future


rounds = []
for _ in range(40):
    s = q.extract_pages_async(DATA)
    got, three = [], threading.Event()
    t = threading.Thread(target=read, args=(s, got, three))
    t.start()
    three.wait()
    closed = asyncio.run(close(s))
    t.join()
    rounds.append([closed is None, got[-1] == "end", got[:-1] == list(range(1, len(got)))] or got)
print(json.dumps(rounds))
""")
    assert all(r == [True, True, True] for r in got), got
