// What a flash job that did not fail tells its caller: immutable.
using System;

namespace NativeFlash
{
    /// <summary>How a flash job ended.</summary>
    public enum FlashOutcome
    {
        /// <summary>Flashed, verified as asked, and the session ended cleanly.</summary>
        Flashed = 0,

        /// <summary>Flashed and verified, but the ECU answered the reset with an error (<see cref="FlashResult.Warning"/>).</summary>
        FlashedWithWarning = 1,

        /// <summary>The job failed: a <see cref="FlashException"/> tells where.</summary>
        Failed = 2,

        /// <summary>The caller cancelled the job (an <see cref="OperationCanceledException"/>).</summary>
        Cancelled = 3,
    }

    /// <summary>The result of <see cref="FlashJob.FlashAsync"/> that completed.</summary>
    public sealed class FlashResult
    {
        internal FlashResult(FlashOutcome outcome, string port, string firmwarePath, VerifyReport? verify,
                             string? warning, int connectTries, TimeSpan elapsed)
        {
            Outcome = outcome;
            Port = port;
            FirmwarePath = firmwarePath;
            Verify = verify;
            Warning = warning;
            ConnectTries = connectTries;
            Elapsed = elapsed;
        }

        /// <summary><see cref="FlashOutcome.Flashed"/> or <see cref="FlashOutcome.FlashedWithWarning"/>.</summary>
        public FlashOutcome Outcome { get; }

        /// <summary>The serial port flashed through.</summary>
        public string Port { get; }

        /// <summary>The firmware file flashed.</summary>
        public string FirmwarePath { get; }

        /// <summary>How verify checked the ECU; null when verify was skipped (<see cref="VerifyMode.None"/>).</summary>
        public VerifyReport? Verify { get; }

        /// <summary>The close's warning (the ECU answered the reset with an error), or null.</summary>
        public string? Warning { get; }

        /// <summary>The tries it took to connect (more than 1 only while waiting for the bootloader).</summary>
        public int ConnectTries { get; }

        /// <summary>The whole job's time.</summary>
        public TimeSpan Elapsed { get; }
    }
}
