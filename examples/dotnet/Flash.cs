// Flashes and verifies an S-record file through the C# binding: mono Flash.exe PORT FIRMWARE
using System;
using NativeFlash;

static class Flash
{
    static int Main(string[] args)
    {
        NativeFlasher.SetLogSink(e => Console.WriteLine(e.Level + " [" + e.Operation + "] " + e.Message));
        using (var flasher = new NativeFlasher()) // Dispose closes a session still open
        {
            bool flashed = flasher.InitializeBootloader(args[0], Console.WriteLine, Console.Error.WriteLine) &&
                           flasher.FlashFirmware(args[1], percent => Console.WriteLine("progress " + percent + "%"),
                                                 Console.WriteLine);
            // Throws ProgrammingIncompleteException when the ECU refused the end of programming.
            return flasher.CloseBootloader() && flashed ? 0 : 1;
        }
    }
}
