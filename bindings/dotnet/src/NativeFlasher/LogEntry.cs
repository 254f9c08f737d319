// One entry of the component's log (AppLogger), as the process-wide sink receives it.
namespace NativeFlash
{
    /// <summary>The level of a log entry.</summary>
    public enum LogLevel
    {
        /// <summary>Detail, such as the end of a close.</summary>
        Debug = 0,

        /// <summary>A step of the job.</summary>
        Info = 1,

        /// <summary>Something that went wrong without failing the operation.</summary>
        Warning = 2,

        /// <summary>A failure.</summary>
        Error = 3,
    }

    /// <summary>
    /// One entry of the component's log: "INFO [FlashFirmware] NativeFlasher.cpp: Loading firmware payload from
    /// disk: app.srec" is <see cref="Level"/>, <see cref="Operation"/>, <see cref="SourceFile"/> and
    /// <see cref="Message"/>.
    /// </summary>
    public sealed class LogEntry
    {
        internal LogEntry(LogLevel level, string message, string operation, string sourceFile, bool hasException)
        {
            Level = level;
            Message = message;
            Operation = operation;
            SourceFile = sourceFile;
            HasException = hasException;
        }

        /// <summary>The entry's level.</summary>
        public LogLevel Level { get; }

        /// <summary>The text; an entry that carries an exception ends with its text in parentheses.</summary>
        public string Message { get; }

        /// <summary>The operation in progress: "InitializeBootloader", "FlashFirmware" or "CloseBootloader".</summary>
        public string Operation { get; }

        /// <summary>The source file that logged it, such as "NativeFlasher.cpp".</summary>
        public string SourceFile { get; }

        /// <summary>Whether the entry carries an exception's text (at the end of <see cref="Message"/>).</summary>
        public bool HasException { get; }

        /// <summary>The entry as the library's default sink writes it: "INFO [FlashFirmware] NativeFlasher.cpp: ...".</summary>
        public override string ToString() => $"{Level.ToString().ToUpperInvariant()} [{Operation}] {SourceFile}: {Message}";
    }
}
