// What the native callbacks of one call reach through their context: the host's callbacks, a stop request, and
// the first exception a callback threw. Nothing may unwind through native frames, so that exception is kept;
// from then on every progress call answers "stop", and the caller throws it again, with its stack trace, once the
// native call has returned.
using System;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace NativeFlash
{
    internal sealed unsafe class CallState
    {
        private ExceptionDispatchInfo? pending;

        internal CallState(Action<string>? onMessage = null, Action<int>? onProgress = null,
                           Action<NativeProgress>? onProgressEx = null, CancellationToken stop = default)
        {
            OnMessage = onMessage;
            OnProgress = onProgress;
            Stop = stop;
            OnProgressEx = onProgressEx;
        }

        /// <summary>Hears the extended events (nf_progress_ex_fn).</summary>
        internal Action<NativeProgress>? OnProgressEx { get; }

        internal Action<string>? OnMessage { get; }

        internal Action<int>? OnProgress { get; }

        /// <summary>Once cancelled, the next progress call stops the flash.</summary>
        internal CancellationToken Stop { get; }

        internal bool Failed => pending != null;

        /// <summary>A context for the native callbacks; the caller frees it once the library no longer calls them.</summary>
        internal GCHandle Pin() => GCHandle.Alloc(this);

        internal static CallState? From(IntPtr context) =>
            context == IntPtr.Zero ? null : GCHandle.FromIntPtr(context).Target as CallState;

        /// <summary>Throws the exception a callback threw, if one did.</summary>
        internal void ThrowPending() => pending?.Throw();

        internal void Message(char* text, nuint length)
        {
            if (pending != null || OnMessage == null)
                return;
            try
            {
                OnMessage(length == 0 ? string.Empty : new string(text, 0, checked((int)length)));
            }
            catch (Exception e)
            {
                pending = ExceptionDispatchInfo.Capture(e);
            }
        }

        /// <summary>0 to go on, 1 to stop the job at this try, block or chunk.</summary>
        internal int ProgressEx(NativeProgress* progress)
        {
            if (pending == null && OnProgressEx != null && progress != null)
            {
                try
                {
                    OnProgressEx(*progress);
                }
                catch (Exception e)
                {
                    pending = ExceptionDispatchInfo.Capture(e);
                }
            }
            return pending == null && !Stop.IsCancellationRequested ? 0 : 1;
        }

        /// <summary>0 to go on, 1 to stop the flash at this block.</summary>
        internal int Progress(int percent)
        {
            if (pending == null && OnProgress != null)
            {
                try
                {
                    OnProgress(percent);
                }
                catch (Exception e)
                {
                    pending = ExceptionDispatchInfo.Capture(e);
                }
            }
            return pending == null && !Stop.IsCancellationRequested ? 0 : 1;
        }
    }
}
