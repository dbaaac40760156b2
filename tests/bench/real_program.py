"""A real ARM program for `make bench BENCH_REAL=1`: one file of a Debian
armhf binary package of an ordinary program, fetched by apt with a private
state (binary indexes for armhf only, derived from the machine's own deb
entries; nothing in /etc or /var is touched) and cached beside the
dependency sources.

    real_program.py PACKAGE PATH     prints the cached file's path
"""
import glob
import os
import re
import subprocess
import sys


def cache_dir():
    if os.environ.get("KAVRO_CACHE"):
        return os.environ["KAVRO_CACHE"]
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "kavroboot")


def binary_list(text):
    """The `deb` lines of a one-line-style sources list, as they are."""
    return "".join(line.strip() + "\n" for line in text.splitlines() if re.match(r"\s*deb\s", line))


def binary_stanzas(text):
    """The stanzas of a deb822 sources file that carry binary packages,
    with `deb` as their only type; stanzas for sources only are dropped."""
    out = []
    for stanza in re.split(r"\n\s*\n", text):
        lines = stanza.strip("\n").splitlines()
        kept, binary = [], False
        for line in lines:
            m = re.match(r"Types:\s*(.*)$", line, re.IGNORECASE)
            if m:
                binary = "deb" in m.group(1).split()
                kept.append("Types: deb")
            else:
                kept.append(line)
        if binary:
            out.append("\n".join(kept) + "\n")
    return "\n".join(out)


def apt_options(state):
    return ["-o", f"Dir::Etc::SourceList={state}/etc/sources.list",
            "-o", f"Dir::Etc::SourceParts={state}/etc/sources.list.d",
            "-o", f"Dir::State::Lists={state}/lists", "-o", f"Dir::Cache={state}/cache",
            "-o", f"Dir::Etc::Preferences={state}/etc/preferences",
            "-o", f"Dir::Etc::PreferencesParts={state}/etc/preferences.d",
            "-o", "APT::Sandbox::User=root", "-o", "Debug::NoLocking=1",
            "-o", "APT::Architecture=armhf", "-o", "APT::Architectures=armhf"]


def private_state(state, etc="/etc/apt"):
    for sub in ("lists/partial", "cache/archives/partial", "etc/sources.list.d", "etc/preferences.d"):
        os.makedirs(os.path.join(state, sub), exist_ok=True)
    text = ""
    for f in [os.path.join(etc, "sources.list")] + sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.list"))):
        if os.path.isfile(f):
            text += binary_list(open(f).read())
    with open(os.path.join(state, "etc", "sources.list"), "w") as f:
        f.write(text)
    parts = [binary_stanzas(open(f).read()) for f in sorted(glob.glob(os.path.join(etc, "sources.list.d", "*.sources")))]
    with open(os.path.join(state, "etc", "sources.list.d", "bin.sources"), "w") as f:
        f.write("\n".join(p for p in parts if p))


def fetch(package, path):
    """The cached copy of PATH from PACKAGE:armhf, fetched on first use."""
    cache = cache_dir()
    want = os.path.join(cache, "bench", package, path.lstrip("/"))
    if os.path.isfile(want):
        return want
    state = os.path.join(cache, "apt-armhf")
    private_state(state)
    opts = apt_options(state)
    if not os.path.exists(os.path.join(state, ".updated")):
        subprocess.run(["apt-get", *opts, "-qq", "update"], check=True, stdout=sys.stderr)
        open(os.path.join(state, ".updated"), "w").close()
    # A private directory per run, renamed into place: concurrent first runs
    # each fetch, and the last rename wins with the same files.
    tmp = os.path.join(cache, "bench", f".{package}.{os.getpid()}")
    subprocess.run(["rm", "-rf", tmp], check=True)
    os.makedirs(tmp)
    subprocess.run(["apt-get", *opts, "-qq", "download", f"{package}:armhf"], check=True, cwd=tmp, stdout=sys.stderr)
    debs = glob.glob(os.path.join(tmp, "*.deb"))
    if len(debs) != 1:
        raise SystemExit(f"bench: apt-get download {package}:armhf gave {len(debs)} packages")
    subprocess.run(["dpkg-deb", "-x", debs[0], os.path.join(tmp, "root")], check=True)
    got = os.path.join(tmp, "root", path.lstrip("/"))
    if not os.path.isfile(got) or os.path.islink(got):
        raise SystemExit(f"bench: {package}:armhf has no regular file {path}")
    final = os.path.join(cache, "bench", package)
    os.makedirs(os.path.dirname(final), exist_ok=True)
    subprocess.run(["rm", "-rf", final], check=True)
    os.rename(os.path.join(tmp, "root"), final)
    os.rename(debs[0], os.path.join(final, os.path.basename(debs[0])))
    subprocess.run(["rm", "-rf", tmp], check=True)
    return want


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit("usage: real_program.py PACKAGE PATH")
    print(fetch(sys.argv[1], sys.argv[2]))
