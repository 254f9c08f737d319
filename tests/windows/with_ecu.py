r"""Runs a Windows program under wine against simulated ECUs: the driver of the Windows tests.

The peers are started here, one simulator per ECU, of either kind:
- --ecusim: the Linux build's ecusim, its pty mapped as a COM port of a number that no other running test
  holds ($WINEPREFIX/dosdevices/comN -> /dev/pts/M); under wine a Windows program can start a Linux program
  but cannot wait for it;
- --windows-ecusim: the Windows build's ecusim.exe under wine, serving a named pipe of a name that no other
  running test uses (\\.\pipe\nf-test-PID-N), as a virtual machine's serial port is served.
The program's arguments have {port} (the first ECU's port), {port1}, {port2}, ... filled in, and
NF_TEST_PORT holds the first one. Afterwards the simulators are stopped and the COM ports removed, on every
path. With --ecus 0 there is no peer (nativeflash --simulate brings its own).

    with_ecu.py (--ecusim ECUSIM | --windows-ecusim ECUSIM_EXE) --prefix WINEPREFIX --wine-run WINE_RUN
                [--ecus N] [--ecusim-arg ARG]... [--firmware FILE] [--expect-exit CODE]
                [--expect-output TEXT]... [--expect-no-output TEXT]... [--expect-lf-lines] [--terminal]
                -- PROGRAM ARGUMENT...

--firmware: the first simulator's memory must hold FILE afterwards. --expect-exit (default 0) and
--expect-output: what the program must end with and say (standard output and error together);
--expect-no-output: what it must not say. --expect-lf-lines: every line of the program's output ends in LF
alone, none in CR LF. --terminal: the program's standard streams are a pseudo-terminal, which wine makes its
console; what the program said is then what that console showed, less wine's own cursor and erase
sequences."""

import argparse
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from srecords import read_srecords  # noqa: E402

FIRST_PORT = 10  # COM10 and above take the \\.\ form, which the tests so cover
LAST_PORT = 250
# Below the tests' own limit (120 s in tests/windows/CMakeLists.txt), so that a program that hangs is reported
# here, with what it said, before ctest ends the whole test.
PROGRAM_TIMEOUT = 90


def fill(text, names):
    """The text with each {port...} name replaced by its COM port."""
    for name, port in names.items():
        text = text.replace(name, port)
    return text


def running(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


class ComPort:
    """A COM port number held by this process: a directory that only one process can make (a holder that
    died leaves its number to the next), and the dosdevices link."""

    def __init__(self, prefix, target):
        locks = os.path.join(prefix, "nf-com-locks")
        os.makedirs(locks, exist_ok=True)
        for number in range(FIRST_PORT, LAST_PORT + 1):
            lock = os.path.join(locks, str(number))
            try:
                os.mkdir(lock)
            except FileExistsError:
                try:
                    with open(os.path.join(lock, "pid")) as file:
                        holder = int(file.read())
                except (OSError, ValueError):
                    continue  # being made by its holder right now
                if running(holder):
                    continue
                os.replace(lock, lock + ".stale.%d" % os.getpid())
                subprocess.run(["rm", "-rf", lock + ".stale.%d" % os.getpid()])
                try:
                    os.mkdir(lock)
                except FileExistsError:
                    continue
            with open(os.path.join(lock, "pid"), "w") as file:
                file.write(str(os.getpid()))
            self.lock = lock
            self.name = "COM%d" % number
            self.link = os.path.join(prefix, "dosdevices", "com%d" % number)
            if os.path.lexists(self.link):
                os.remove(self.link)
            os.symlink(target, self.link)
            return
        sys.exit("no free COM port number from %d to %d" % (FIRST_PORT, LAST_PORT))

    def release(self):
        if os.path.lexists(self.link):
            os.remove(self.link)
        subprocess.run(["rm", "-rf", self.lock])


def run_on_terminal(command, environment, timeout):
    """Runs the command on a pseudo-terminal of 160 columns (nothing the tests look for wraps); returns its exit
    status and what the terminal showed, with wine's console sequences (cursor hidden and shown, a run of blanks
    drawn as "erase the line, move right") made plain text again, or None for the status when it did not end
    in time."""
    controller, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 160, 0, 0))
    process = subprocess.Popen(command, env=environment, stdin=terminal, stdout=terminal, stderr=terminal,
                               start_new_session=True)
    os.close(terminal)
    shown = b""
    deadline = time.monotonic() + timeout
    while True:
        ready, _, _ = select.select([controller], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            process.kill()
            break
        try:
            data = os.read(controller, 65536)
        except OSError:  # EIO: every holder of the terminal has closed it
            break
        if not data:
            break
        shown += data
    os.close(controller)
    try:
        status = process.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        status = None
    shown = re.sub(rb"\x1b\[\?25[lh]", b"", shown)
    shown = re.sub(rb"\x1b\[K\x1b\[(\d+)C", lambda blanks: b" " * int(blanks.group(1)), shown)
    return status, shown.replace(b"\r", b"")


def windows_path(path):
    """The path as a Windows program under wine is given it: a drive letter and backslashes (Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def start_simulator(options, index, memory_file, environment):
    """The simulator of the index-th ECU and the name of its port; its first line names the port."""
    arguments = list(options.ecusim_arg)
    if options.windows_ecusim:
        pipe = "\\\\.\\pipe\\nf-test-%d-%d" % (os.getpid(), index + 1)
        command = [options.wine_run, options.windows_ecusim, "--pipe", pipe] + arguments
        if index == 0:
            command += ["--memory-file", windows_path(memory_file)]
    else:
        command = [options.ecusim] + arguments
        if index == 0:
            command += ["--memory-file", memory_file]
    simulator = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 text=True)
    return simulator, simulator.stdout.readline().strip()


def main():
    parser = argparse.ArgumentParser()
    kind = parser.add_mutually_exclusive_group(required=True)
    kind.add_argument("--ecusim")
    kind.add_argument("--windows-ecusim")
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--ecus", type=int, default=1)
    parser.add_argument("--ecusim-arg", action="append", default=[])
    parser.add_argument("--firmware")
    parser.add_argument("--expect-exit", type=int, default=0)
    parser.add_argument("--expect-output", action="append", default=[])
    parser.add_argument("--expect-no-output", action="append", default=[])
    parser.add_argument("--expect-lf-lines", action="store_true")
    parser.add_argument("--terminal", action="store_true")
    parser.add_argument("command", nargs="+")
    options = parser.parse_args()

    environment = dict(os.environ, NF_WINEPREFIX=options.prefix)
    if not os.path.isdir(os.path.join(options.prefix, "dosdevices")):
        subprocess.run([options.wine_run, "cmd", "/c", "exit"], env=environment, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    simulators, ports, names = [], [], {}
    with tempfile.TemporaryDirectory(prefix="nf-windows-") as directory:
        memory_file = os.path.join(directory, "memory.srec")
        try:
            for index in range(options.ecus):
                simulator, port = start_simulator(options, index, memory_file, environment)
                simulators.append(simulator)
                if options.windows_ecusim:
                    if not port.startswith("\\\\.\\pipe\\"):
                        sys.exit("ecusim.exe did not name its pipe (it said %r)" % port)
                    names["{port%d}" % (index + 1)] = port
                else:
                    if not port.startswith("/dev/"):
                        sys.exit("ecusim did not name its pty (it said %r)" % port)
                    ports.append(ComPort(options.prefix, port))
                    names["{port%d}" % (index + 1)] = ports[-1].name
            if simulators:
                names["{port}"] = names["{port1}"]
                environment["NF_TEST_PORT"] = names["{port}"]
            command = [options.wine_run] + [fill(part, names) for part in options.command]
            if options.terminal:
                returncode, raw_output = run_on_terminal(command, environment, PROGRAM_TIMEOUT)
                if returncode is None:
                    sys.stdout.write(raw_output.decode(errors="replace"))
                    sys.exit("%s did not end within %d s" % (options.command[0], PROGRAM_TIMEOUT))
            else:
                try:
                    program = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL,
                                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                             timeout=PROGRAM_TIMEOUT)
                except subprocess.TimeoutExpired as timeout:
                    said = timeout.output or b""
                    sys.stdout.write(said.decode(errors="replace"))
                    sys.exit("%s did not end within %d s" % (options.command[0], PROGRAM_TIMEOUT))
                returncode, raw_output = program.returncode, program.stdout
            output = raw_output.decode(errors="replace").replace("\r\n", "\n")
            sys.stdout.write(output)
            if options.firmware and returncode == 0:
                # The simulator writes its memory once the master has reset it, and ends.
                try:
                    simulators[0].wait(timeout=10)
                except subprocess.TimeoutExpired:
                    sys.exit("ecusim did not end within 10 s after the program: no reset reached it")
        finally:
            for simulator in simulators:
                if simulator.poll() is None:
                    simulator.kill()
                simulator.wait()
                simulator.stdout.close()
            for port in ports:
                port.release()

        if returncode != options.expect_exit:
            sys.exit("%s exited %d, expected %d" % (options.command[0], returncode, options.expect_exit))
        for text in options.expect_output:
            if fill(text, names) not in output:
                sys.exit("%s did not say %r" % (options.command[0], fill(text, names)))
        for text in options.expect_no_output:
            if fill(text, names) in output:
                sys.exit("%s said %r" % (options.command[0], fill(text, names)))
        if options.expect_lf_lines and b"\r\n" in raw_output:
            sys.exit("%s ended lines in CR LF" % options.command[0])
        if options.firmware:
            expected = read_srecords(options.firmware)
            memory = read_srecords(memory_file)
            differing = [address for address, byte in expected.items() if memory.get(address) != byte]
            if differing:
                sys.exit("the simulated ECU's memory differs from %s at 0x%08X" % (options.firmware, differing[0]))
            print("with_ecu.py: the simulated ECU's memory equals %s (%d bytes)" % (options.firmware, len(expected)))


if __name__ == "__main__":
    main()
