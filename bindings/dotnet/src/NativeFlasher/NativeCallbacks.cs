// The functions the library calls back: static ones, so that no delegate can be collected while native code holds
// its pointer. Each finds its call's state through the context pointer (a GCHandle of a CallState); the log sink
// finds the process-wide sink in a static field. None lets an exception escape into native code.
using System;
using System.Runtime.InteropServices;
#if NET5_0_OR_GREATER
using System.Runtime.CompilerServices;
#endif

namespace NativeFlash
{
    internal static unsafe class NativeCallbacks
    {
#if NET5_0_OR_GREATER
        /// <summary>nf_message_fn.</summary>
        internal static readonly IntPtr Message = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, char*, nuint, void>)&OnMessage;

        /// <summary>nf_progress_fn.</summary>
        internal static readonly IntPtr Progress = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, int, int>)&OnProgress;

        /// <summary>nf_log_fn.</summary>
        internal static readonly IntPtr Log = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, NativeLogEntry*, void>)&OnLog;

        /// <summary>nf_progress_ex_fn.</summary>
        internal static readonly IntPtr ProgressEx = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, NativeProgress*, int>)&OnProgressEx;

        /// <summary>nf_key_fn.</summary>
        internal static readonly IntPtr Key = (IntPtr)(delegate* unmanaged[Cdecl]<IntPtr, byte, byte, byte*, byte*, byte*, uint>)&OnKey;

        [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
        private static void OnMessage(IntPtr context, char* text, nuint length) => CallState.From(context)?.Message(text, length);

        [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
        private static int OnProgress(IntPtr context, int percent) => CallState.From(context)?.Progress(percent) ?? 0;

        [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
        private static void OnLog(IntPtr context, NativeLogEntry* entry) => LogSink.Deliver(entry);

        [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
        private static int OnProgressEx(IntPtr context, NativeProgress* progress) => CallState.From(context)?.ProgressEx(progress) ?? 0;

        [UnmanagedCallersOnly(CallConvs = new[] { typeof(CallConvCdecl) })]
        private static uint OnKey(IntPtr context, byte privilege, byte seedLength, byte* seed, byte* keyLength, byte* key) =>
            KeySource.ComputeKey(seedLength, seed, keyLength, key);
#else
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate void MessageFn(IntPtr context, char* text, nuint length);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate int ProgressFn(IntPtr context, int percent);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate void LogFn(IntPtr context, NativeLogEntry* entry);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate int ProgressExFn(IntPtr context, NativeProgress* progress);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        private delegate uint KeyFn(IntPtr context, byte privilege, byte seedLength, byte* seed, byte* keyLength, byte* key);

        // Held by static fields for the life of the program: their pointers stay valid as long.
        private static readonly MessageFn MessageDelegate = OnMessage;
        private static readonly ProgressFn ProgressDelegate = OnProgress;
        private static readonly LogFn LogDelegate = OnLog;
        private static readonly ProgressExFn ProgressExDelegate = OnProgressEx;
        private static readonly KeyFn KeyDelegate = OnKey;

        /// <summary>nf_message_fn.</summary>
        internal static readonly IntPtr Message = Marshal.GetFunctionPointerForDelegate(MessageDelegate);

        /// <summary>nf_progress_fn.</summary>
        internal static readonly IntPtr Progress = Marshal.GetFunctionPointerForDelegate(ProgressDelegate);

        /// <summary>nf_log_fn.</summary>
        internal static readonly IntPtr Log = Marshal.GetFunctionPointerForDelegate(LogDelegate);

        /// <summary>nf_progress_ex_fn.</summary>
        internal static readonly IntPtr ProgressEx = Marshal.GetFunctionPointerForDelegate(ProgressExDelegate);

        /// <summary>nf_key_fn.</summary>
        internal static readonly IntPtr Key = Marshal.GetFunctionPointerForDelegate(KeyDelegate);

        private static void OnMessage(IntPtr context, char* text, nuint length) => CallState.From(context)?.Message(text, length);

        private static int OnProgress(IntPtr context, int percent) => CallState.From(context)?.Progress(percent) ?? 0;

        private static void OnLog(IntPtr context, NativeLogEntry* entry) => LogSink.Deliver(entry);

        private static int OnProgressEx(IntPtr context, NativeProgress* progress) => CallState.From(context)?.ProgressEx(progress) ?? 0;

        private static uint OnKey(IntPtr context, byte privilege, byte seedLength, byte* seed, byte* keyLength, byte* key) =>
            KeySource.ComputeKey(seedLength, seed, keyLength, key);
#endif
    }
}
