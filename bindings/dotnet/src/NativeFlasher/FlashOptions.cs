// How a flash job runs: the wait for the bootloader, the verify mode and the ranges verify leaves out.
using System;
using System.Collections.Generic;

namespace NativeFlash
{
    /// <summary>How verify checks the ECU's memory after programming.</summary>
    public enum VerifyMode
    {
        /// <summary>
        /// By CRC where the ECU offers one, else by reading back: every byte strongly checked. An ECU with an
        /// additive checksum alone and no reading back fails (<see cref="VerifyException"/>, "checked by ADD_11 checksum only").
        /// </summary>
        Strong = 0,

        /// <summary>By any checksum the ECU offers, additive ones too (faster; the report's strength says <see cref="VerifyStrength.Weak"/>).</summary>
        Checksum = 1,

        /// <summary>Every byte read back, whatever the ECU offers: about as long as programming took.</summary>
        ReadBack = 2,

        /// <summary>No verify: success then means only that the ECU accepted every block.</summary>
        None = 3,
    }

    /// <summary>Options of <see cref="FlashJob.FlashAsync"/>; the defaults connect once and verify strongly.</summary>
    public sealed class FlashOptions
    {
        /// <summary>
        /// How long to wait for the bootloader, for an ECU that is being reset or powered, or an adapter being
        /// plugged in: a missing port is awaited, a try that failed for a reason that can pass (no answer yet, the
        /// line lost) is followed by the next, any other reason (a refused key, ...) ends the wait. Null: one try.
        /// </summary>
        public TimeSpan? Wait { get; set; }

        /// <summary>Not used: the job's wait paces its tries itself (a missing port is looked for every 20 ms, a quick failure tried again after 100 ms).</summary>
        [Obsolete("The job's wait paces its tries itself; this setting is not used.")]
        public TimeSpan WaitRetryInterval { get; set; } = TimeSpan.FromMilliseconds(250);

        /// <summary>How verify checks; <see cref="VerifyMode.Strong"/> unless set.</summary>
        public VerifyMode Verify { get; set; } = VerifyMode.Strong;

        /// <summary>
        /// Memory that verify leaves out (a checksum the bootloader writes itself). Ranges that leave no byte of
        /// the image to verify, or run past 0xFFFFFFFF, fail the job with an <see cref="ArgumentException"/>
        /// before anything reaches the ECU.
        /// </summary>
        public IReadOnlyList<AddressRange> SkipRanges { get; set; } = Array.Empty<AddressRange>();
    }
}
