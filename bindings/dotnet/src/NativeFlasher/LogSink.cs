// The process-wide receiver of the component's log entries: the library has one AppLogger for the whole process,
// so the binding has one sink for it.
using System;

namespace NativeFlash
{
    internal static unsafe class LogSink
    {
        private static readonly object Lock = new object();
        private static volatile Action<LogEntry>? sink;

        /// <summary>Installs <paramref name="newSink"/>, or with null the library's default (standard error).</summary>
        internal static void Set(Action<LogEntry>? newSink)
        {
            lock (Lock)
            {
                if (newSink != null)
                {
                    sink = newSink;
                    NativeHandle.InstallLogSink(true);
                }
                else
                {
                    // Once this returns the library calls no sink of ours; only then is the old one dropped.
                    NativeHandle.InstallLogSink(false);
                    sink = null;
                }
            }
        }

        internal static void Deliver(NativeLogEntry* entry)
        {
            Action<LogEntry>? target = sink;
            if (target == null || entry == null)
                return;
            try
            {
                target(new LogEntry((LogLevel)entry->Level, NativeHandle.Text(entry->Message, entry->MessageLength),
                                    NativeHandle.Text(entry->Operation, entry->OperationLength),
                                    NativeHandle.Text(entry->SourceFile, entry->SourceFileLength),
                                    entry->HasException != 0));
            }
            catch (Exception)
            {
                // Nothing may unwind into native code: a sink that throws loses its entry.
            }
        }
    }
}
