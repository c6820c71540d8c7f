"""How long Ctrl+C takes to stop buildDenseCloud, buildModel, buildTexture, buildUV and
classifyGroundPoints in plain python3.

Beside the benchmarks, by hand (the target lumak_interrupt_latency): the twelve monstree photos are
taken through every step at a small size, then each step is run at the size a script writer asks
(MediumQuality, HighFaceCount, an 8192 page) with SIGINT sent 1, 3 and 10 s after it began (a
delay past the step's own run is left out). Each line gives the time from the signal to the
KeyboardInterrupt and whether the chunk (cloud points and bytes, model faces and bytes, page) is
as it was. Options: --delays 1,3,10  --steps buildDenseCloud,...  --repeats N
--cloud MediumQuality (the starting cloud, which buildModel meshes)
--project PATH (start from this project instead, e.g. one with a cloud of millions of points; it is
only read). The steps use the threads the process may run on: `taskset -c 0` gives one.
"""
import argparse
import glob
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "extension"))
import interrupted_steps  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--photos", default=os.environ.get("LUMAK_SHARED_DATA", "/work/shared/data"))
    parser.add_argument("--delays", default="1,3,10")
    parser.add_argument("--steps", default=",".join(interrupted_steps.STEPS))
    parser.add_argument("--repeats", type=int, default=1)
    parser.add_argument("--cloud", default="LowQuality", help="quality of the starting dense cloud")
    parser.add_argument("--project", help="a project to start from instead of preparing one")
    options = parser.parse_args()
    photos = sorted(glob.glob(os.path.join(options.photos, "monstree", "*.JPG")))
    if not photos and not options.project:
        sys.exit("no monstree photos in %s" % options.photos)
    delays = [float(d) for d in options.delays.split(",")]
    with tempfile.TemporaryDirectory(prefix="lumak_interrupt_latency_") as folder:
        if options.project:
            project = os.path.abspath(options.project)
        else:
            project = os.path.join(folder, "start", "start.lkx")
            os.makedirs(os.path.dirname(project))
            interrupted_steps.prepare(photos, project, options.cloud)
        print("%-16s %8s %10s %12s %10s  %s" % ("step", "signal", "run (s)", "latency (s)", "unchanged", "outcome"))
        worst = 0.0
        for step in options.steps.split(","):
            whole = interrupted_steps.interrupt(project, folder, step, None)
            length = whole["ended"] - whole["begun"]
            print("%-16s %8s %10.2f %12s %10s  %s" % (step, "none", length, "-", "-", whole["outcome"]), flush=True)
            for delay in delays:
                if delay >= length:
                    continue
                for _ in range(options.repeats):
                    run = interrupted_steps.interrupt(project, folder, step, delay)
                    latency = run["latency"]
                    shown = "%.3f" % latency if latency is not None else "too late"
                    worst = max(worst, latency or 0.0)
                    print("%-16s %7.1fs %10.2f %12s %10s  %s" % (step, delay, run["ended"] - run["begun"], shown,
                                                               run["before"] == run["after"], run["outcome"]),
                          flush=True)
        print("longest stop: %.3f s" % worst)


if __name__ == "__main__":
    main()
