// The flash job over the component's three operations (connect with tries, flash with verify, close), with its
// progress made from the component's percentages and its failures told apart by where the flash stopped. Only
// this class knows how the job is made of native calls.
using System;
using System.Diagnostics;
using System.Threading;

namespace NativeFlash
{
    internal static class FlashJobRunner
    {
        /// <summary>The options of one job, copied when it starts.</summary>
        internal sealed class Settings
        {
            private Settings(TimeSpan? wait, TimeSpan retryInterval, bool verify)
            {
                Wait = wait;
                RetryInterval = retryInterval;
                Verify = verify;
            }

            internal TimeSpan? Wait { get; }

            internal TimeSpan RetryInterval { get; }

            internal bool Verify { get; }

            /// <exception cref="NotSupportedException">A verify mode this version cannot run.</exception>
            /// <exception cref="ArgumentOutOfRangeException">A negative wait or retry interval.</exception>
            internal static Settings From(FlashOptions options)
            {
                if (options.Verify == VerifyMode.Checksum || options.Verify == VerifyMode.ReadBack)
                    throw new NotSupportedException(
                        $"verify mode {options.Verify}: this version verifies Strong or None (the flash job's interface adds the others)");
                if (options.Verify != VerifyMode.Strong && options.Verify != VerifyMode.None)
                    throw new ArgumentOutOfRangeException(nameof(options), $"verify mode {options.Verify} is unknown");
                if (options.Wait < TimeSpan.Zero)
                    throw new ArgumentOutOfRangeException(nameof(options), "the wait for the bootloader is negative");
                if (options.WaitRetryInterval < TimeSpan.Zero)
                    throw new ArgumentOutOfRangeException(nameof(options), "the wait's retry interval is negative");
                return new Settings(options.Wait, options.WaitRetryInterval, options.Verify == VerifyMode.Strong);
            }
        }

        internal static FlashResult Run(string port, string firmwarePath, Settings settings,
                                        IProgress<FlashProgress>? progress, CancellationToken cancel)
        {
            Stopwatch clock = Stopwatch.StartNew();
            cancel.ThrowIfCancellationRequested();
            using var native = new NativeHandle();
            int tries = Connect(native, port, settings, progress, clock, cancel);
            bool closed = false;
            try
            {
                VerifyReport? report = Flash(native, firmwarePath, settings, progress, cancel);
                progress?.Report(new FlashProgress(FlashPhase.Closing, 0.0));
                closed = true;
                int result = native.Close();
                switch (result)
                {
                    case NativeMethods.True:
                    case NativeMethods.Warning:
                        progress?.Report(new FlashProgress(FlashPhase.Closing, 1.0));
                        bool warned = result == NativeMethods.Warning;
                        return new FlashResult(warned ? FlashOutcome.FlashedWithWarning : FlashOutcome.Flashed, port,
                                               firmwarePath, report, warned ? native.LastError : null, tries,
                                               clock.Elapsed);
                    case NativeMethods.ErrorEndRefused:
                        throw new ProgrammingIncompleteException(native.LastError, native.LastLibraryError);
                    default:
                        throw new FlashException(FlashPhase.Closing, native.LastError, native.LastLibraryError);
                }
            }
            finally
            {
                // After a failure the first failure is the news; what the close met is in the log.
                if (!closed)
                    native.Close();
            }
        }

        /// <summary>Tries to connect until it works, the wait is over or the caller cancels; the tries it took.</summary>
        private static int Connect(NativeHandle native, string port, Settings settings, IProgress<FlashProgress>? progress,
                                   Stopwatch clock, CancellationToken cancel)
        {
            TimeSpan? deadline = clock.Elapsed + settings.Wait;
            for (int attempt = 1;; ++attempt)
            {
                cancel.ThrowIfCancellationRequested();
                progress?.Report(new FlashProgress(FlashPhase.Connecting, 0.0, connectTry: attempt));
                int result = native.Initialize(port, null, null);
                if (result == NativeMethods.True)
                    return attempt;
                if (result != NativeMethods.False)
                    throw Unexpected(native, result, nameof(port), FlashPhase.Connecting);
                if (deadline == null || clock.Elapsed + settings.RetryInterval > deadline)
                    throw new ConnectException(native.LastError, native.LastLibraryError);
                if (cancel.WaitHandle.WaitOne(settings.RetryInterval))
                    throw new OperationCanceledException(cancel);
            }
        }

        /// <summary>Flashes and verifies; the verify report, or null without verify.</summary>
        private static VerifyReport? Flash(NativeHandle native, string firmwarePath, Settings settings,
                                           IProgress<FlashProgress>? progress, CancellationToken cancel)
        {
            progress?.Report(new FlashProgress(FlashPhase.Loading, 0.0));
            var tracker = new Tracker(progress, settings.Verify);
            var calls = new CallState(tracker.Message, tracker.Percent, cancel);
            int result = native.Flash(firmwarePath, calls, settings.Verify);
            calls.ThrowPending();
            switch (result)
            {
                case NativeMethods.True:
                    if (!settings.Verify)
                        return null;
                    VerifyReport report = native.VerifyReport;
                    progress?.Report(new FlashProgress(FlashPhase.Verifying, 1.0, (long)report.BytesChecked,
                                                       (long)report.BytesChecked));
                    return report;
                case NativeMethods.ErrorStopped:
                    throw new OperationCanceledException(cancel);
                case NativeMethods.False when !tracker.Erasing:
                    // The component loads the file before it reports erasing: no report, no file.
                    throw new FirmwareFileException(native.LastError, native.LastLibraryError);
                case NativeMethods.False when !tracker.Programmed:
                    throw new ProgrammingException(tracker.Phase, native.LastError, native.LastLibraryError);
                case NativeMethods.False:
                case NativeMethods.ErrorVerifyMismatch:
                case NativeMethods.ErrorUnverifiable:
                case NativeMethods.ErrorInternal when tracker.Programmed:
                    throw new VerifyException(native.LastError, native.LastLibraryError, native.VerifyReport);
                default:
                    throw Unexpected(native, result, nameof(firmwarePath), tracker.Phase);
            }
        }

        private static Exception Unexpected(NativeHandle native, int result, string paramName, FlashPhase phase)
        {
            if (result == NativeMethods.ErrorMisuse)
                return new InvalidOperationException(native.LastError);
            return ArgumentErrors.For(result, native.LastError, paramName) ??
                   new FlashException(phase, native.LastError, native.LastLibraryError);
        }

        /// <summary>
        /// The job's phases from the component's callbacks: below 50 erasing, from 50 programming, its message once
        /// programming is done (then verifying). Reports only what changed, so a large image sends about a hundred.
        /// </summary>
        private sealed class Tracker
        {
            private readonly IProgress<FlashProgress>? progress;
            private readonly bool verify;
            private int lastPercent = -1;

            internal Tracker(IProgress<FlashProgress>? progress, bool verify)
            {
                this.progress = progress;
                this.verify = verify;
            }

            internal FlashPhase Phase { get; private set; } = FlashPhase.Loading;

            internal bool Erasing => Phase != FlashPhase.Loading;

            internal bool Programmed { get; private set; }

            internal void Percent(int percent)
            {
                if (Programmed || percent == lastPercent)
                    return;
                lastPercent = percent;
                // Erasing ends with 50, after its last block: from there on the flash is programming (its first
                // blocks of a large segment say 50 as well).
                FlashPhase phase = percent >= 50 ? FlashPhase.Programming : FlashPhase.Erasing;
                if (phase == FlashPhase.Programming && Phase == FlashPhase.Erasing)
                    progress?.Report(new FlashProgress(FlashPhase.Erasing, 1.0));
                Phase = phase;
                double fraction = Phase == FlashPhase.Erasing ? percent / 50.0 : (percent - 50) / 50.0;
                progress?.Report(new FlashProgress(Phase, fraction));
            }

            internal void Message(string text)
            {
                Programmed = true;
                if (verify)
                {
                    Phase = FlashPhase.Verifying;
                    progress?.Report(new FlashProgress(FlashPhase.Verifying, 0.0));
                }
            }
        }
    }
}
