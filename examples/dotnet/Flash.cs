// Flashes and verifies an S-record file with the NativeFlasher package: dotnet run -- PORT FIRMWARE
using NativeFlash;

NativeFlasher.SetLogSink(entry => Console.WriteLine(entry)); // the component's log
using var cancel = new CancellationTokenSource();
Console.CancelKeyPress += (_, e) => { e.Cancel = true; cancel.Cancel(); }; // Ctrl-C stops the flash
try
{
    var options = new FlashOptions { Wait = TimeSpan.FromSeconds(10) }; // reset or power the ECU meanwhile
    FlashResult result = await FlashJob.FlashAsync(args[0], args[1], options, new ConsoleProgress(), cancel.Token);
    Console.WriteLine($"{result.Outcome}: {result.Verify}"); // Flashed: Equal: 20480 bytes (20480 by CRC_32, ...
    return 0;
}
catch (FlashException e) // ConnectException, FirmwareFileException, VerifyException, ...
{
    // e.Category (FailureCategory.PortNotFound, ...) is for programs; the reason is for people
    Console.Error.WriteLine($"{e.Phase} failed: {e.ComponentMessage}\nreason: {e.LibraryReason} ({e.CategoryName})");
    return 1;
}
catch (OperationCanceledException)
{
    Console.Error.WriteLine("stopped: the session is closed");
    return 1;
}

// "Programming 42%", in order, on the job's thread; a window takes a Progress<FlashProgress> made on its thread.
sealed class ConsoleProgress : IProgress<FlashProgress> { public void Report(FlashProgress p) => Console.WriteLine(p); }
