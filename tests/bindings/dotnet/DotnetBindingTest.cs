// The C# binding end to end: flashes and verifies the simulated ECU (ecusim, started per case) through
// libnativeflasher_c and compares its memory file with the firmware; with the argument "arguments", the
// component's argument errors as .NET exceptions (run with the library whose converter refuses marked texts).
// Exits non-zero when any check fails. Usage: DotnetBindingTest.exe flash|arguments ECUSIM DEMO_FIRMWARE
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using NativeFlash;

static class DotnetBindingTest
{
    static int passed;
    static int failed;
    static string ecusim;
    static string demoFirmware;

    static void Check(bool condition, string what)
    {
        if (condition) { ++passed; return; }
        ++failed;
        Console.Error.WriteLine("FAILED: " + what);
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        Check(EqualityComparer<T>.Default.Equals(expected, actual),
              what + ": expected <" + expected + ">, got <" + actual + ">");
    }

    // {address: byte} of every data record of an S-record file.
    static Dictionary<uint, byte> ReadSRecords(string path)
    {
        var memory = new Dictionary<uint, byte>();
        foreach (string raw in File.ReadAllLines(path))
        {
            string line = raw.Trim();
            if (line.Length < 4 || line[0] != 'S' || line[1] < '1' || line[1] > '3')
                continue;
            int width = line[1] - '0' + 1;
            int count = Convert.ToInt32(line.Substring(2, 2), 16);
            uint address = Convert.ToUInt32(line.Substring(4, 2 * width), 16);
            for (int i = 0; i < count - width - 1; ++i)
                memory[address + (uint)i] = Convert.ToByte(line.Substring(4 + 2 * width + 2 * i, 2), 16);
        }
        return memory;
    }

    sealed class Simulator : IDisposable
    {
        public readonly string Directory;
        public readonly string MemoryFile;
        public readonly string Firmware;
        public readonly string Port;
        readonly Process process;

        public Simulator(string extraArguments = "")
        {
            Directory = Path.Combine(Path.GetTempPath(), "nf-dotnet-" + Guid.NewGuid().ToString("N"));
            System.IO.Directory.CreateDirectory(Directory);
            MemoryFile = Path.Combine(Directory, "memory.srec");
            Firmware = Path.Combine(Directory, "Firmware ü€ Ω.srec");
            File.Copy(demoFirmware, Firmware);
            var start = new ProcessStartInfo(ecusim, "--flash 0x08000000:0x20000 --memory-file \"" + MemoryFile + "\" " +
                                                     extraArguments)
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
            };
            // ecusim is instrumented on its own in a sanitizer build: no runtime preloaded for it.
            start.EnvironmentVariables.Remove("LD_PRELOAD");
            process = Process.Start(start);
            Port = process.StandardOutput.ReadLine();
        }

        // ecusim writes its memory file and exits 0 once the session ends with PROGRAM_RESET.
        public Dictionary<uint, byte> Done()
        {
            Check(process.WaitForExit(10000) && process.ExitCode == 0, "ecusim ends after the session");
            return File.Exists(MemoryFile) ? ReadSRecords(MemoryFile) : new Dictionary<uint, byte>();
        }

        public void Dispose()
        {
            if (!process.HasExited)
                process.Kill();
            process.WaitForExit();
            System.IO.Directory.Delete(Directory, true);
        }
    }

    static bool Holds(Dictionary<uint, byte> memory, Dictionary<uint, byte> firmware)
    {
        byte value;
        return firmware.All(pair => memory.TryGetValue(pair.Key, out value) && value == pair.Value);
    }

    static void FlashesAndVerifiesTheDemo(List<LogEntry> log)
    {
        var progress = new List<int>();
        var messages = new List<string>();
        using (var sim = new Simulator())
        {
            using (var flasher = new NativeFlasher())
            {
                Check(flasher.InitializeBootloader(sim.Port, messages.Add, messages.Add), "connects to " + sim.Port);
                bool flashed = flasher.FlashFirmware(sim.Firmware, percent =>
                {
                    progress.Add(percent);
                    if (progress.Count % 16 == 0)
                    {
                        // Only the delegates the binding keeps alive survive this.
                        GC.Collect();
                        GC.WaitForPendingFinalizers();
                    }
                }, messages.Add);
                Check(flashed, "flashes and verifies: " + flasher.LastError + " (" + flasher.LastLibraryError + ")");
                VerifyReport report = flasher.LastVerifyReport;
                Equal(VerifyOutcome.Equal, report.Outcome, "verify outcome");
                Equal(20480UL, report.BytesChecked, "bytes verified");
                Equal(20480UL, report.BytesByChecksum, "bytes verified by checksum");
                Equal(0UL, report.BytesReadBack, "bytes read back");
                Equal("CRC_32", report.ChecksumName, "checksum");
                Equal((byte)0x09, report.ChecksumType, "checksum type");
                Check(flasher.VerifyFirmware(new AddressRange(0x08010000, 0x1000)), "verifies with a skipped range");
                Equal(4096UL, flasher.LastVerifyReport.BytesSkipped, "bytes skipped");
                Check(flasher.CloseBootloader(), "closes");
                Equal(null, flasher.LastWarning, "no warning at the close");
            }
            Check(Holds(sim.Done(), ReadSRecords(demoFirmware)), "the memory holds the demo firmware");
            Equal(100, progress.LastOrDefault(), "last progress");
            Equal("Programming complete.", string.Join("|", messages), "messages");
            LogEntry loading = log.FirstOrDefault(e => e.Message == "Loading firmware payload from disk: " + sim.Firmware);
            Check(loading != null && loading.Operation == "FlashFirmware" && loading.SourceFile == "NativeFlasher.cpp" &&
                  loading.Level == LogLevel.Info, "the log has the component's loading line with the non-ASCII path");
            Check(log.Any(e => e.Message == "Session stopped and native resources released." &&
                               e.Level == LogLevel.Debug), "the log has the close");
        }
    }

    sealed class Stop : Exception
    {
        public Stop(string message) : base(message) { }
    }

    static void AnExceptionInTheProgressCallbackStopsTheFlash()
    {
        using (var sim = new Simulator())
        {
            using (var flasher = new NativeFlasher())
            {
                Check(flasher.InitializeBootloader(sim.Port, null, null), "connects");
                int calls = 0;
                try
                {
                    flasher.FlashFirmware(sim.Firmware, percent => { if (++calls == 5) throw new Stop("enough"); }, null);
                    Check(false, "the callback's exception is thrown again");
                }
                catch (Stop e)
                {
                    Equal("enough", e.Message, "the callback's own exception");
                }
                Equal(5, calls, "progress calls before the stop");
            }
            Check(!Holds(sim.Done(), ReadSRecords(demoFirmware)), "the stopped flash left the memory incomplete");
        }
    }

    static void AByteProgrammedWrongThrowsVerifyException()
    {
        // The 7th PROGRAM_MAX (254 bytes from 0x08004600) arrives with bit 0 of its last byte flipped.
        const uint flipped = 0x08004600 + 253;
        byte expected = ReadSRecords(demoFirmware)[flipped];
        using (var sim = new Simulator("--fault flip:PROGRAM_MAX#7"))
        {
            using (var flasher = new NativeFlasher())
            {
                Check(flasher.InitializeBootloader(sim.Port, null, null), "connects");
                try
                {
                    flasher.FlashFirmware(sim.Firmware, null, null);
                    Check(false, "a difference throws VerifyException");
                }
                catch (VerifyException e)
                {
                    Equal(VerifyOutcome.Differs, e.Report.Outcome, "mismatch: outcome");
                    Equal(flipped, e.Report.DifferenceAddress, "mismatch: address");
                    Equal(expected, e.Report.Expected, "mismatch: expected byte");
                    Equal((byte)(expected ^ 1), e.Report.Read, "mismatch: read byte");
                    Equal(string.Format("Verify of segment 0 failed at 0x{0:X8}: expected 0x{1:X2}, read 0x{2:X2}",
                                        flipped, expected, expected ^ 1), e.Message, "mismatch: Message");
                }
                Check(flasher.CloseBootloader(), "closes after the mismatch");
            }
            byte held;
            Check(sim.Done().TryGetValue(flipped, out held) && held == (byte)(expected ^ 1),
                  "the memory holds the flipped byte");
        }
    }

    static void TheEndOfTheSession()
    {
        string twoBytes = Path.Combine(Path.GetTempPath(), "nf-dotnet-two-" + Guid.NewGuid().ToString("N") + ".srec");
        File.WriteAllText(twoBytes, "S30708004000AABB4B\n"); // one PROGRAM, then the end of programming
        try
        {
            using (var sim = new Simulator("--fault error:PROGRAM#2:VERIFY"))
            using (var flasher = new NativeFlasher())
            {
                Check(flasher.InitializeBootloader(sim.Port, null, null), "connects");
                Check(flasher.FlashFirmware(twoBytes, null, null, false), "flashes two bytes without verify");
                try
                {
                    flasher.CloseBootloader();
                    Check(false, "a refused end of programming throws");
                }
                catch (ProgrammingIncompleteException e)
                {
                    Equal("Session closed, but the ECU refused the end of programming; the image may be incomplete: " +
                          "PROGRAM (end of programming): error 0x32 ERR_VERIFY", e.Message, "end refused: Message");
                    Equal("PROGRAM (end of programming): error 0x32 ERR_VERIFY", e.LibraryError, "end refused: reason");
                }
                Check(flasher.CloseBootloader(), "the session is closed after the refusal");
                sim.Done();
            }
        }
        finally
        {
            File.Delete(twoBytes);
        }
        using (var sim = new Simulator("--fault error:PROGRAM_RESET"))
        using (var flasher = new NativeFlasher())
        {
            Check(flasher.InitializeBootloader(sim.Port, null, null), "connects");
            Check(flasher.FlashFirmware(sim.Firmware, null, null), "flashes and verifies");
            Check(flasher.CloseBootloader(), "a refused reset closes with true");
            Equal("Session closed, but the ECU answered the reset with an error: PROGRAM_RESET: error 0x31 ERR_GENERIC",
                  flasher.LastWarning, "refused reset: LastWarning");
        }
    }

    static void FailuresAnswerFalse()
    {
        using (var sim = new Simulator())
        using (var flasher = new NativeFlasher())
        {
            Check(!flasher.FlashFirmware(sim.Firmware, null, null), "no session: false");
            Equal("Flash aborted. OpenBLT session is not initialized.", flasher.LastError, "no session: message");
            Check(!flasher.InitializeBootloader("/dev/ttyNF-missing", null, null), "missing port: false");
            Equal("/dev/ttyNF-missing: No such file or directory", flasher.LastLibraryError, "missing port: reason");
            Check(flasher.InitializeBootloader(sim.Port, null, null), "connects");
            try
            {
                flasher.FlashFirmware(null, null, null);
                Check(false, "a null path throws");
            }
            catch (ArgumentNullException e)
            {
                Equal("NULLPTR is not supported for this conversion.", e.Message, "null path: Message");
            }
        }
    }

    static void ArgumentErrors()
    {
        var cases = new[]
        {
            Tuple.Create("absent", (string)null, typeof(ArgumentNullException),
                         "NULLPTR is not supported for this conversion."),
            Tuple.Create("unconvertible", "port\uffff", typeof(ArgumentException),
                         "Conversion from WideChar to MultiByte failed.  Please check the content of the string " +
                         "and/or locale settings."),
            Tuple.Create("too large", "port\ufffe", typeof(ArgumentOutOfRangeException),
                         "Size of string exceeds INT_MAX."),
        };
        foreach (var c in cases)
        {
            using (var flasher = new NativeFlasher())
            {
                try
                {
                    flasher.InitializeBootloader(c.Item2, null, null);
                    Check(false, c.Item1 + ": throws");
                }
                catch (ArgumentException e)
                {
                    Equal(c.Item3, e.GetType(), c.Item1 + ": exception type");
                    Equal(c.Item4, e.Message, c.Item1 + ": Message");
                    Equal(null, e.ParamName, c.Item1 + ": ParamName");
                }
            }
        }
    }

    static int Main(string[] args)
    {
        if (args.Length != 3)
        {
            Console.Error.WriteLine("usage: DotnetBindingTest.exe flash|arguments ECUSIM DEMO_FIRMWARE");
            return 2;
        }
        ecusim = args[1];
        demoFirmware = args[2];
        var log = new List<LogEntry>();
        NativeFlasher.SetLogSink(entry => { lock (log) log.Add(entry); });
        try
        {
            if (args[0] == "arguments")
            {
                ArgumentErrors();
            }
            else
            {
                FlashesAndVerifiesTheDemo(log);
                AnExceptionInTheProgressCallbackStopsTheFlash();
                AByteProgrammedWrongThrowsVerifyException();
                TheEndOfTheSession();
                FailuresAnswerFalse();
            }
        }
        finally
        {
            NativeFlasher.SetLogSink(null);
        }
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 && passed > 0 ? 0 : 1;
    }
}
