// FlashAsync end to end against the simulated ECU: the job off the caller's thread, its progress through IProgress,
// its cancellation, and each failure as its exception with the component's message and the library's reason.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using Xunit;

namespace NativeFlash.Tests
{
    public class FlashJobTests
    {
        /// <summary>An IProgress that runs its action at once, on the job's thread.</summary>
        private sealed class Immediate : IProgress<FlashProgress>
        {
            private readonly Action<FlashProgress> action;

            public Immediate(Action<FlashProgress> action) => this.action = action;

            public void Report(FlashProgress value) => action(value);
        }

        private sealed class Stop : Exception
        {
            public Stop(string message) : base(message)
            {
            }
        }

        [Fact]
        public async Task FlashesAndVerifiesWithProgressOnTheCallersSynchronizationContext()
        {
            using var sim = new Simulator();
            using var pump = new PumpContext();
            var reports = new List<(FlashProgress Progress, int Thread)>();
            // Made on the pump's thread, Progress<T> posts every report to it, as it would to a window's thread.
            IProgress<FlashProgress> progress = await pump.Invoke<IProgress<FlashProgress>>(
                () => new Progress<FlashProgress>(p => reports.Add((p, Environment.CurrentManagedThreadId))));
            int caller = Environment.CurrentManagedThreadId;

            FlashResult result = await FlashJob.FlashAsync(sim.Port, sim.Firmware, null, progress);
            await pump.Drain(); // the reports posted before the job ended have all run

            Assert.Equal(FlashOutcome.Flashed, result.Outcome);
            Assert.Equal((sim.Port, sim.Firmware, 1, (string?)null), (result.Port, result.FirmwarePath, result.ConnectTries, result.Warning));
            Assert.NotNull(result.Verify);
            Assert.Equal((VerifyOutcome.Equal, VerifyStrength.Strong, 20480UL), (result.Verify!.Outcome, result.Verify.Strength, result.Verify.BytesChecked));
            Assert.Null(SRecords.FirstDifference(sim.Done(), SRecords.Read(TestFiles.DemoFirmware)));

            Assert.All(reports, r => Assert.Equal(pump.ThreadId, r.Thread));
            Assert.NotEqual(caller, pump.ThreadId);
            List<FlashPhase> phases = reports.Select(r => r.Progress.Phase).Distinct().ToList();
            Assert.Equal(new[] { FlashPhase.Connecting, FlashPhase.Loading, FlashPhase.Erasing, FlashPhase.Programming,
                                 FlashPhase.Verifying, FlashPhase.Closing }, phases);
            Assert.Equal(phases, reports.Select(r => r.Progress.Phase).Where((p, i) => i == 0 || reports[i - 1].Progress.Phase != p));
            foreach (FlashPhase phase in new[] { FlashPhase.Erasing, FlashPhase.Programming, FlashPhase.Verifying, FlashPhase.Closing })
            {
                List<double> fractions = reports.Where(r => r.Progress.Phase == phase).Select(r => r.Progress.Fraction).ToList();
                Assert.Equal(fractions.OrderBy(f => f), fractions);
                Assert.Equal(1.0, fractions.Last());
            }
            FlashProgress verified = reports.Last(r => r.Progress.Phase == FlashPhase.Verifying).Progress;
            Assert.Equal((20480L, 20480L), (verified.BytesDone, verified.BytesTotal));
        }

        [Fact]
        public async Task CancellingMidFlashClosesTheSessionAndTheNextFlashWorks()
        {
            using var cancel = new CancellationTokenSource();
            int programmingReports = 0;
            var progress = new Immediate(p =>
            {
                if (p.Phase == FlashPhase.Programming && ++programmingReports == 3)
                    cancel.Cancel();
            });
            using (var sim = new Simulator())
            {
                Task<FlashResult> job = FlashJob.FlashAsync(sim.Port, sim.Firmware, null, progress, cancel.Token);
                OperationCanceledException e = await Assert.ThrowsAnyAsync<OperationCanceledException>(() => job);
                Assert.True(job.IsCanceled);
                Assert.Equal(cancel.Token, e.CancellationToken);
                Assert.Equal(3, programmingReports); // no report after the stop
                // The session was closed (ecusim ends with it), with only part of the image programmed.
                Assert.NotNull(SRecords.FirstDifference(sim.Done(), SRecords.Read(TestFiles.DemoFirmware)));
            }
            using (var sim = new Simulator())
            {
                FlashResult result = await FlashJob.FlashAsync(sim.Port, sim.Firmware);
                Assert.Equal(FlashOutcome.Flashed, result.Outcome);
                Assert.Null(SRecords.FirstDifference(sim.Done(), SRecords.Read(TestFiles.DemoFirmware)));
            }
        }

        [Fact]
        public async Task CancellingWhileWaitingForTheBootloaderStopsAtTheNextTry()
        {
            using var cancel = new CancellationTokenSource();
            var tries = new List<int>();
            var progress = new Immediate(p =>
            {
                if (p.Phase != FlashPhase.Connecting)
                    return;
                tries.Add(p.ConnectTry);
                if (p.ConnectTry == 2)
                    cancel.Cancel();
            });
            var options = new FlashOptions { Wait = TimeSpan.FromMinutes(5), WaitRetryInterval = TimeSpan.FromMilliseconds(10) };
            Task<FlashResult> job = FlashJob.FlashAsync("/dev/ttyNF-missing", TestFiles.DemoFirmware, options, progress, cancel.Token);
            await Assert.ThrowsAnyAsync<OperationCanceledException>(() => job);
            Assert.True(job.IsCanceled);
            Assert.Equal(new[] { 1, 2 }, tries); // the second try ran, and no third began
        }

        [Fact]
        public async Task WaitsForABootloaderThatStartsLate()
        {
            using var sim = new Simulator("--boot-delay", "1500");
            var options = new FlashOptions { Wait = TimeSpan.FromSeconds(20) };
            FlashResult result = await FlashJob.FlashAsync(sim.Port, sim.Firmware, options);
            Assert.Equal(FlashOutcome.Flashed, result.Outcome);
            Assert.True(result.ConnectTries > 1, "tries: " + result.ConnectTries);
            Assert.Null(SRecords.FirstDifference(sim.Done(), SRecords.Read(TestFiles.DemoFirmware)));
        }

        [Fact]
        public async Task AMissingPortThrowsConnectExceptionWithTheSystemsReason()
        {
            ConnectException e = await Assert.ThrowsAsync<ConnectException>(
                () => FlashJob.FlashAsync("/dev/ttyNF-missing", TestFiles.DemoFirmware));
            Assert.Equal("BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.", e.ComponentMessage);
            Assert.Equal("/dev/ttyNF-missing: No such file or directory", e.LibraryReason);
            Assert.Equal(e.ComponentMessage + " (/dev/ttyNF-missing: No such file or directory)", e.Message);
            Assert.Equal((FlashPhase.Connecting, FlashOutcome.Failed, (string?)null), (e.Phase, e.Outcome, e.Category));
        }

        [Fact]
        public async Task AFlippedBitThrowsVerifyExceptionWithItsAddress()
        {
            const uint flipped = 0x08004600 + 253; // bit 0 of the last byte of the 7th PROGRAM_MAX
            byte expected = SRecords.Read(TestFiles.DemoFirmware)[flipped];
            using var sim = new Simulator("--fault", "flip:PROGRAM_MAX#7");
            VerifyException e = await Assert.ThrowsAsync<VerifyException>(() => FlashJob.FlashAsync(sim.Port, sim.Firmware));
            Assert.Equal((VerifyOutcome.Differs, flipped, expected, (byte)(expected ^ 1)),
                         (e.Report.Outcome, e.Report.DifferenceAddress, e.Report.Expected, e.Report.Read));
            Assert.StartsWith($"Verify of segment 0 failed at 0x{flipped:X8}", e.Message, StringComparison.Ordinal);
            Assert.Equal(FlashPhase.Verifying, e.Phase);
            Assert.Equal((byte)(expected ^ 1), sim.Done()[flipped]); // closed after the failure
        }

        // Each failure of the flash as its exception: the fault, the phase, the component's message and a part of
        // the library's reason.
        public static TheoryData<string, string[], Type, FlashPhase, string, string> Failures =>
            new TheoryData<string, string[], Type, FlashPhase, string, string>
            {
                { "missing file", Array.Empty<string>(), typeof(FirmwareFileException), FlashPhase.Loading,
                  "BltFirmwareLoadFromFile() failed. File may be missing or corrupt.", "missing.srec" },
                { "corrupt file", Array.Empty<string>(), typeof(FirmwareFileException), FlashPhase.Loading,
                  "BltFirmwareLoadFromFile() failed. File may be missing or corrupt.", "line 1" },
                { "erase refused", new[] { "--fault", "error:PROGRAM_CLEAR#2" }, typeof(ProgrammingException), FlashPhase.Erasing,
                  "BltSessionClearMemory() failed at base address: ", "PROGRAM_CLEAR at 0x" },
                { "program refused", new[] { "--fault", "error:PROGRAM_MAX#3" }, typeof(ProgrammingException), FlashPhase.Programming,
                  "BltSessionWriteData() failed at base address: ", "error 0x31 ERR_GENERIC" },
                { "unverifiable", new[] { "--refuse-reads-while-programming" }, typeof(VerifyException), FlashPhase.Verifying,
                  "", "the ECU cannot be verified" },
            };

        [Theory]
        [MemberData(nameof(Failures))]
        public async Task EachFailureThrowsItsExceptionAndClosesTheSession(string name, string[] simulatorArguments, Type type,
                                                                           FlashPhase phase, string message, string reason)
        {
            using var sim = new Simulator(simulatorArguments);
            string firmware = name switch
            {
                "missing file" => Path.Combine(sim.Folder, "missing.srec"),
                "corrupt file" => Write(Path.Combine(sim.Folder, "corrupt.srec"), "S30708004000AABB00\n"),
                _ => sim.Firmware,
            };
            FlashException e = await Assert.ThrowsAnyAsync<FlashException>(() => FlashJob.FlashAsync(sim.Port, firmware));
            Assert.IsType(type, e);
            Assert.Equal(phase, e.Phase);
            Assert.StartsWith(message, e.ComponentMessage, StringComparison.Ordinal);
            Assert.Contains(reason, e.LibraryReason, StringComparison.Ordinal);
            Assert.Equal($"{e.ComponentMessage} ({e.LibraryReason})", e.Message);
            sim.Done(); // the session was closed after the failure
        }

        [Fact]
        public async Task CollectionsInsideTheProgressCallbackLeaveTheJobIntact()
        {
            using var sim = new Simulator();
            int reports = 0;
            var progress = new Immediate(_ =>
            {
                ++reports;
                GC.Collect();
                GC.WaitForPendingFinalizers();
            });
            FlashResult result = await FlashJob.FlashAsync(sim.Port, sim.Firmware, null, progress);
            Assert.Equal(FlashOutcome.Flashed, result.Outcome);
            Assert.True(reports > 10, "reports: " + reports);
            Assert.Null(SRecords.FirstDifference(sim.Done(), SRecords.Read(TestFiles.DemoFirmware)));
        }

        [Fact]
        public async Task AnExceptionFromTheProgressIsThrownAgainAndTheSessionClosed()
        {
            using var sim = new Simulator();
            var progress = new Immediate(p =>
            {
                if (p.Phase == FlashPhase.Programming)
                    throw new Stop("the host's own");
            });
            Stop e = await Assert.ThrowsAsync<Stop>(() => FlashJob.FlashAsync(sim.Port, sim.Firmware, null, progress));
            Assert.Equal("the host's own", e.Message);
            Assert.NotNull(SRecords.FirstDifference(sim.Done(), SRecords.Read(TestFiles.DemoFirmware)));
        }

        [Fact]
        public async Task WithoutVerifyTheResultHasNoReportAndUnsupportedModesAreRefusedAtOnce()
        {
            using var sim = new Simulator();
            FlashResult result = await FlashJob.FlashAsync(sim.Port, sim.Firmware, new FlashOptions { Verify = VerifyMode.None });
            Assert.Equal(FlashOutcome.Flashed, result.Outcome);
            Assert.Null(result.Verify);
            Assert.Null(SRecords.FirstDifference(sim.Done(), SRecords.Read(TestFiles.DemoFirmware)));
            foreach (VerifyMode mode in new[] { VerifyMode.Checksum, VerifyMode.ReadBack })
            {
                Assert.Throws<NotSupportedException>(
                    () => { _ = FlashJob.FlashAsync("/dev/ttyNF-missing", sim.Firmware, new FlashOptions { Verify = mode }); });
            }
        }

        [Fact]
        public async Task ARefusedResetEndsFlashedWithAWarning()
        {
            using var sim = new Simulator("--fault", "error:PROGRAM_RESET");
            FlashResult result = await FlashJob.FlashAsync(sim.Port, sim.Firmware);
            Assert.Equal(FlashOutcome.FlashedWithWarning, result.Outcome);
            Assert.Equal("Session closed, but the ECU answered the reset with an error: PROGRAM_RESET: error 0x31 ERR_GENERIC",
                         result.Warning);
        }

        private static string Write(string path, string text)
        {
            File.WriteAllText(path, text);
            return path;
        }
    }
}
