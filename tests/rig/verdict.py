"""What the rig scripts share: their context, one outcome per run, the
common options, and the verdicts: one line per run ("PASS name" /
"FAIL name: reasons"), then "N passed, N failed"."""
import os
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass


@dataclass
class Ctx:
    build: str
    make: str
    verbose: bool
    work: str = None
    image: str = None   # the packed image, for scripts that pack it once
    app: str = None     # the LoadFile2 test application

    def path(self, *names):
        return os.path.join(self.work, *names)


@dataclass
class Outcome:
    name: str
    failures: list
    detail: str = ""
    note: str = ""
    row: int = None


def add_options(ap, verbose_help="print each report"):
    ap.add_argument("--build", default="build")
    ap.add_argument("--make", default="make")
    ap.add_argument("--verbose", action="store_true", help=verbose_help)
    ap.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2))


def setup_failed(e):
    print(f"FAIL setup: {e}")
    print("0 passed, 1 failed")
    return 1


def run_jobs(ctx, jobs, workers, call, name_of=lambda fn, args: args[0]):
    """Runs each (fn, args) job as call(fn, args), in parallel, and prints
    their verdicts in job order; returns the outcomes."""
    def one(job):
        fn, args = job
        try:
            return call(fn, args)
        except Exception as e:  # a broken run is that run's failure
            return Outcome(name_of(fn, args), [f"{type(e).__name__}: {e}"])

    outcomes = []
    with ThreadPoolExecutor(max_workers=workers) as pool:
        for out in pool.map(one, jobs):
            outcomes.append(out)
            if ctx.verbose and out.detail:
                print(f"--- {out.name}\n{out.detail}")
            note = f" ({out.note})" if out.note else ""
            if out.failures:
                print(f"FAIL {out.name}: {'; '.join(str(f) for f in out.failures)}{note}")
            else:
                print(f"PASS {out.name}{note}")
    return outcomes


def summary(outcomes):
    """Prints the count line; returns the exit status."""
    failed = sum(1 for o in outcomes if o.failures)
    print(f"{len(outcomes) - failed} passed, {failed} failed")
    return 1 if failed else 0

