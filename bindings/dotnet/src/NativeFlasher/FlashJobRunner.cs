// The flash job as the C interface runs it in one call (nf_run_job: check the file, start with the wait, flash,
// verify, close on every path), with its progress handed to the caller's IProgress, its stop tied to the
// caller's CancellationToken, and its result and failures made from the call's record. Only this class knows how
// the job is made of native calls.
using System;
using System.Collections.Generic;
using System.Threading;

namespace NativeFlash
{
    internal static class FlashJobRunner
    {
        /// <summary>The options of one job, copied when it starts.</summary>
        internal sealed class Settings
        {
            private Settings(TimeSpan? wait, VerifyMode verify, AddressRange[] skipRanges)
            {
                Wait = wait;
                Verify = verify;
                SkipRanges = skipRanges;
            }

            internal TimeSpan? Wait { get; }

            internal VerifyMode Verify { get; }

            internal IReadOnlyList<AddressRange> SkipRanges { get; }

            /// <exception cref="ArgumentOutOfRangeException">An unknown verify mode, or a negative wait.</exception>
            internal static Settings From(FlashOptions options)
            {
                if (options.Verify < VerifyMode.Strong || options.Verify > VerifyMode.None)
                    throw new ArgumentOutOfRangeException(nameof(options), $"verify mode {options.Verify} is unknown");
                if (options.Wait < TimeSpan.Zero)
                    throw new ArgumentOutOfRangeException(nameof(options), "the wait for the bootloader is negative");
                var ranges = new List<AddressRange>(options.SkipRanges ?? Array.Empty<AddressRange>());
                return new Settings(options.Wait, options.Verify, ranges.ToArray());
            }
        }

        internal static FlashResult Run(string port, string firmwarePath, Settings settings,
                                        IProgress<FlashProgress>? progress, CancellationToken cancel)
        {
            cancel.ThrowIfCancellationRequested();
            using var native = new NativeHandle();
            Action<NativeProgress>? report = null;
            if (progress != null)
                report = raw => progress.Report(FlashProgress.From(raw, settings.Wait));
            var calls = new CallState(onProgressEx: report, stop: cancel);
            int result = native.RunJob(port, firmwarePath, settings.Verify, settings.Wait, settings.SkipRanges, calls);
            // What the host's own code threw comes first: the key callback's at the start, the progress's later.
            KeySource.ThrowPending();
            calls.ThrowPending();
            JobRecord record = native.LastRecord;
            switch (result)
            {
                case NativeMethods.True:
                case NativeMethods.Warning:
                    return new FlashResult(record.Outcome, port, firmwarePath,
                                           settings.Verify == VerifyMode.None ? null : record.Report,
                                           result == NativeMethods.Warning ? record.Message : null, record);
                case NativeMethods.ErrorStopped when cancel.IsCancellationRequested:
                    throw new OperationCanceledException(cancel);
                case NativeMethods.ErrorMisuse:
                    throw new InvalidOperationException(record.Message);
                default:
                    throw ArgumentErrors.For(result, record.Message, ParamName(record)) ?? FlashException.For(record);
            }
        }

        // An argument error's argument: the port at the start; the options when the file was checked (skip
        // ranges that leave nothing to verify); else the path, which the job converts first.
        private static string ParamName(JobRecord record) =>
            record.Phase == FlashPhase.Connecting ? "port" : record.Segments > 0 ? "options" : "firmwarePath";
    }
}
