"""Proves that scripts/wine-run.sh starts wine whatever address-space randomisation does to it.

Debian's wine64 loads at a fixed address; with randomisation the kernel now and then puts the process's heap
over the page where wine maps its shared user data (0x7ffe0000), and wine exits 1 having run nothing. A shim
(OccupySharedUserData.c, compiled here with the host's C compiler) occupies that page in every process that
runs randomised, so that what is chance otherwise happens every time. With it preloaded a trivial program
must fail through plain wine, whose standard error names the shared user data, and run through wine-run.sh.
Where setarch -R is refused (a seccomp filter that allows no such personality) wine-run.sh starts wine as it
is and this is skipped, with the reason.

    shared_user_data.py --cc CC --shim SHIM.c --prefix WINEPREFIX --wine-run WINE_RUN -- PROGRAM

Exits 0 when proven, 77 when skipped, 1 with the reason otherwise."""

import argparse
import os
import platform
import subprocess
import sys
import tempfile

SKIPPED = 77
TIMEOUT = 60
SAID_BY_PLAIN_WINE = "failed to map the shared user data"
SAID_BY_PROGRAM = "the trivial program ran"


def run(command, environment):
    """The command's exit code, standard output and standard error."""
    try:
        done = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, errors="replace", timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        sys.exit("%s did not end within %d s" % (" ".join(command), TIMEOUT))
    return done.returncode, done.stdout, done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cc", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("program", nargs=1)
    options = parser.parse_args()
    program = options.program[0]

    code, _, said = run(["setarch", platform.machine(), "-R", "true"], dict(os.environ))
    if code != 0:
        print("skipped: setarch -R is refused here (%s), so wine-run.sh starts wine as it is"
              % (said.strip() or "exit %d" % code))
        sys.exit(SKIPPED)

    with tempfile.TemporaryDirectory(prefix="nf-shared-user-data-") as directory:
        shim = os.path.join(directory, "occupy.so")
        code, _, said = run([options.cc, "-shared", "-fPIC", "-o", shim, options.shim], dict(os.environ))
        if code != 0:
            sys.exit("cannot build the shim with %s:\n%s" % (options.cc, said))
        environment = dict(os.environ, NF_WINEPREFIX=options.prefix, WINEPREFIX=options.prefix, LD_PRELOAD=shim)

        # wine-run.sh first: it also starts the prefix's server the way that keeps no pipe of ours open.
        code, out, said = run([options.wine_run, program], environment)
        if code != 0 or SAID_BY_PROGRAM not in out:
            sys.exit("through wine-run.sh the program exited %d, saying:\n%s%s" % (code, out, said))
        print("through wine-run.sh: %s" % out.strip())

        plain = dict(environment, WINEDEBUG="-all,err+virtual")
        code, out, said = run(["wine", program], plain)
        if code == 0 or SAID_BY_PLAIN_WINE not in said:
            sys.exit("through plain wine the program exited %d without naming the shared user data, saying:\n%s%s"
                     % (code, out, said))
        print("through plain wine: exit %d, %s" % (code, said.strip()))


if __name__ == "__main__":
    main()
