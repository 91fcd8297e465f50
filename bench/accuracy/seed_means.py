#!/usr/bin/env python3
"""The lens and matte figures over several scenes, against their goals.

At errors of a few thousandths of a percent and degree, one clip's ratio of
two solves swings by a factor of two or more from scene to scene: the goals
are read on the means over the scenes, each scene's figures printed beside.

usage: seed_means.py [WORK_FOLDER]

Runs bench/accuracy/lens.sh and bench/accuracy/matte.sh once a seed (each
seed its own work folder under WORK_FOLDER; clips already rendered there are
reused) and prints:
  - lens: "Known Lens" against the clean clip (ratio of the mean centre and
    rotation errors, goal 1.2; the RMS difference, goal 0.1 px), "Refine
    Known Lens" and "Unknown Lens" against "Known Lens" (goal 1.5) and the
    largest error of the k1 found (goal 5 %);
  - matte: every matte component against the clip rendered without the box
    (goal 1.5), on every frame size.
Environment: SEEDS (default "1 2 3 4 5 6"), BUILD (as the scripts take it),
LENS_SIZE (default the script's 960x540), MATTE_SIZES (default "640x360
960x540"), JOBS (seeds run at once, default 2), KEEP (1: a scene's table that
a finished run left in WORK_FOLDER is read again instead of run, so that an
interrupted run, or one with more seeds, runs only what is missing; only
with the same build and settings).
"""
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))


def run(script, work, env_extra):
    env = dict(os.environ)
    # The scene and the size are this script's to give, not the caller's.
    for name in ("ACCURACY_ROWS", "SEED", "SIZE"):
        env.pop(name, None)
    env.update(env_extra)
    log = work + ".log"
    # A table is written beside its final name and moved there only once its
    # script has succeeded, so that KEEP never reads a cut-off one.
    if not (os.environ.get("KEEP") == "1" and os.path.exists(log)):
        part = log + ".part"
        with open(part, "w") as out:
            status = subprocess.call(["bash", os.path.join(HERE, script), work], stdout=out,
                                     stderr=subprocess.STDOUT, env=env)
        if status != 0:
            sys.exit("seed_means: %s failed (%d), see %s" % (script, status, part))
        os.replace(part, log)
    table = {}
    header = None
    for line in open(log):
        fields = line.split()
        if not fields:
            continue
        if fields[0] == "case":
            header = fields
        elif header and len(fields) == len(header):
            table[fields[0]] = dict(zip(header, fields))
    return table


def number(row, name):
    return float(row[name])


def mean_ratio(tops, bottoms, name, seeds):
    """The mean of one figure over the scenes, top rows over bottom rows."""
    b = sum(number(bottoms[s], name) for s in seeds)
    return sum(number(tops[s], name) for s in seeds) / b if b > 0 else float("nan")


def scene_ratio(tops, bottoms, name, seed):
    return number(tops[seed], name) / number(bottoms[seed], name)


def lens_report(tables):
    seeds = sorted(tables)
    print("lens (%d scenes): centre and rotation ratios of the means; per scene, rotation" %
          len(seeds))
    clean = {s: tables[s]["clean-none"] for s in seeds}
    cases = sorted({c[:-len("-known")] for s in seeds for c in tables[s] if c.endswith("-known")})
    for case in cases:
        known = {s: tables[s][case + "-known"] for s in seeds}
        centre = mean_ratio(known, clean, "centre%", seeds)
        rot = mean_ratio(known, clean, "rot_rms", seeds)
        rms = [number(known[s], "rms_px") - number(clean[s], "rms_px") for s in seeds]
        print("  %-16s known / clean: centre %.2f, rotation %.2f (goal 1.2); RMS difference "
              "%+.3f px on the mean, %+.3f at most (goal 0.1)" %
              (case, centre, rot, sum(rms) / len(rms), max(rms)))
        for solver in ("refine", "unknown"):
            name = case + "-" + solver
            rows = {s: tables[s][name] for s in seeds if name in tables[s]}
            if not rows:
                continue
            got = sorted(rows)
            centre = mean_ratio(rows, known, "centre%", got)
            rot = mean_ratio(rows, known, "rot_rms", got)
            per = " ".join("%.2f" % scene_ratio(rows, known, "rot_rms", s) for s in got)
            k1 = max(abs(number(rows[s], "k1") / number(rows[s], "k1_true") - 1.0) * 100.0
                     for s in got)
            print("  %-16s %-7s / known: centre %.2f, rotation %.2f (goal 1.5); k1 within "
                  "%.2f %% (goal 5); per scene %s" % (case, solver, centre, rot, k1, per))


def matte_report(size, tables):
    seeds = sorted(tables)
    print("matte at %s (%d scenes): ratios of the means to no-box; per scene, centre/rotation" %
          (size, len(seeds)))
    base = {s: tables[s]["no-box"] for s in seeds}
    for case in tables[seeds[0]]:
        if case == "no-box":
            continue
        rows = {s: tables[s][case] for s in seeds}
        centre = mean_ratio(rows, base, "centre_pct", seeds)
        rot = mean_ratio(rows, base, "rot_rms_deg", seeds)
        per = " ".join("%.2f/%.2f" % (scene_ratio(rows, base, "centre_pct", s),
                                      scene_ratio(rows, base, "rot_rms_deg", s)) for s in seeds)
        print("  %-26s centre %.2f, rotation %.2f; per scene %s" % (case, centre, rot, per))


def main():
    if len(sys.argv) > 2 or (len(sys.argv) == 2 and sys.argv[1].startswith("-")):
        sys.exit(__doc__.strip())
    work = sys.argv[1] if len(sys.argv) == 2 else tempfile.mkdtemp()
    os.makedirs(work, exist_ok=True)
    seeds = os.environ.get("SEEDS", "1 2 3 4 5 6").split()
    sizes = os.environ.get("MATTE_SIZES", "640x360 960x540").split()
    jobs = max(1, int(os.environ.get("JOBS", "2")))
    lens_env = {"SIZE": os.environ["LENS_SIZE"]} if os.environ.get("LENS_SIZE") else {}

    tasks = [("lens", None, s) for s in seeds] + [("matte", z, s) for z in sizes for s in seeds]

    def one(task):
        kind, size, seed = task
        if kind == "lens":
            return task, run("lens.sh", os.path.join(work, "lens-%s" % seed),
                             dict(lens_env, SEED=seed))
        return task, run("matte.sh", os.path.join(work, "matte-%s-%s" % (size, seed)),
                         {"SEED": seed, "SIZE": size})

    with ThreadPoolExecutor(jobs) as pool:
        results = dict(pool.map(one, tasks))
    lens_report({s: results[("lens", None, s)] for s in seeds})
    for size in sizes:
        matte_report(size, {s: results[("matte", size, s)] for s in seeds})


if __name__ == "__main__":
    main()
