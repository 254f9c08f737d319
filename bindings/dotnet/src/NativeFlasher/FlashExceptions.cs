// The failures of a flash job, one exception type per phase that can fail, each with what the job knows: its
// outcome, the failure's category, the component's message and the flash library's reason.
using System;

namespace NativeFlash
{
    /// <summary>
    /// A flash that failed. <see cref="Exception.Message"/> is the component's message followed by the flash
    /// library's reason in parentheses: "BltSessionStart() failed. Could not establish XCP connection with the ECU
    /// bootloader. (/dev/ttyUSB9: No such file or directory)". The session is closed when it is thrown.
    /// </summary>
    public class FlashException : Exception
    {
        internal FlashException(FlashPhase phase, string componentMessage, string libraryReason, string? category = null)
            : base(Compose(componentMessage, libraryReason))
        {
            Phase = phase;
            ComponentMessage = componentMessage;
            LibraryReason = libraryReason;
            Category = category;
        }

        /// <summary>How the job ended: <see cref="FlashOutcome.Failed"/>.</summary>
        public FlashOutcome Outcome { get; } = FlashOutcome.Failed;

        /// <summary>The phase that failed.</summary>
        public FlashPhase Phase { get; }

        /// <summary>
        /// The kind of failure as a name from a fixed list ("port-not-found", "no-answer", "file-malformed", ...), for
        /// programs to decide on. Null in this version: the component's C interface does not tell categories yet;
        /// the flash job's interface will fill it. Until then, decide by the exception's type and <see cref="Phase"/>.
        /// </summary>
        public string? Category { get; }

        /// <summary>The component's message, as its log has it (its texts are fixed; see the README).</summary>
        public string ComponentMessage { get; }

        /// <summary>The flash library's reason ("/dev/ttyUSB9: No such file or directory"); "" where it gave none.</summary>
        public string LibraryReason { get; }

        private static string Compose(string componentMessage, string libraryReason) =>
            libraryReason.Length == 0 ? componentMessage : componentMessage + " (" + libraryReason + ")";
    }

    /// <summary>
    /// The bootloader could not be reached: a missing or busy port, an ECU that did not answer (also after the
    /// wait for it), another session in this process. Nothing was written to the ECU.
    /// </summary>
    public sealed class ConnectException : FlashException
    {
        internal ConnectException(string componentMessage, string libraryReason)
            : base(FlashPhase.Connecting, componentMessage, libraryReason)
        {
        }
    }

    /// <summary>The firmware file is missing, unreadable, malformed or empty. Nothing was written to the ECU.</summary>
    public sealed class FirmwareFileException : FlashException
    {
        internal FirmwareFileException(string componentMessage, string libraryReason)
            : base(FlashPhase.Loading, componentMessage, libraryReason)
        {
        }
    }

    /// <summary>
    /// Erasing or programming failed (<see cref="FlashException.Phase"/> says which): the ECU's memory is partly
    /// erased or programmed; flash again.
    /// </summary>
    public sealed class ProgrammingException : FlashException
    {
        internal ProgrammingException(FlashPhase phase, string componentMessage, string libraryReason)
            : base(phase, componentMessage, libraryReason)
        {
        }
    }

    /// <summary>
    /// Verify found a byte that differs from the firmware (<see cref="VerifyReport.DifferenceAddress"/>), or cannot
    /// check this ECU, or failed before an answer: <see cref="Report"/> says which.
    /// </summary>
    public sealed class VerifyException : FlashException
    {
        internal VerifyException(string componentMessage, string libraryReason, VerifyReport report)
            : base(FlashPhase.Verifying, componentMessage, libraryReason)
        {
            Report = report;
        }

        /// <summary>How the verify went, up to where it stopped.</summary>
        public VerifyReport Report { get; }
    }

    /// <summary>
    /// The ECU refused the end of programming (now, or at a verify since programming began): the image may be
    /// incomplete; flash again. The session is closed.
    /// </summary>
    public sealed class ProgrammingIncompleteException : FlashException
    {
        internal ProgrammingIncompleteException(string componentMessage, string libraryReason)
            : base(FlashPhase.Closing, componentMessage, libraryReason)
        {
        }
    }
}
