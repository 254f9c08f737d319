// nf_job_result as managed values, read at once after the call (its texts live only until the handle's next
// call): what the job or the handle's last call came to.
using System.Text;

namespace NativeFlash
{
    internal sealed class JobRecord
    {
        private JobRecord()
        {
        }

        internal FlashOutcome Outcome { get; private set; }

        internal FlashPhase Phase { get; private set; }

        internal FailureCategory Category { get; private set; }

        internal string CategoryName { get; private set; } = string.Empty;

        internal int SystemCode { get; private set; }

        internal uint Detail { get; private set; }

        internal string Message { get; private set; } = string.Empty;

        internal string Reason { get; private set; } = string.Empty;

        internal uint Tries { get; private set; }

        internal uint Segments { get; private set; }

        internal ulong Bytes { get; private set; }

        internal string Sha256 { get; private set; } = string.Empty;

        internal double Seconds { get; private set; }

        /// <summary>The verify report, where a verify ran or failed; else null.</summary>
        internal VerifyReport? Report { get; private set; }

        internal static unsafe JobRecord From(NativeJobResult* raw)
        {
            var record = new JobRecord
            {
                Outcome = (FlashOutcome)raw->Outcome,
                Phase = (FlashPhase)raw->Phase,
                Category = (FailureCategory)raw->Category,
                CategoryName = NativeHandle.Utf8(raw->CategoryName),
                SystemCode = raw->SystemCode,
                Detail = raw->Detail,
                Message = NativeHandle.Utf8(raw->Message),
                Reason = NativeHandle.Utf8(raw->Reason),
                Tries = raw->Tries,
                Segments = raw->Segments,
                Bytes = raw->Bytes,
                Sha256 = Encoding.ASCII.GetString(raw->Sha256, raw->Sha256[0] == 0 ? 0 : 64),
                Seconds = raw->Seconds,
            };
            bool verified = raw->Verified != 0;
            if (verified || record.Phase == FlashPhase.Verifying)
            {
                record.Report = VerifyReport.From(raw->Verify, verified ? (VerifyStrength)raw->Strength : null,
                                                  verified ? (VerifyMode)raw->VerifyMode : null, raw->WeakBytes);
            }
            return record;
        }
    }
}
