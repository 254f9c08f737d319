// The component's log as the tests see it: one process-wide sink, installed once, that keeps every entry.
using System.Collections.Generic;
using System.Linq;

namespace NativeFlash.Tests
{
    internal static class LogRecorder
    {
        private static readonly List<LogEntry> Entries = new List<LogEntry>();

        static LogRecorder()
        {
            NativeFlasher.SetLogSink(entry =>
            {
                lock (Entries)
                    Entries.Add(entry);
            });
        }

        /// <summary>A mark in the log: <see cref="Since"/> gives the entries after it.</summary>
        internal static int Mark()
        {
            lock (Entries)
                return Entries.Count;
        }

        internal static List<LogEntry> Since(int mark)
        {
            lock (Entries)
                return Entries.Skip(mark).ToList();
        }
    }
}
