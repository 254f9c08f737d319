// How a flash job runs: the wait for the bootloader and the verify mode.
using System;

namespace NativeFlash
{
    /// <summary>How verify checks the ECU's memory after programming.</summary>
    public enum VerifyMode
    {
        /// <summary>By CRC where the ECU offers one, else by reading back: every byte strongly checked.</summary>
        Strong = 0,

        /// <summary>By any checksum the ECU offers, additive ones too. Needs the flash job's interface: not in this version.</summary>
        Checksum = 1,

        /// <summary>Every byte read back. Needs the flash job's interface: not in this version.</summary>
        ReadBack = 2,

        /// <summary>No verify: success then means only that the ECU accepted every block.</summary>
        None = 3,
    }

    /// <summary>Options of <see cref="FlashJob.FlashAsync"/>; the defaults connect once and verify strongly.</summary>
    public sealed class FlashOptions
    {
        /// <summary>
        /// How long to wait for the bootloader: connecting is tried again (every <see cref="WaitRetryInterval"/>)
        /// until it answers or this time is over, for an ECU that is being reset or powered, or an adapter being
        /// plugged in. Null: one try.
        /// </summary>
        public TimeSpan? Wait { get; set; }

        /// <summary>The pause between two tries while waiting for the bootloader; 250 ms unless set.</summary>
        public TimeSpan WaitRetryInterval { get; set; } = TimeSpan.FromMilliseconds(250);

        /// <summary>How verify checks; <see cref="VerifyMode.Strong"/> unless set.</summary>
        public VerifyMode Verify { get; set; } = VerifyMode.Strong;
    }
}
