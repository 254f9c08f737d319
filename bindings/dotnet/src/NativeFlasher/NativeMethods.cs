// The C interface's functions, codes and records (capi/include/nativeflasher_c.h) as .NET declares them. Every
// argument is blittable (pointers, integers, records of them), so no call needs marshalling: on .NET 7 and later
// the stubs are generated at build time (LibraryImport), on .NET Standard 2.0 the runtime's DllImport makes them.
using System;
using System.Runtime.InteropServices;
#if NET7_0_OR_GREATER
using System.Runtime.CompilerServices;
#endif

namespace NativeFlash
{
    internal static unsafe partial class NativeMethods
    {
        internal const string Library = "nativeflasher_c";

        /// <summary>NF_VERSION of the header this binding follows.</summary>
        internal const int InterfaceVersion = 3;

        internal const int True = 1;
        internal const int False = 0;
        internal const int Warning = 2;
        internal const int ErrorArgumentNull = -1;
        internal const int ErrorArgument = -2;
        internal const int ErrorArgumentOutOfRange = -3;
        internal const int ErrorStopped = -4;
        internal const int ErrorVerifyMismatch = -5;
        internal const int ErrorUnverifiable = -6;
        internal const int ErrorInternal = -7;
        internal const int ErrorMisuse = -8;
        internal const int ErrorEndRefused = -9;

        internal const uint FlashVerify = 0u;
        internal const uint FlashSkipVerify = 0x1u;
        internal const uint FlashVerifyChecksum = 0x2u;
        internal const uint FlashVerifyReadBack = 0x4u;

#if NET7_0_OR_GREATER
        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int nf_version();

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial FlasherSafeHandle nf_create();

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial void nf_destroy(IntPtr flasher);

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int nf_initialize_bootloader(FlasherSafeHandle flasher, char* comPort, nuint comPortLength,
                                                             IntPtr onMessage, IntPtr onMessageContext, IntPtr onError,
                                                             IntPtr onErrorContext);

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int nf_flash_firmware(FlasherSafeHandle flasher, char* firmwareFilePath,
                                                      nuint firmwareFilePathLength, IntPtr onProgress,
                                                      IntPtr onProgressContext, IntPtr onMessage,
                                                      IntPtr onMessageContext, uint flags);

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int nf_verify_firmware(FlasherSafeHandle flasher, NativeRange* skipRanges,
                                                       nuint skipRangeCount);

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int nf_get_verify_report(FlasherSafeHandle flasher, NativeVerifyReport* report);

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int nf_close_bootloader(FlasherSafeHandle flasher);

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial char* nf_last_error_message_utf16(FlasherSafeHandle flasher, nuint* length);

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial byte* nf_last_library_error(FlasherSafeHandle flasher);

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial void nf_set_log_sink(IntPtr sink, IntPtr context);

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int nf_verify_firmware_ex(FlasherSafeHandle flasher, uint mode, NativeRange* skipRanges, nuint skipRangeCount, IntPtr onProgress, IntPtr onProgressContext);

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int nf_run_job(FlasherSafeHandle flasher, char* comPort, nuint comPortLength, char* firmwareFilePath, nuint firmwareFilePathLength, NativeJobOptions* options, IntPtr onProgress, IntPtr onProgressContext, NativeJobResult* result);

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int nf_get_job_result(FlasherSafeHandle flasher, NativeJobResult* result);

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int nf_set_key_library(char* path, nuint pathLength);

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial int nf_set_key_callback(IntPtr callback, IntPtr context);

        [LibraryImport(Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(CallConvCdecl) })]
        internal static partial byte* nf_key_source_error();
#else
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int nf_version();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern FlasherSafeHandle nf_create();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void nf_destroy(IntPtr flasher);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int nf_initialize_bootloader(FlasherSafeHandle flasher, char* comPort, nuint comPortLength,
                                                            IntPtr onMessage, IntPtr onMessageContext, IntPtr onError,
                                                            IntPtr onErrorContext);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int nf_flash_firmware(FlasherSafeHandle flasher, char* firmwareFilePath,
                                                     nuint firmwareFilePathLength, IntPtr onProgress,
                                                     IntPtr onProgressContext, IntPtr onMessage, IntPtr onMessageContext,
                                                     uint flags);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int nf_verify_firmware(FlasherSafeHandle flasher, NativeRange* skipRanges,
                                                      nuint skipRangeCount);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int nf_get_verify_report(FlasherSafeHandle flasher, NativeVerifyReport* report);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int nf_close_bootloader(FlasherSafeHandle flasher);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern char* nf_last_error_message_utf16(FlasherSafeHandle flasher, nuint* length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern byte* nf_last_library_error(FlasherSafeHandle flasher);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void nf_set_log_sink(IntPtr sink, IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int nf_verify_firmware_ex(FlasherSafeHandle flasher, uint mode, NativeRange* skipRanges, nuint skipRangeCount, IntPtr onProgress, IntPtr onProgressContext);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int nf_run_job(FlasherSafeHandle flasher, char* comPort, nuint comPortLength, char* firmwareFilePath, nuint firmwareFilePathLength, NativeJobOptions* options, IntPtr onProgress, IntPtr onProgressContext, NativeJobResult* result);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int nf_get_job_result(FlasherSafeHandle flasher, NativeJobResult* result);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int nf_set_key_library(char* path, nuint pathLength);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int nf_set_key_callback(IntPtr callback, IntPtr context);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern byte* nf_key_source_error();
#endif
    }

    /// <summary>nf_range.</summary>
    [StructLayout(LayoutKind.Sequential)]
    internal struct NativeRange
    {
        internal uint Address;
        internal uint Length;
    }

    /// <summary>nf_verify_report.</summary>
    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct NativeVerifyReport
    {
        internal int Outcome;
        internal uint SegmentCount;
        internal ulong BytesChecked;
        internal ulong BytesSkipped;
        internal ulong BytesByChecksum;
        internal ulong BytesReadBack;
        internal uint DifferenceAddress;
        internal byte Expected;
        internal byte Read;
        internal byte ChecksumType;
        internal byte Reserved;
        internal fixed byte ChecksumName[16];
    }

    /// <summary>nf_progress.</summary>
    [StructLayout(LayoutKind.Sequential)]
    internal struct NativeProgress
    {
        internal uint Size;
        internal int Phase;
        internal ulong BytesDone;
        internal ulong BytesTotal;
        internal double Overall;
        internal int Percent;
        internal uint Tries;
        internal long MillisecondsLeft;
        internal int DeviceMissing;
        internal int Reserved;
    }

    /// <summary>nf_job_options.</summary>
    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct NativeJobOptions
    {
        internal uint Size;
        internal uint VerifyMode;
        internal long WaitMilliseconds;
        internal NativeRange* VerifySkips;
        internal nuint VerifySkipCount;
        internal uint Kind;
        internal uint Reserved;
    }

    /// <summary>nf_job_result.</summary>
    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct NativeJobResult
    {
        internal uint Size;
        internal int Outcome;
        internal int Phase;
        internal uint Category;
        internal int SystemCode;
        internal uint Detail;
        internal byte* Message;
        internal byte* ComponentMessage;
        internal byte* Reason;
        internal byte* CategoryName;
        internal uint Tries;
        internal int TimedOut;
        internal int DeviceMissing;
        internal uint StopResult;
        internal uint Segments;
        internal uint Reserved;
        internal ulong Bytes;
        internal fixed byte Sha256[65];
        internal fixed byte Reserved2[7];
        internal double Seconds;
        internal double ProgrammingSeconds;
        internal int Verified;
        internal uint VerifyMode;
        internal uint Strength;
        internal uint OnlyWord;
        internal uint BytesDifferingInWord;
        internal uint Reserved3;
        internal ulong WeakBytes;
        internal double VerifySeconds;
        internal NativeVerifyReport Verify;
    }

    /// <summary>nf_log_entry.</summary>
    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct NativeLogEntry
    {
        internal int Level;
        internal int HasException;
        internal char* Message;
        internal nuint MessageLength;
        internal char* Operation;
        internal nuint OperationLength;
        internal char* SourceFile;
        internal nuint SourceFileLength;
        internal byte* MessageUtf8;
        internal byte* OperationUtf8;
        internal byte* SourceFileUtf8;
    }
}
