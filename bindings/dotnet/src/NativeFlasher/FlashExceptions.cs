// The failures of a flash job and of the component's operations, one exception type per kind of failure, each
// with what the C interface's record of the call says: its outcome, the phase, the flash library's failure
// category, the message and the library's reason.
using System;

namespace NativeFlash
{
    /// <summary>
    /// A flash that failed. <see cref="Exception.Message"/> is what failed followed by the flash library's reason
    /// in parentheses: "BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.
    /// (/dev/ttyUSB9: No such file or directory)". The session is closed when a job throws it.
    /// </summary>
    public class FlashException : Exception
    {
        internal FlashException(JobRecord record)
            : base(Compose(record.Message, record.Reason))
        {
            Outcome = record.Outcome;
            Phase = record.Phase;
            Category = record.Category;
            CategoryName = record.CategoryName;
            SystemCode = record.SystemCode;
            Detail = record.Detail;
            ComponentMessage = record.Message;
            LibraryReason = record.Reason;
        }

        /// <summary>How the job or the call ended: <see cref="FlashOutcome.CannotConnect"/>, <see cref="FlashOutcome.FileRefused"/>, ...</summary>
        public FlashOutcome Outcome { get; }

        /// <summary>The phase it ended in.</summary>
        public FlashPhase Phase { get; }

        /// <summary>
        /// The flash library's failure category (<see cref="FailureCategory.PortNotFound"/>,
        /// <see cref="FailureCategory.KeyRefused"/>, ...), for programs to decide on;
        /// <see cref="FailureCategory.None"/> where the library reported none (a file that changed, a verify that
        /// found an additive checksum alone).
        /// </summary>
        public FailureCategory Category { get; }

        /// <summary>The category's name: "port-not-found", "key-refused", ... ("none" for none).</summary>
        public string CategoryName { get; }

        /// <summary>The system's error code of the failure (errno, GetLastError()); 0 for none.</summary>
        public int SystemCode { get; }

        /// <summary>The XCP error code of an error answer, the file's line of a malformed record, the address of a difference; else 0.</summary>
        public uint Detail { get; }

        /// <summary>
        /// What failed: the component's log message ("BltSessionStart() failed. ..."), or the interface's own
        /// words where the component logged none ("Verify of segment 0 failed at 0x08004123: expected 0x5A, read 0x5B").
        /// </summary>
        public string ComponentMessage { get; }

        /// <summary>The flash library's reason ("/dev/ttyUSB9: No such file or directory"); "" where it gave none.</summary>
        public string LibraryReason { get; }

        private static string Compose(string message, string reason) =>
            reason.Length == 0 ? message : message + " (" + reason + ")";

        /// <summary>The exception for a failed outcome of the record: the type of its kind.</summary>
        internal static FlashException For(JobRecord record) => record.Outcome switch
        {
            FlashOutcome.CannotConnect => new ConnectException(record),
            FlashOutcome.FileRefused or FlashOutcome.FileChanged => new FirmwareFileException(record),
            FlashOutcome.ProgrammingFailed => new ProgrammingException(record),
            FlashOutcome.VerifyDiffers or FlashOutcome.VerifyFailed or FlashOutcome.Unverifiable => new VerifyException(record),
            FlashOutcome.EndRefused => new ProgrammingIncompleteException(record),
            _ => new FlashException(record),
        };
    }

    /// <summary>
    /// The bootloader could not be reached: a missing or busy port, an ECU that did not answer (also after the
    /// wait for it), a locked ECU without a key source or with a wrong key (<see cref="FlashException.Category"/>
    /// says which), another session in this process. Nothing was written to the ECU.
    /// </summary>
    public sealed class ConnectException : FlashException
    {
        internal ConnectException(JobRecord record)
            : base(record)
        {
        }
    }

    /// <summary>
    /// The firmware file is missing, unreadable, malformed or empty, or it changed while it was being flashed.
    /// Nothing of it was written to the ECU.
    /// </summary>
    public sealed class FirmwareFileException : FlashException
    {
        internal FirmwareFileException(JobRecord record)
            : base(record)
        {
        }
    }

    /// <summary>
    /// Erasing or programming failed (<see cref="FlashException.Phase"/> says which): the ECU's memory is partly
    /// erased or programmed; flash again.
    /// </summary>
    public sealed class ProgrammingException : FlashException
    {
        internal ProgrammingException(JobRecord record)
            : base(record)
        {
        }
    }

    /// <summary>
    /// Verify found a byte that differs from the firmware (<see cref="VerifyReport.DifferenceAddress"/>), or cannot
    /// check this ECU as the mode asks (in <see cref="VerifyMode.Strong"/> also an ECU with an additive checksum
    /// alone: "checked by ADD_11 checksum only"), or failed before an answer: <see cref="FlashException.Outcome"/>
    /// and <see cref="Report"/> say which.
    /// </summary>
    public sealed class VerifyException : FlashException
    {
        internal VerifyException(JobRecord record)
            : base(record)
        {
            Report = record.Report ?? VerifyReport.NotRun;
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
        internal ProgrammingIncompleteException(JobRecord record)
            : base(record)
        {
        }
    }
}
