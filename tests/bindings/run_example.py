"""Runs a README example against ecusim: starts the simulator, runs the command with {port} and {firmware}
filled in, and fails unless the example exits 0, its output (the component's log, which each example shows)
says that verify confirmed every byte of the firmware, and the simulator's memory holds the firmware. With
--missing-port the command gets a port that does not exist instead, and must fail and say why as the system
does ("No such file or directory").

    run_example.py [--missing-port] ECUSIM FIRMWARE COMMAND..."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from srecords import read_srecords  # noqa: E402

# The log line of a verify that confirmed the whole firmware; "{}" is its number of bytes.
VERIFIED = "Verify complete: {} bytes equal the firmware ("


MISSING_PORT = "/dev/ttyNF-missing"
MISSING_REASON = MISSING_PORT + ": No such file or directory"


def missing_port(firmware, command):
    example = subprocess.run([part.format(port=MISSING_PORT, firmware=firmware) for part in command], timeout=60,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    sys.stdout.write(example.stdout)
    sys.stderr.write(example.stderr)
    if example.returncode == 0:
        sys.exit("the example exited 0 with a missing port")
    # The example's own words, not the component's log before them: its last line on standard error.
    lines = [line for line in example.stderr.splitlines() if line.strip()]
    if not lines or MISSING_REASON not in lines[-1]:
        sys.exit("the example's last line on standard error has no \"%s\"" % MISSING_REASON)
    print("the example failed and said why: %s" % lines[-1])


def main():
    if sys.argv[1] == "--missing-port":
        missing_port(sys.argv[3], sys.argv[4:])
        return
    ecusim, firmware, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    with tempfile.TemporaryDirectory(prefix="nf-example-") as directory:
        memory_file = os.path.join(directory, "memory.srec")
        # ecusim is instrumented on its own in a sanitizer build: no runtime preloaded for it.
        child_environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
        sim = subprocess.Popen([ecusim, "--flash", "0x08000000:0x20000", "--memory-file", memory_file],
                               stdout=subprocess.PIPE, text=True, env=child_environment)
        try:
            port = sim.stdout.readline().strip()
            example = subprocess.run([part.format(port=port, firmware=firmware) for part in command], timeout=60,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            sys.stdout.write(example.stdout)
            sys.stderr.write(example.stderr)
            if example.returncode != 0:
                sys.exit("the example exited %d" % example.returncode)
            if sim.wait(timeout=10) != 0:
                sys.exit("ecusim did not end cleanly")
        finally:
            if sim.poll() is None:
                sim.kill()
                sim.wait()
            sim.stdout.close()
        expected = read_srecords(firmware)
        memory = read_srecords(memory_file)
        differing = [address for address, byte in expected.items() if memory.get(address) != byte]
        if differing:
            sys.exit("the memory differs from %s at 0x%08X" % (firmware, differing[0]))
        if VERIFIED.format(len(expected)) not in example.stdout + example.stderr:
            sys.exit("the example's output has no \"%s\"" % VERIFIED.format(len(expected)))
        print("the example flashed and verified %s: %d bytes equal" % (firmware, len(expected)))


if __name__ == "__main__":
    main()
