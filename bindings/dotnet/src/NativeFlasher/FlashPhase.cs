// The phases of a flash job, in the order they run (NF_PHASE_*, the same numbers).
namespace NativeFlash
{
    /// <summary>A phase of a flash job, in the order they run.</summary>
    public enum FlashPhase
    {
        /// <summary>Loading and checking the firmware file, before anything reaches the ECU.</summary>
        Checking = 0,

        /// <summary>Opening the port and connecting to the bootloader (each try, while waiting for it).</summary>
        Connecting = 1,

        /// <summary>Erasing the memory the firmware covers.</summary>
        Erasing = 2,

        /// <summary>Programming the firmware.</summary>
        Programming = 3,

        /// <summary>Having the ECU check every byte against the firmware.</summary>
        Verifying = 4,

        /// <summary>Ending the programming and the session.</summary>
        Closing = 5,
    }
}
