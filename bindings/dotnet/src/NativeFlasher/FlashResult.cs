// What a flash job came to: its outcome (the C interface's NF_OUTCOME_*, the same numbers), and the result of
// one that did not fail, immutable.
using System;

namespace NativeFlash
{
    /// <summary>How a flash job, or a call of the component, ended. Later versions add outcomes: treat an unknown one as a failure.</summary>
    public enum FlashOutcome
    {
        /// <summary>Programmed, verified as the mode asks (or not, <see cref="VerifyMode.None"/>), and the session ended cleanly.</summary>
        Flashed = 0,

        /// <summary>Flashed, but the ECU answered the reset with an error (<see cref="FlashResult.Warning"/>).</summary>
        FlashedWithWarning = 1,

        /// <summary>The ECU already held the image: nothing was programmed.</summary>
        AlreadyOnEcu = 2,

        /// <summary>A verify-only job: the ECU holds the image.</summary>
        Equal = 3,

        /// <summary>A verify-only job: it does not.</summary>
        Different = 4,

        /// <summary>No session (or the wait for the bootloader ran out): <see cref="ConnectException"/>.</summary>
        CannotConnect = 5,

        /// <summary>The file is missing, unreadable, malformed or empty; nothing was sent to the ECU: <see cref="FirmwareFileException"/>.</summary>
        FileRefused = 6,

        /// <summary>The file changed after it was checked; it was not programmed: <see cref="FirmwareFileException"/>.</summary>
        FileChanged = 7,

        /// <summary>Erasing or programming failed: <see cref="ProgrammingException"/>.</summary>
        ProgrammingFailed = 8,

        /// <summary>The ECU's memory differs from the image: <see cref="VerifyException"/>.</summary>
        VerifyDiffers = 9,

        /// <summary>The verify itself failed (no answer, a lost line): <see cref="VerifyException"/>.</summary>
        VerifyFailed = 10,

        /// <summary>The ECU cannot be verified as the mode asks (an additive checksum alone, ...): <see cref="VerifyException"/>.</summary>
        Unverifiable = 11,

        /// <summary>The ECU refused the end of programming; its flash may be incomplete: <see cref="ProgrammingIncompleteException"/>.</summary>
        EndRefused = 12,

        /// <summary>The host stopped it (a cancelled job ends as <see cref="OperationCanceledException"/>).</summary>
        Stopped = 13,

        /// <summary>Arguments the component refuses (skip ranges that leave nothing to verify, ...): <see cref="ArgumentException"/>.</summary>
        InvalidArgument = 14,

        /// <summary>The library answered what cannot be, or anything unexpected.</summary>
        Internal = 15,
    }

    /// <summary>The result of <see cref="FlashJob.FlashAsync"/> that completed.</summary>
    public sealed class FlashResult
    {
        internal FlashResult(FlashOutcome outcome, string port, string firmwarePath, VerifyReport? verify,
                             string? warning, JobRecord record)
        {
            Outcome = outcome;
            Port = port;
            FirmwarePath = firmwarePath;
            Verify = verify;
            Warning = warning;
            ConnectTries = checked((int)record.Tries);
            Elapsed = TimeSpan.FromSeconds(record.Seconds);
            Segments = record.Segments;
            Bytes = record.Bytes;
            Sha256 = record.Sha256;
        }

        /// <summary><see cref="FlashOutcome.Flashed"/> or <see cref="FlashOutcome.FlashedWithWarning"/>.</summary>
        public FlashOutcome Outcome { get; }

        /// <summary>The serial port flashed through.</summary>
        public string Port { get; }

        /// <summary>The firmware file flashed.</summary>
        public string FirmwarePath { get; }

        /// <summary>How verify checked the ECU (its <see cref="VerifyReport.Strength"/>); null when verify was skipped (<see cref="VerifyMode.None"/>).</summary>
        public VerifyReport? Verify { get; }

        /// <summary>The close's warning (the ECU answered the reset with an error), or null.</summary>
        public string? Warning { get; }

        /// <summary>The tries it took to connect (more than 1 only while waiting for the bootloader).</summary>
        public int ConnectTries { get; }

        /// <summary>The whole job's time.</summary>
        public TimeSpan Elapsed { get; }

        /// <summary>The segments of the image that was checked and flashed.</summary>
        public uint Segments { get; }

        /// <summary>Its bytes.</summary>
        public ulong Bytes { get; }

        /// <summary>The SHA-256 of the file, 64 lowercase hexadecimal digits.</summary>
        public string Sha256 { get; }
    }
}
