// One progress report of a flash job (the C interface's nf_progress): immutable, handed to the caller's
// IProgress.
using System;

namespace NativeFlash
{
    /// <summary>
    /// Where a flash job stands, after every block erased or programmed, every verify chunk, and between the tries
    /// of the wait for the bootloader: its <see cref="Phase"/>, how far that phase is (<see cref="Fraction"/>, its
    /// bytes) and the whole job (<see cref="Overall"/>).
    /// </summary>
    public sealed class FlashProgress
    {
        internal FlashProgress(FlashPhase phase, double fraction, long? bytesDone = null, long? bytesTotal = null,
                               int connectTry = 0, double overall = 0, int? percent = null,
                               TimeSpan? timeLeft = null, bool deviceMissing = false)
        {
            Phase = phase;
            Fraction = Clamp(fraction);
            BytesDone = bytesDone;
            BytesTotal = bytesTotal;
            ConnectTry = connectTry;
            Overall = Clamp(overall);
            Percent = percent;
            TimeLeft = timeLeft;
            DeviceMissing = deviceMissing;
        }

        /// <summary>The phase in progress.</summary>
        public FlashPhase Phase { get; }

        /// <summary>How far the phase is, from 0 to 1: its bytes done, or while connecting with a wait the share of the wait that has passed.</summary>
        public double Fraction { get; }

        /// <summary>The phase's bytes done (erasing, programming, verifying); null in the phases without bytes.</summary>
        public long? BytesDone { get; }

        /// <summary>The phase's bytes in all; null in the phases without bytes.</summary>
        public long? BytesTotal { get; }

        /// <summary>In <see cref="FlashPhase.Connecting"/>: the start's tries so far (0 before the first); 0 elsewhere.</summary>
        public int ConnectTry { get; }

        /// <summary>The whole job, from 0 to 1, by the bytes of erasing, programming and verifying.</summary>
        public double Overall { get; }

        /// <summary>Erasing and programming: the component's own percentage (0 to 50 erasing, 50 to 100 programming); else null.</summary>
        public int? Percent { get; }

        /// <summary>In <see cref="FlashPhase.Connecting"/> with a wait: the wait's time left; else null.</summary>
        public TimeSpan? TimeLeft { get; }

        /// <summary>In <see cref="FlashPhase.Connecting"/>: the port's device node is not there (yet).</summary>
        public bool DeviceMissing { get; }

        /// <summary>"Programming 42%".</summary>
        public override string ToString() => $"{Phase} {Fraction * 100:0}%";

        internal static FlashProgress From(in NativeProgress raw, TimeSpan? wait)
        {
            var phase = (FlashPhase)raw.Phase;
            TimeSpan? left = raw.MillisecondsLeft >= 0 ? TimeSpan.FromMilliseconds(raw.MillisecondsLeft) : null;
            double fraction = raw.BytesTotal != 0 ? (double)raw.BytesDone / raw.BytesTotal
                : left is TimeSpan l && wait is TimeSpan w && w > TimeSpan.Zero ? 1.0 - l.TotalMilliseconds / w.TotalMilliseconds
                : 0.0;
            bool bytes = phase == FlashPhase.Erasing || phase == FlashPhase.Programming || phase == FlashPhase.Verifying;
            return new FlashProgress(phase, fraction, bytes ? (long)raw.BytesDone : null, bytes ? (long)raw.BytesTotal : null,
                                     phase == FlashPhase.Connecting ? checked((int)raw.Tries) : 0, raw.Overall,
                                     raw.Percent >= 0 ? raw.Percent : null, left, raw.DeviceMissing != 0);
        }

        private static double Clamp(double value) => Math.Max(0.0, Math.Min(1.0, value));
    }
}
