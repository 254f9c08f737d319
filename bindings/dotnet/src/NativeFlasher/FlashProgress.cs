// One progress report of a flash job: immutable, handed to the caller's IProgress.
using System;

namespace NativeFlash
{
    /// <summary>
    /// Where a flash job stands: its <see cref="Phase"/> and how far that phase is (<see cref="Fraction"/>, and the
    /// bytes where they are known).
    /// </summary>
    public sealed class FlashProgress
    {
        internal FlashProgress(FlashPhase phase, double fraction, long? bytesDone = null, long? bytesTotal = null,
                               int connectTry = 0)
        {
            Phase = phase;
            Fraction = Math.Max(0.0, Math.Min(1.0, fraction));
            BytesDone = bytesDone;
            BytesTotal = bytesTotal;
            ConnectTry = connectTry;
        }

        /// <summary>The phase in progress.</summary>
        public FlashPhase Phase { get; }

        /// <summary>How far the phase is, from 0 to 1.</summary>
        public double Fraction { get; }

        /// <summary>
        /// The phase's bytes done; null where this version does not know them (the component reports erasing and
        /// programming as percentages: the flash job's interface will tell bytes).
        /// </summary>
        public long? BytesDone { get; }

        /// <summary>The phase's bytes in all; null where this version does not know them (see <see cref="BytesDone"/>).</summary>
        public long? BytesTotal { get; }

        /// <summary>In <see cref="FlashPhase.Connecting"/>: the try that begins (1, 2, ...); 0 elsewhere.</summary>
        public int ConnectTry { get; }

        /// <summary>"Programming 42%".</summary>
        public override string ToString() => $"{Phase} {Fraction * 100:0}%";
    }
}
