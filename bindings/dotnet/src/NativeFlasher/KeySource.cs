// The process-wide key source of a protected ECU, as the library has one for the whole process: a key library
// by its path, or a key callback in .NET behind the one static trampoline (NativeCallbacks.Key). An exception
// the callback throws is kept for the thread the start runs on, which throws it again once its call returned.
using System;
using System.Runtime.ExceptionServices;

namespace NativeFlash
{
    internal static unsafe class KeySource
    {
        private static readonly object Lock = new object();
        private static volatile Func<byte[], byte[]>? callback;

        [ThreadStatic]
        private static ExceptionDispatchInfo? pending;

        /// <summary>nf_set_key_library; the failure's text in <paramref name="error"/>.</summary>
        internal static int SetLibrary(string? path, out string error)
        {
            NativeHandle.CheckVersion();
            lock (Lock)
            {
                int result;
                fixed (char* text = path)
                    result = NativeMethods.nf_set_key_library(text, (nuint)(path?.Length ?? 0));
                error = result == NativeMethods.True ? string.Empty : NativeHandle.Utf8(NativeMethods.nf_key_source_error());
                if (result == NativeMethods.True && !string.IsNullOrEmpty(path))
                    callback = null; // the library replaced the callback with the path
                return result;
            }
        }

        /// <summary>nf_set_key_callback with the trampoline, or NULL; the failure's text in <paramref name="error"/>.</summary>
        internal static int SetCallback(Func<byte[], byte[]>? computeKey, out string error)
        {
            NativeHandle.CheckVersion();
            lock (Lock)
            {
                Func<byte[], byte[]>? previous = callback;
                if (computeKey != null)
                    callback = computeKey;
                int result = NativeMethods.nf_set_key_callback(computeKey != null ? NativeCallbacks.Key : IntPtr.Zero, IntPtr.Zero);
                error = result == NativeMethods.True ? string.Empty : NativeHandle.Utf8(NativeMethods.nf_key_source_error());
                // Once nf_set_key_callback has returned, the library calls no callback that it replaced.
                callback = result == NativeMethods.True ? computeKey : previous;
                return result;
            }
        }

        /// <summary>Forgets what a key callback threw on this thread before a new call.</summary>
        internal static void Clear() => pending = null;

        /// <summary>Throws, with its stack trace, what the key callback threw on this thread during the last call.</summary>
        internal static void ThrowPending()
        {
            ExceptionDispatchInfo? thrown = pending;
            pending = null;
            thrown?.Throw();
        }

        /// <summary>The trampoline's work: 0 with the key, 3 for a key too long, 1 when there is no callback or it threw.</summary>
        internal static uint ComputeKey(byte seedLength, byte* seed, byte* keyLength, byte* key)
        {
            Func<byte[], byte[]>? compute = callback;
            if (compute == null || pending != null)
                return 1;
            byte[] computed;
            try
            {
                var seedBytes = new byte[seedLength];
                for (int i = 0; i < seedLength; ++i)
                    seedBytes[i] = seed[i];
                computed = compute(seedBytes) ?? throw new InvalidOperationException("the key callback returned null");
            }
            catch (Exception e)
            {
                pending = ExceptionDispatchInfo.Capture(e);
                return 1;
            }
            if (computed.Length > *keyLength)
                return 3; // the key buffer is too small: the library says so
            for (int i = 0; i < computed.Length; ++i)
                key[i] = computed[i];
            *keyLength = (byte)computed.Length;
            return 0;
        }
    }
}
