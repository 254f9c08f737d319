// The process's key source against a protected simulated ECU (ecusim --protect): a key callback in .NET, a key
// library by its path, a wrong key, no key source, and an exception in the callback.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading.Tasks;
using Xunit;

namespace NativeFlash.Tests
{
    public sealed class KeySourceTests : IDisposable
    {
        private sealed class NoKey : Exception
        {
            public NoKey(string message) : base(message)
            {
            }
        }

        // The key source is the process's: every test ends without one.
        public void Dispose()
        {
            NativeFlasher.SetKeyCallback(null);
            NativeFlasher.SetKeyLibrary(null);
        }

        /// <summary>The simulated ECU's example algorithm (the README's "Seed and key"), written here on its own.</summary>
        private static byte[] ExampleKey(byte[] seed) =>
            seed.Select((s, i) => (byte)(((s ^ 0x5A) + seed[(i + 1) % seed.Length] + i) & 0xFF)).ToArray();

        [Fact]
        public async Task AKeyCallbackUnlocksEachConnectWithItsOwnSeedOnTheJobsThread()
        {
            var seeds = new List<byte[]>();
            var threads = new List<int>();
            NativeFlasher.SetKeyCallback(seed =>
            {
                seeds.Add(seed);
                threads.Add(Environment.CurrentManagedThreadId);
                return ExampleKey(seed);
            });
            // Two ECUs whose seeds come from different generators: a fixed key could not pass both.
            using (var sim = new Simulator("--protect", "example:4:generator=1"))
            {
                var progressThreads = new HashSet<int>();
                var progress = new Immediate(_ => progressThreads.Add(Environment.CurrentManagedThreadId));
                FlashResult result = await FlashJob.FlashAsync(sim.Port, sim.Firmware, null, progress);
                Assert.Equal(FlashOutcome.Flashed, result.Outcome);
                Assert.Equal(new[] { threads[0] }, progressThreads); // the job's thread
                Assert.Null(SRecords.FirstDifference(sim.Done(), SRecords.Read(TestFiles.DemoFirmware)));
            }
            using (var sim = new Simulator("--protect", "example:4:generator=2"))
            using (var flasher = new NativeFlasher())
            {
                Assert.True(flasher.InitializeBootloader(sim.Port, null, null));
                Assert.Equal(Environment.CurrentManagedThreadId, threads[1]);
                Assert.True(flasher.FlashFirmware(sim.Firmware, null, null));
                Assert.True(flasher.CloseBootloader());
                Assert.Null(SRecords.FirstDifference(sim.Done(), SRecords.Read(TestFiles.DemoFirmware)));
            }
            Assert.Equal(new[] { 4, 4 }, seeds.Select(s => s.Length));
            Assert.NotEqual(seeds[0], seeds[1]);
        }

        [Fact]
        public async Task AKeyLibraryByItsPathUnlocks()
        {
            NativeFlasher.SetKeyLibrary(TestFiles.KeyLibrary);
            using var sim = new Simulator("--protect", "example:16");
            FlashResult result = await FlashJob.FlashAsync(sim.Port, sim.Firmware);
            Assert.Equal(FlashOutcome.Flashed, result.Outcome);
            sim.Done();
        }

        [Fact]
        public async Task KeySourcesThatCannotServeAreRefused()
        {
            ArgumentException name = Assert.Throws<ArgumentException>(() => NativeFlasher.SetKeyLibrary("libkey.so"));
            Assert.Equal("path", name.ParamName);
            Assert.Contains("give its path", name.Message, StringComparison.Ordinal);
            NativeFlasher.SetKeyLibrary("/nonexistent/libkey.so");
            using var sim = new Simulator("--protect", "example");
            ConnectException e = await Assert.ThrowsAsync<ConnectException>(() => FlashJob.FlashAsync(sim.Port, sim.Firmware));
            Assert.Equal(FailureCategory.KeyLibrary, e.Category);
            Assert.Contains("No such file or directory", e.LibraryReason, StringComparison.Ordinal);
        }

        [Fact]
        public async Task AWrongKeyFailsAfterOneTryWithKeyRefused()
        {
            int calls = 0;
            NativeFlasher.SetKeyCallback(seed =>
            {
                ++calls;
                return new byte[seed.Length];
            });
            using var sim = new Simulator("--protect", "example");
            // A wait would try again for a failure that can pass: a refused key is none.
            var options = new FlashOptions { Wait = TimeSpan.FromSeconds(5) };
            ConnectException e = await Assert.ThrowsAsync<ConnectException>(() => FlashJob.FlashAsync(sim.Port, sim.Firmware, options));
            Assert.Equal((FailureCategory.KeyRefused, "key-refused"), (e.Category, e.CategoryName));
            Assert.Contains("ERR_ACCESS_LOCKED", e.LibraryReason, StringComparison.Ordinal);
            Assert.Equal(1, calls);
        }

        [Fact]
        public void ALockedEcuWithoutAKeySourceIsEcuLocked()
        {
            using var sim = new Simulator("--protect", "example");
            using var flasher = new NativeFlasher();
            Assert.False(flasher.InitializeBootloader(sim.Port, null, null));
            Assert.Equal(FailureCategory.EcuLocked, flasher.LastCategory);
            Assert.Contains("the ECU is locked", flasher.LastLibraryError, StringComparison.Ordinal);
        }

        [Fact]
        public async Task AnExceptionInTheKeyCallbackEndsTheStartAndIsThrownAgain()
        {
            NativeFlasher.SetKeyCallback(seed => throw new NoKey($"no key for {seed.Length} bytes"));
            using (var sim = new Simulator("--protect", "example"))
            {
                var options = new FlashOptions { Wait = TimeSpan.FromSeconds(5) };
                NoKey e = await Assert.ThrowsAsync<NoKey>(() => FlashJob.FlashAsync(sim.Port, sim.Firmware, options));
                Assert.Equal("no key for 4 bytes", e.Message);
                Assert.Contains(nameof(KeySourceTests), e.StackTrace, StringComparison.Ordinal);
            }
            using (var sim = new Simulator("--protect", "example"))
            using (var flasher = new NativeFlasher())
            {
                Assert.Throws<NoKey>(() => flasher.InitializeBootloader(sim.Port, null, null));
                // The next start is a new one: the exception is not thrown again.
                NativeFlasher.SetKeyCallback(ExampleKey);
                Assert.True(flasher.InitializeBootloader(sim.Port, null, null));
            }
        }

        [Fact]
        public void ACallbackThatCallsTheFlasherIsRefused()
        {
            NativeFlasher.SetKeyCallback(seed =>
            {
                NativeFlasher.SetKeyCallback(null); // the start holds the library's lock
                return ExampleKey(seed);
            });
            using var sim = new Simulator("--protect", "example");
            using var flasher = new NativeFlasher();
            InvalidOperationException e = Assert.Throws<InvalidOperationException>(() => flasher.InitializeBootloader(sim.Port, null, null));
            Assert.Equal("nf_set_key_callback: called from inside the key callback", e.Message);
            Assert.Equal(FailureCategory.KeyLibrary, flasher.LastCategory);
        }

        /// <summary>An IProgress that runs its action at once, on the job's thread.</summary>
        private sealed class Immediate : IProgress<FlashProgress>
        {
            private readonly Action<FlashProgress> action;

            public Immediate(Action<FlashProgress> action) => this.action = action;

            public void Report(FlashProgress value) => action(value);
        }
    }
}
