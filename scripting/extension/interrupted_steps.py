"""Ctrl+C sent into a running step of a plain python3 with the module, from outside.

A child python3 opens a project, notes what its chunk holds, starts one step and prints a line as
it does; the parent sends SIGINT a given time after that line. The child prints when the
KeyboardInterrupt reached it (CLOCK_MONOTONIC, one clock for both processes) and what the chunk
holds then. Used by the real-photo test beside it and by the latency run in scripting/bench.
"""
import json
import os
import re
import select
import signal
import subprocess
import sys
import time

# Every step the run knows: its call on `chunk`, as the script writer types it.
STEPS = {
    "buildDenseCloud": "chunk.buildDenseCloud(quality=L.MediumQuality)",
    "buildModel": "chunk.buildModel(face_count=L.HighFaceCount)",
    "buildTexture": "chunk.buildTexture(size=8192)",
    "buildUV": "chunk.buildUV()",
    "classifyGroundPoints": "chunk.dense_cloud.classifyGroundPoints()",
}

# The monstree photos through every step, small enough to be quick: the state the runs start from.
PREPARE = """
import sys
import Lumakorde as L
photos, path, quality = sys.argv[1].split(";"), sys.argv[2], getattr(L, sys.argv[3])
doc = L.Document()
chunk = doc.addChunk()
assert chunk.addPhotos(photos)
assert chunk.matchPhotos(accuracy=L.MediumAccuracy, keypoint_limit=10000)
assert chunk.alignCameras()
assert chunk.buildDenseCloud(quality=quality)
assert chunk.buildModel(face_count=2000)
assert chunk.buildUV()
assert chunk.buildTexture(size=512)
assert doc.save(path)
"""

CHILD = """
import hashlib
import json
import os
import signal
import sys
import time
import Lumakorde as L
path, scratch = sys.argv[1], sys.argv[2]
doc = L.Document()
assert doc.open(path)
chunk = doc.chunk

def digest(name):
    with open(name, "rb") as f:
        value = hashlib.sha256(f.read()).hexdigest()
    os.remove(name)
    return value

def state():
    cloud, model = chunk.dense_cloud, chunk.model
    held = {"points": cloud.point_count if cloud else None, "faces": len(model.faces) if model else None}
    if cloud:
        name = os.path.join(scratch, "points.ply")
        assert chunk.exportPoints(name, source=L.DensePoints, normals=False)
        held["cloud_bytes"] = digest(name)
    if model:
        name = os.path.join(scratch, "model.ply")
        assert chunk.exportModel(name, texture=False, cameras=False)
        held["model_bytes"] = digest(name)
        page = model.texture()
        held["page"] = [page.width, page.height, hashlib.sha256(page.tostring()).hexdigest()] if page else None
    return held

before = state()
print("|begun|", flush=True)
begun = time.monotonic()
try:
    outcome = "returned %s" % CALL
except KeyboardInterrupt as error:
    outcome = "interrupted %r" % str(error)
ended = time.monotonic()
# What the chunk holds is read with no signal to cut it short.
signal.signal(signal.SIGINT, signal.SIG_IGN)
print("|%s|" % json.dumps({"outcome": outcome, "begun": begun, "ended": ended, "before": before,
                            "after": state()}), flush=True)
"""


def environment():
    # The step's own lines would only slow the pipe; the threads are the machine's.
    return dict(os.environ)


def prepare(photos, path, quality="LowQuality"):
    """Writes the starting project at path, its cloud of quality; raises with the child's output
    when it fails."""
    done = subprocess.run([sys.executable, "-c", PREPARE, ";".join(photos), path, quality], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=environment())
    if done.returncode != 0 or not os.path.exists(path):
        raise RuntimeError("can't prepare %s:\n%s" % (path, done.stdout.decode(errors="replace")[-4000:]))


def interrupt(path, scratch, step, delay, limit=900):
    """Runs step on the project at path and sends SIGINT delay seconds after it began (None: never).

    Returns a dict: outcome ("interrupted 'aborted by user'" or "returned True/False"), signalled
    (the monotonic time of the signal, or None when the step ended first), ended, before, after,
    and latency (ended - signalled, or None).
    """
    with subprocess.Popen([sys.executable, "-c", CHILD.replace("CALL", STEPS[step]), path, scratch], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=environment()) as child:
        seen, signalled = b"", None
        try:
            deadline = time.monotonic() + limit
            begun_at = None
            while time.monotonic() < deadline:
                if begun_at is None and b"|begun|" in seen:
                    begun_at = time.monotonic()
                wait = 1.0
                if begun_at is not None and delay is not None and signalled is None:
                    wait = max(0.0, begun_at + delay - time.monotonic())
                    if wait == 0.0:
                        signalled = time.monotonic()
                        child.send_signal(signal.SIGINT)
                        continue
                if select.select([child.stdout], [], [], min(wait, 1.0))[0]:
                    block = os.read(child.stdout.fileno(), 65536)
                    if not block:
                        break
                    seen += block
            child.wait(timeout=max(1.0, deadline - time.monotonic()))
        finally:
            if child.poll() is None:
                child.kill()
    text = seen.decode(errors="replace")
    # The step's own last line may still be open when the outcome follows it.
    lines = re.findall(r"\|(\{.*\})\|$", text, re.MULTILINE)
    if child.returncode != 0 or not lines:
        raise RuntimeError("%s: the child ended with %s:\n%s" % (step, child.returncode, text[-4000:]))
    result = json.loads(lines[-1])
    # A signal sent after the step had ended came too late to be a measure of it.
    if signalled is not None and signalled > result["ended"]:
        signalled = None
    result["signalled"] = signalled
    result["latency"] = result["ended"] - signalled if signalled is not None else None
    return result
