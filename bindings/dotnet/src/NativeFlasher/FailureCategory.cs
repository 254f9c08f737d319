// The flash library's failure categories, as the C interface names them (NF_CATEGORY_*, the same numbers).
namespace NativeFlash
{
    /// <summary>
    /// What kind of failure the flash library reported, beside its reason text: programs decide from the
    /// category, never from the wording of a text. Later versions add categories: treat an unknown one as a failure.
    /// </summary>
    public enum FailureCategory
    {
        /// <summary>The library reported no failure.</summary>
        None = 0,

        /// <summary>The serial port does not exist.</summary>
        PortNotFound = 1,

        /// <summary>Another program (or session) holds the port.</summary>
        PortInUse = 2,

        /// <summary>No permission to open the port.</summary>
        PortPermission = 3,

        /// <summary>The name is not a serial port.</summary>
        NotSerialPort = 4,

        /// <summary>The port does not take the baud rate.</summary>
        RateNotSupported = 5,

        /// <summary>The port failed otherwise (the system's code says how).</summary>
        PortFailed = 6,

        /// <summary>The line was lost during the session (an adapter unplugged, a hang-up).</summary>
        LineLost = 7,

        /// <summary>The ECU did not answer.</summary>
        NoAnswer = 8,

        /// <summary>The ECU answered with an XCP error (<see cref="FlashException.Detail"/>: its code).</summary>
        ErrorAnswer = 9,

        /// <summary>An answer of the wrong length or form.</summary>
        MalformedAnswer = 10,

        /// <summary>The ECU offers no programming resource, or too small packets.</summary>
        NoProgramming = 11,

        /// <summary>Programming is locked and no key source is set (<see cref="NativeFlasher.SetKeyLibrary"/>, <see cref="NativeFlasher.SetKeyCallback"/>).</summary>
        EcuLocked = 12,

        /// <summary>The key source failed: the key library cannot be loaded or lacks a function, or the key callback gave no key.</summary>
        KeyLibrary = 13,

        /// <summary>The ECU refused the key; never tried again by itself, as ECUs count wrong keys.</summary>
        KeyRefused = 14,

        /// <summary>A call in the wrong state or with bad arguments.</summary>
        State = 15,

        /// <summary>The firmware file does not exist.</summary>
        FileNotFound = 16,

        /// <summary>The firmware file is a directory, a device or a FIFO.</summary>
        FileNotRegular = 17,

        /// <summary>The firmware file cannot be read (permission denied, a read error).</summary>
        FileUnreadable = 18,

        /// <summary>A bad record in the firmware file (<see cref="FlashException.Detail"/>: its line).</summary>
        FileMalformed = 19,

        /// <summary>The firmware file has no data record.</summary>
        FileNoData = 20,

        /// <summary>The firmware's data runs past 0xFFFFFFFF, or more than memory holds.</summary>
        FileTooLarge = 21,

        /// <summary>Out of memory, or anything unexpected in the library.</summary>
        Internal = 22,

        /// <summary>Verify found a difference, confirmed by a second read (<see cref="FlashException.Detail"/>: its address).</summary>
        VerifyDiffers = 23,
    }
}
