// The INativeFlashHandler-shaped class end to end: the real libnativeflasher_c flashes the simulated ECU, whose
// memory is compared with the firmware afterwards.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using Xunit;

namespace NativeFlash.Tests
{
    public class NativeFlasherTests
    {
        private sealed class Stop : Exception
        {
            public Stop(string message) : base(message)
            {
            }
        }

        [Fact]
        public void FlashesAndVerifiesTheDemoThroughANonAsciiPathWithCollectionsDuringTheCallbacks()
        {
            int mark = LogRecorder.Mark();
            var progress = new List<int>();
            var messages = new List<string>();
            using var sim = new Simulator();
            using (var flasher = new NativeFlasher())
            {
                Assert.True(flasher.InitializeBootloader(sim.Port, messages.Add, messages.Add));
                Assert.True(flasher.FlashFirmware(sim.Firmware, percent =>
                {
                    progress.Add(percent);
                    // Only what the binding keeps alive survives this.
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                }, messages.Add));
                VerifyReport report = flasher.LastVerifyReport;
                Assert.Equal((VerifyOutcome.Equal, VerifyStrength.Strong, 2u), (report.Outcome, report.Strength, report.SegmentCount));
                Assert.Equal((20480UL, 20480UL, 0UL), (report.BytesChecked, report.BytesByChecksum, report.BytesReadBack));
                Assert.Equal(("CRC_32", (byte)0x09), (report.ChecksumName, report.ChecksumType));
                Assert.Null(report.DifferenceAddress);
                Assert.True(flasher.VerifyFirmware(new AddressRange(0x08010000, 0x1000)));
                Assert.Equal((16384UL, 4096UL), (flasher.LastVerifyReport.BytesChecked, flasher.LastVerifyReport.BytesSkipped));
                Assert.True(flasher.CloseBootloader());
                Assert.Null(flasher.LastWarning);
                Assert.Equal("", flasher.LastError);
            }
            Dictionary<uint, byte> firmware = SRecords.Read(TestFiles.DemoFirmware);
            Assert.Equal(20480, firmware.Count);
            Assert.Null(SRecords.FirstDifference(sim.Done(), firmware));
            Assert.Equal((0, 100), (progress.First(), progress.Last()));
            Assert.Equal(new[] { "Programming complete." }, messages);
            List<LogEntry> log = LogRecorder.Since(mark);
            LogEntry loading = Assert.Single(log, e => e.Message == "Loading firmware payload from disk: " + sim.Firmware);
            Assert.Equal((LogLevel.Info, "FlashFirmware", "NativeFlasher.cpp"), (loading.Level, loading.Operation, loading.SourceFile));
            Assert.Contains(log, e => e.Message == "Session stopped and native resources released." && e.Level == LogLevel.Debug);
        }

        [Fact]
        public void AFlippedBitThrowsVerifyExceptionWithItsAddress()
        {
            // The 7th PROGRAM_MAX (254 bytes from 0x08004600) arrives with bit 0 of its last byte flipped.
            const uint flipped = 0x08004600 + 253;
            byte expected = SRecords.Read(TestFiles.DemoFirmware)[flipped];
            using var sim = new Simulator("--fault", "flip:PROGRAM_MAX#7");
            using (var flasher = new NativeFlasher())
            {
                Assert.True(flasher.InitializeBootloader(sim.Port, null, null));
                VerifyException e = Assert.Throws<VerifyException>(() => flasher.FlashFirmware(sim.Firmware, null, null));
                Assert.Equal((VerifyOutcome.Differs, flipped), (e.Report.Outcome, e.Report.DifferenceAddress));
                Assert.Equal((expected, (byte)(expected ^ 1)), (e.Report.Expected, e.Report.Read));
                Assert.Equal($"Verify of segment 0 failed at 0x{flipped:X8}: expected 0x{expected:X2}, read 0x{expected ^ 1:X2}",
                             e.ComponentMessage);
                Assert.Contains($"verify at 0x{flipped:X8}", e.LibraryReason, StringComparison.Ordinal);
                Assert.Equal((FlashPhase.Verifying, FlashOutcome.VerifyDiffers, FailureCategory.VerifyDiffers),
                             (e.Phase, e.Outcome, e.Category));
                Assert.True(flasher.CloseBootloader());
            }
            Assert.Equal((byte)(expected ^ 1), sim.Done()[flipped]);
        }

        [Fact]
        public void FailuresAnswerFalseWithTheComponentsMessageAndTheLibrarysReason()
        {
            using var sim = new Simulator();
            using var flasher = new NativeFlasher();
            Assert.False(flasher.FlashFirmware(sim.Firmware, null, null));
            Assert.Equal("Flash aborted. OpenBLT session is not initialized.", flasher.LastError);
            Assert.False(flasher.InitializeBootloader("/dev/ttyNF-missing", null, null));
            Assert.Equal("BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.", flasher.LastError);
            Assert.Equal("/dev/ttyNF-missing: No such file or directory", flasher.LastLibraryError);
            Assert.Equal(FailureCategory.PortNotFound, flasher.LastCategory);
            Assert.True(flasher.InitializeBootloader(sim.Port, null, null));
            Assert.Equal(FailureCategory.None, flasher.LastCategory);
            Assert.False(flasher.InitializeBootloader(sim.Port, null, null));
            Assert.False(flasher.FlashFirmware(Path.Combine(sim.Folder, "missing.srec"), null, null));
            Assert.Equal("BltFirmwareLoadFromFile() failed. File may be missing or corrupt.", flasher.LastError);
            Assert.Contains("missing.srec", flasher.LastLibraryError, StringComparison.Ordinal);
            Assert.Equal(FailureCategory.FileNotFound, flasher.LastCategory);
        }

        [Fact]
        public void AnExceptionInTheProgressCallbackStopsTheFlashAndIsThrownAgain()
        {
            using var sim = new Simulator();
            using (var flasher = new NativeFlasher())
            {
                Assert.True(flasher.InitializeBootloader(sim.Port, null, null));
                int calls = 0;
                Stop e = Assert.Throws<Stop>(() => flasher.FlashFirmware(sim.Firmware, percent =>
                {
                    if (++calls == 5)
                        throw new Stop("enough");
                }, null));
                Assert.Equal("enough", e.Message);
                Assert.Contains(nameof(AnExceptionInTheProgressCallbackStopsTheFlashAndIsThrownAgain), e.StackTrace, StringComparison.Ordinal);
                Assert.Equal(5, calls);
                Assert.Contains("stopped by the host", flasher.LastError, StringComparison.Ordinal);
            }
            Assert.NotNull(SRecords.FirstDifference(sim.Done(), SRecords.Read(TestFiles.DemoFirmware)));
        }

        [Fact]
        public void ClosingThrowsWhenTheEcuRefusedTheEndOfProgrammingAndWarnsOfARefusedReset()
        {
            string twoBytes = Path.Combine(Path.GetTempPath(), "nf-dotnet-two-" + Guid.NewGuid().ToString("N") + ".srec");
            File.WriteAllText(twoBytes, "S30708004000AABB4B\n"); // one PROGRAM, then the end of programming
            try
            {
                using var sim = new Simulator("--fault", "error:PROGRAM#2:VERIFY");
                using var flasher = new NativeFlasher();
                Assert.True(flasher.InitializeBootloader(sim.Port, null, null));
                Assert.True(flasher.FlashFirmware(twoBytes, null, null, verify: false));
                var e = Assert.Throws<ProgrammingIncompleteException>(() => flasher.CloseBootloader());
                Assert.Equal("Session closed, but the ECU refused the end of programming; the image may be incomplete: " +
                             "PROGRAM (end of programming): error 0x32 ERR_VERIFY", e.ComponentMessage);
                Assert.Equal("PROGRAM (end of programming): error 0x32 ERR_VERIFY", e.LibraryReason);
                Assert.Equal((FlashOutcome.EndRefused, FailureCategory.ErrorAnswer, 0x32u), (e.Outcome, e.Category, e.Detail));
                Assert.True(flasher.CloseBootloader());
                sim.Done();
            }
            finally
            {
                File.Delete(twoBytes);
            }
            using (var sim = new Simulator("--fault", "error:PROGRAM_RESET"))
            using (var flasher = new NativeFlasher())
            {
                Assert.True(flasher.InitializeBootloader(sim.Port, null, null));
                Assert.True(flasher.FlashFirmware(sim.Firmware, null, null));
                Assert.True(flasher.CloseBootloader());
                Assert.Equal("Session closed, but the ECU answered the reset with an error: PROGRAM_RESET: error 0x31 ERR_GENERIC",
                             flasher.LastWarning);
            }
        }

        [Fact]
        public void DisposingTwiceIsHarmlessAndClosesTheSession()
        {
            using var sim = new Simulator();
            var flasher = new NativeFlasher();
            Assert.True(flasher.InitializeBootloader(sim.Port, null, null));
            flasher.Dispose();
            flasher.Dispose();
            Assert.Throws<ObjectDisposedException>(() => flasher.CloseBootloader());
            Assert.Throws<ObjectDisposedException>(() => flasher.LastError);
            sim.Done(); // the session ended: ecusim wrote its memory and exited
            using var next = new NativeFlasher();
            Assert.False(next.InitializeBootloader("/dev/ttyNF-missing", null, null)); // no session is held any more
            Assert.Equal("/dev/ttyNF-missing: No such file or directory", next.LastLibraryError);
        }
    }
}
