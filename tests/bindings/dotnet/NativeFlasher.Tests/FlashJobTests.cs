// FlashAsync end to end against the simulated ECU: the job off the caller's thread, its progress through IProgress,
// its cancellation, the verify modes and skipped ranges, and each failure as its exception with the outcome, the
// category, the message and the library's reason.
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

            var options = new FlashOptions { Wait = TimeSpan.FromSeconds(5) };
            FlashResult result = await FlashJob.FlashAsync(sim.Port, sim.Firmware, options, progress);
            await pump.Drain(); // the reports posted before the job ended have all run

            Assert.Equal(FlashOutcome.Flashed, result.Outcome);
            Assert.Equal((sim.Port, sim.Firmware, 1, (string?)null), (result.Port, result.FirmwarePath, result.ConnectTries, result.Warning));
            Assert.Equal((2u, 20480UL, "974bac1086a1f96a3555048446de26409c410ccc4d28455ac3e89ac2cd5fef93"),
                         (result.Segments, result.Bytes, result.Sha256));
            Assert.NotNull(result.Verify);
            Assert.Equal((VerifyOutcome.Equal, VerifyStrength.Strong, (VerifyMode?)VerifyMode.Strong, 20480UL),
                         (result.Verify!.Outcome, result.Verify.Strength, result.Verify.Mode, result.Verify.BytesChecked));
            Assert.Null(SRecords.FirstDifference(sim.Done(), SRecords.Read(TestFiles.DemoFirmware)));

            Assert.All(reports, r => Assert.Equal(pump.ThreadId, r.Thread));
            Assert.NotEqual(caller, pump.ThreadId);
            List<FlashPhase> phases = reports.Select(r => r.Progress.Phase).Distinct().ToList();
            Assert.Equal(new[] { FlashPhase.Connecting, FlashPhase.Erasing, FlashPhase.Programming, FlashPhase.Verifying,
                                 FlashPhase.Closing }, phases);
            Assert.Equal(phases, reports.Select(r => r.Progress.Phase).Where((p, i) => i == 0 || reports[i - 1].Progress.Phase != p));
            FlashProgress connecting = reports[0].Progress;
            Assert.Equal((0, false, (long?)null), (connecting.ConnectTry, connecting.DeviceMissing, connecting.BytesTotal));
            Assert.True(connecting.TimeLeft > TimeSpan.Zero, "time left: " + connecting.TimeLeft);
            List<double> overall = reports.Select(r => r.Progress.Overall).ToList();
            Assert.Equal(overall.OrderBy(f => f), overall);
            Assert.Equal(1.0, overall.Last());
            foreach (FlashPhase phase in new[] { FlashPhase.Erasing, FlashPhase.Programming, FlashPhase.Verifying })
            {
                List<FlashProgress> steps = reports.Where(r => r.Progress.Phase == phase).Select(r => r.Progress).ToList();
                Assert.Equal(steps.Select(p => p.BytesDone).OrderBy(b => b), steps.Select(p => p.BytesDone));
                Assert.All(steps, p => Assert.Equal(20480L, p.BytesTotal));
                Assert.Equal(phase == FlashPhase.Verifying, steps.All(p => p.Percent == null));
            }
            // The last erase block is reported with programming's first percentage; programming and verify end whole.
            FlashProgress programmed = reports.Last(r => r.Progress.Phase == FlashPhase.Programming).Progress;
            Assert.Equal((20480L, 1.0, (int?)100), (programmed.BytesDone, programmed.Fraction, programmed.Percent));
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
        public async Task CancellingWhileWaitingForTheBootloaderStopsAtTheNextLook()
        {
            using var cancel = new CancellationTokenSource();
            var reports = new List<FlashProgress>();
            var progress = new Immediate(p =>
            {
                reports.Add(p);
                if (reports.Count == 3)
                    cancel.Cancel();
            });
            var options = new FlashOptions { Wait = TimeSpan.FromMinutes(5) };
            Task<FlashResult> job = FlashJob.FlashAsync("/dev/ttyNF-missing", TestFiles.DemoFirmware, options, progress, cancel.Token);
            await Assert.ThrowsAnyAsync<OperationCanceledException>(() => job);
            Assert.True(job.IsCanceled);
            Assert.Equal(3, reports.Count); // no report after the stop
            Assert.All(reports, p => Assert.True(p.Phase == FlashPhase.Connecting && p.DeviceMissing && p.ConnectTry == 0));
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
            Assert.Equal((FlashPhase.Connecting, FlashOutcome.CannotConnect, FailureCategory.PortNotFound, "port-not-found"),
                         (e.Phase, e.Outcome, e.Category, e.CategoryName));
            Assert.Equal(2, e.SystemCode); // ENOENT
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
            Assert.Equal((FlashPhase.Verifying, FlashOutcome.VerifyDiffers, FailureCategory.VerifyDiffers, flipped),
                         (e.Phase, e.Outcome, e.Category, e.Detail));
            Assert.Equal((byte)(expected ^ 1), sim.Done()[flipped]); // closed after the failure
        }

        // Each failure of the flash as its exception: the fault, the outcome and phase, the category, the start of the
        // message and a part of the library's reason.
        public static TheoryData<string, string[], Type, FlashOutcome, FlashPhase, FailureCategory, string, string> Failures =>
            new TheoryData<string, string[], Type, FlashOutcome, FlashPhase, FailureCategory, string, string>
            {
                { "missing file", Array.Empty<string>(), typeof(FirmwareFileException), FlashOutcome.FileRefused,
                  FlashPhase.Checking, FailureCategory.FileNotFound,
                  "BltFirmwareLoadFromFile() failed. File may be missing or corrupt.", "missing.srec" },
                { "corrupt file", Array.Empty<string>(), typeof(FirmwareFileException), FlashOutcome.FileRefused,
                  FlashPhase.Checking, FailureCategory.FileMalformed,
                  "BltFirmwareLoadFromFile() failed. File may be missing or corrupt.", "line 1" },
                { "erase refused", new[] { "--fault", "error:PROGRAM_CLEAR#2" }, typeof(ProgrammingException),
                  FlashOutcome.ProgrammingFailed, FlashPhase.Erasing, FailureCategory.ErrorAnswer,
                  "BltSessionClearMemory() failed at base address: ", "PROGRAM_CLEAR at 0x" },
                { "program refused", new[] { "--fault", "error:PROGRAM_MAX#3" }, typeof(ProgrammingException),
                  FlashOutcome.ProgrammingFailed, FlashPhase.Programming, FailureCategory.ErrorAnswer,
                  "BltSessionWriteData() failed at base address: ", "error 0x31 ERR_GENERIC" },
                { "unverifiable", new[] { "--refuse-reads-while-programming" }, typeof(VerifyException),
                  FlashOutcome.Unverifiable, FlashPhase.Verifying, FailureCategory.ErrorAnswer,
                  "Verify of segment 0 at 0x08004000 failed: ", "the ECU cannot be verified" },
            };

        [Theory]
        [MemberData(nameof(Failures))]
        public async Task EachFailureThrowsItsExceptionAndClosesTheSession(string name, string[] simulatorArguments, Type type,
                                                                           FlashOutcome outcome, FlashPhase phase,
                                                                           FailureCategory category, string message, string reason)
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
            Assert.Equal((outcome, phase, category), (e.Outcome, e.Phase, e.Category));
            Assert.StartsWith(message, e.ComponentMessage, StringComparison.Ordinal);
            Assert.Contains(reason, e.LibraryReason, StringComparison.Ordinal);
            Assert.Equal($"{e.ComponentMessage} ({e.LibraryReason})", e.Message);
            if (phase != FlashPhase.Checking)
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

        // Each verify mode on an ECU with an additive checksum and no UPLOAD: whether it flashes, and the strength of
        // its report with the bytes its checksum covered.
        public static TheoryData<VerifyMode, bool, VerifyStrength?, ulong> AdditiveOnly =>
            new TheoryData<VerifyMode, bool, VerifyStrength?, ulong>
            {
                { VerifyMode.Strong, false, VerifyStrength.Weak, 8192 },
                { VerifyMode.Checksum, true, VerifyStrength.Weak, 20480 },
                { VerifyMode.ReadBack, false, VerifyStrength.None, 0 },
                { VerifyMode.None, true, null, 0 },
            };

        [Theory]
        [MemberData(nameof(AdditiveOnly))]
        public async Task VerifyModesOnAnEcuWithAnAdditiveChecksumAndNoUpload(VerifyMode mode, bool flashes,
                                                                              VerifyStrength? strength, ulong checksummed)
        {
            using var sim = new Simulator("--checksum", "ADD_11", "--no-upload");
            Task<FlashResult> job = FlashJob.FlashAsync(sim.Port, sim.Firmware, new FlashOptions { Verify = mode });
            VerifyReport? report;
            if (flashes)
            {
                report = (await job).Verify;
            }
            else
            {
                // Never success: an additive sum alone is no strong verify.
                VerifyException e = await Assert.ThrowsAsync<VerifyException>(() => job);
                Assert.Equal(FlashOutcome.Unverifiable, e.Outcome);
                if (mode == VerifyMode.Strong)
                    Assert.Contains("checked by ADD_11 checksum only", e.Message, StringComparison.Ordinal);
                report = e.Report;
            }
            Assert.Equal(strength, report?.Strength);
            Assert.Equal(checksummed, report?.BytesByChecksum ?? 0);
            if (mode == VerifyMode.Checksum)
                Assert.Equal((VerifyOutcome.Equal, (VerifyMode?)VerifyMode.Checksum, 20480UL), (report!.Outcome, report.Mode, report.WeakBytes));
            sim.Done();
        }

        [Fact]
        public void UnknownModesAndNegativeWaitsAreRefusedAtOnce()
        {
            Assert.Throws<ArgumentOutOfRangeException>(
                () => { _ = FlashJob.FlashAsync("/dev/ttyNF-missing", TestFiles.DemoFirmware, new FlashOptions { Verify = (VerifyMode)7 }); });
            Assert.Throws<ArgumentOutOfRangeException>(
                () => { _ = FlashJob.FlashAsync("/dev/ttyNF-missing", TestFiles.DemoFirmware, new FlashOptions { Wait = TimeSpan.FromSeconds(-1) }); });
        }

        // Skip ranges the job refuses before anything reaches the ECU, with the C interface's message.
        public static TheoryData<string, AddressRange[], string> RefusedSkipRanges => new TheoryData<string, AddressRange[], string>
        {
            { "all of the image", new[] { new AddressRange(0x08000000, 0x20000) },
              "Job refused: the skip ranges leave no byte of the image to verify." },
            { "past 0xFFFFFFFF", new[] { new AddressRange(0xFFFFFFF0, 0x20) },
              "Job refused: the skip range 0xFFFFFFF0:32 runs past 0xFFFFFFFF." },
        };

        [Theory]
        [MemberData(nameof(RefusedSkipRanges))]
        public async Task SkipRangesThatLeaveNothingOrRunPast0xFFFFFFFFAreRefused(string name, AddressRange[] ranges, string message)
        {
            using var sim = new Simulator();
            var options = new FlashOptions { SkipRanges = ranges };
            ArgumentException e = await Assert.ThrowsAsync<ArgumentException>(() => FlashJob.FlashAsync(sim.Port, sim.Firmware, options));
            Assert.Equal($"{message} (Parameter 'options')", e.Message);
            using (var flasher = new NativeFlasher())
            {
                // Nothing reached the ECU: it flashes next; verify refuses the same ranges.
                Assert.True(flasher.InitializeBootloader(sim.Port, null, null));
                Assert.True(flasher.FlashFirmware(sim.Firmware, null, null, VerifyMode.None));
                ArgumentException verify = Assert.Throws<ArgumentException>(() => flasher.VerifyFirmware(ranges));
                Assert.Equal("skipRanges", verify.ParamName);
                Assert.True(flasher.VerifyFirmware(VerifyMode.ReadBack, new AddressRange(0x08004000, 0x100)));
                Assert.Equal((20480UL - 0x100, 0x100UL), (flasher.LastVerifyReport.BytesReadBack, flasher.LastVerifyReport.BytesSkipped));
            }
            sim.Done();
            _ = name;
        }

        [Fact]
        public async Task WithSkipRangesTheRestIsVerified()
        {
            using var sim = new Simulator();
            var options = new FlashOptions { SkipRanges = new[] { new AddressRange(0x08010000, 0x1000) } };
            FlashResult result = await FlashJob.FlashAsync(sim.Port, sim.Firmware, options);
            Assert.Equal((16384UL, 4096UL), (result.Verify!.BytesChecked, result.Verify.BytesSkipped));
            sim.Done();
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
