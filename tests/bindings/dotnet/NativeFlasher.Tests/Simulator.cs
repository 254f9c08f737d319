// One simulated ECU (ecusim) with 128 KiB of flash on a pseudo-terminal, in a folder of its own with a copy of the
// demo firmware under a non-ASCII name; its memory file is written when the session ends.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;

namespace NativeFlash.Tests
{
    internal sealed class Simulator : IDisposable
    {
        private readonly Process process;

        internal Simulator(params string[] extraArguments)
        {
            Folder = TestFiles.NewFolder();
            MemoryFile = Path.Combine(Folder, "memory.srec");
            Firmware = Path.Combine(Folder, "Firmware ü€ Ω.srec");
            File.Copy(TestFiles.DemoFirmware, Firmware);
            var start = new ProcessStartInfo(TestFiles.Ecusim)
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
            };
            foreach (string argument in new[] { "--flash", "0x08000000:0x20000", "--memory-file", MemoryFile })
                start.ArgumentList.Add(argument);
            foreach (string argument in extraArguments)
                start.ArgumentList.Add(argument);
            // ecusim is instrumented on its own in a sanitizer build: no runtime preloaded for it.
            start.Environment.Remove("LD_PRELOAD");
            process = Process.Start(start) ?? throw new InvalidOperationException("ecusim did not start");
            Port = process.StandardOutput.ReadLine() ?? throw new InvalidOperationException("ecusim named no port");
        }

        internal string Folder { get; }

        internal string MemoryFile { get; }

        /// <summary>The demo firmware's copy, under a non-ASCII name.</summary>
        internal string Firmware { get; }

        /// <summary>The pty's path, the flasher's serial port.</summary>
        internal string Port { get; }

        /// <summary>The memory once ecusim ended its session: it writes the file and exits 0 then.</summary>
        internal Dictionary<uint, byte> Done()
        {
            if (!process.WaitForExit(10000))
                throw new TimeoutException("ecusim did not end within 10 s of the session's end");
            if (process.ExitCode != 0)
                throw new InvalidOperationException("ecusim exited " + process.ExitCode);
            return SRecords.Read(MemoryFile);
        }

        public void Dispose()
        {
            if (!process.HasExited)
                process.Kill();
            process.WaitForExit();
            process.Dispose();
            Directory.Delete(Folder, recursive: true);
        }
    }
}
