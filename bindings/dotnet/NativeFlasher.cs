// P/Invoke binding of the flash component's C interface (libnativeflasher_c / nativeflasher_c.dll): a class
// shaped like the host interface INativeFlashHandler, with verify as a method of its own.
//
// The component's argument errors arrive as ArgumentNullException, ArgumentException and
// ArgumentOutOfRangeException whose Message is the component's text; a verify that finds a difference or cannot
// check the ECU throws VerifyException, and LastVerifyReport says how a verify checked (checksum, bytes by
// checksum and read back). CloseBootloader throws ProgrammingIncompleteException when the ECU refused the end of
// programming and keeps a refused reset in LastWarning. An exception thrown by a callback stops the flash at the
// next block and is thrown again, with its stack trace, once the native call has returned: nothing unwinds
// through native frames. Texts cross as UTF-16 with their length. C# 7.
using System;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;

namespace NativeFlash
{
    public enum LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 }

    public sealed class LogEntry
    {
        public LogLevel Level { get; internal set; }
        public string Message { get; internal set; }
        public string Operation { get; internal set; }
        public string SourceFile { get; internal set; }
        public bool HasException { get; internal set; }
    }

    public enum VerifyOutcome { NotRun = 0, Equal = 1, Differs = 2, Impossible = 3, Failed = 4 }

    // How a verify checked: BytesChecked = BytesByChecksum + BytesReadBack; ChecksumName is "" where no byte was
    // checked by checksum.
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct VerifyReport
    {
        public VerifyOutcome Outcome;
        public uint SegmentCount;
        public ulong BytesChecked;
        public ulong BytesSkipped;
        public ulong BytesByChecksum;
        public ulong BytesReadBack;
        public uint DifferenceAddress;
        public byte Expected;
        public byte Read;
        public byte ChecksumType;
        private byte reserved;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 16)]
        public string ChecksumName;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct AddressRange
    {
        public uint Address;
        public uint Length;
        public AddressRange(uint address, uint length) { Address = address; Length = length; }
    }

    public class FlashException : Exception
    {
        public FlashException(string message, string libraryError) : base(message) { LibraryError = libraryError; }
        public string LibraryError { get; }
    }

    // The ECU refused the end of programming: the image may be incomplete. The session is closed.
    public sealed class ProgrammingIncompleteException : FlashException
    {
        public ProgrammingIncompleteException(string message, string libraryError) : base(message, libraryError) { }
    }

    public sealed class VerifyException : FlashException
    {
        public VerifyException(string message, string libraryError, VerifyReport report)
            : base(message, libraryError) { Report = report; }
        public VerifyReport Report { get; }
    }

    public sealed class NativeFlasher : IDisposable
    {
        public const int InterfaceVersion = 1;

#pragma warning disable 414 // held, never read: they keep the delegates alive while native code may call them
        // The delegates of the last InitializeBootloader: the handle keeps them until the next one or Dispose.
        private Native.MessageFn keptOnMessage;
        private Native.MessageFn keptOnError;
#pragma warning restore 414
        private IntPtr handle;

        public NativeFlasher()
        {
            int version = Native.nf_version();
            if (version != InterfaceVersion)
                throw new InvalidOperationException("nativeflasher_c has interface version " + version +
                                                    ", this binding needs " + InterfaceVersion);
            handle = Native.nf_create();
            if (handle == IntPtr.Zero)
                throw new OutOfMemoryException("nf_create: out of memory");
        }

        ~NativeFlasher() { Destroy(); }

        // Closes a session that is still open and frees the handle.
        public void Dispose()
        {
            Destroy();
            GC.SuppressFinalize(this);
        }

        public bool InitializeBootloader(string comPort, Action<string> onMessage, Action<string> onError)
        {
            var calls = new Calls();
            Native.MessageFn message = calls.Message(onMessage);
            Native.MessageFn error = calls.Message(onError);
            int result = Native.nf_initialize_bootloader(Live(), comPort, Length(comPort), message, IntPtr.Zero,
                                                         error, IntPtr.Zero);
            keptOnMessage = message;
            keptOnError = error;
            return Answer(result, calls);
        }

        // Erases, programs and then verifies every segment; true only when the ECU holds the whole file.
        public bool FlashFirmware(string firmwareFilePath, Action<int> onProgress, Action<string> onMessage)
        {
            return FlashFirmware(firmwareFilePath, onProgress, onMessage, true);
        }

        // verify false: true then means only that every block was accepted; VerifyFirmware may follow.
        public bool FlashFirmware(string firmwareFilePath, Action<int> onProgress, Action<string> onMessage,
                                  bool verify)
        {
            var calls = new Calls();
            Native.ProgressFn progress = calls.Progress(onProgress);
            Native.MessageFn message = calls.Message(onMessage);
            int result = Native.nf_flash_firmware(Live(), firmwareFilePath, Length(firmwareFilePath), progress,
                                                  IntPtr.Zero, message, IntPtr.Zero, verify ? 0u : 1u);
            GC.KeepAlive(progress);
            GC.KeepAlive(message);
            return Answer(result, calls);
        }

        // Has the ECU check the firmware of the last FlashFirmware, leaving out the skipped ranges.
        public bool VerifyFirmware(params AddressRange[] skipRanges)
        {
            skipRanges = skipRanges ?? new AddressRange[0];
            int result = Native.nf_verify_firmware(Live(), skipRanges, (UIntPtr)skipRanges.Length);
            return Answer(result, null);
        }

        // Ends the session; it is closed in every case. Throws ProgrammingIncompleteException when the ECU refused
        // the end of programming; a reset the ECU answered with an error is true, with LastWarning saying so.
        public bool CloseBootloader()
        {
            int result = Native.nf_close_bootloader(Live());
            LastWarning = result == 2 ? LastError : null;
            return result == 2 || Answer(result, null);
        }

        // The warning of the last CloseBootloader (the ECU answered the reset with an error), or null.
        public string LastWarning { get; private set; }

        public VerifyReport LastVerifyReport
        {
            get
            {
                VerifyReport report;
                Native.nf_get_verify_report(Live(), out report);
                return report;
            }
        }

        // What the last call failed at; empty after a success.
        public string LastError
        {
            get
            {
                UIntPtr length;
                IntPtr text = Native.nf_last_error_message_utf16(Live(), out length);
                return Marshal.PtrToStringUni(text, (int)length);
            }
        }

        // The flash library's reason for the last failure, where it gave one.
        public string LastLibraryError
        {
            get { return Utf8(Native.nf_last_library_error(Live())); }
        }

        // The process-wide sink for the component's log entries; null restores the default (standard error).
        public static void SetLogSink(Action<LogEntry> sink)
        {
            lock (LogSinkLock)
            {
                Native.LogFn trampoline = null;
                if (sink != null)
                {
                    trampoline = (context, entry) =>
                    {
                        try { sink(ToLogEntry(entry)); }
                        catch (Exception) { } // nothing may unwind into native code; the entry is lost
                    };
                }
                Native.nf_set_log_sink(trampoline, IntPtr.Zero);
                logSink = trampoline; // the old one is released only once the library no longer calls it
            }
        }

        private static readonly object LogSinkLock = new object();
#pragma warning disable 414 // held, never read: the process-wide sink's delegate lives as long as it is installed
        private static Native.LogFn logSink;
#pragma warning restore 414

        private IntPtr Live()
        {
            if (handle == IntPtr.Zero)
                throw new ObjectDisposedException("NativeFlasher");
            return handle;
        }

        private void Destroy()
        {
            if (handle != IntPtr.Zero)
            {
                Native.nf_destroy(handle);
                handle = IntPtr.Zero;
            }
            keptOnMessage = null;
            keptOnError = null;
        }

        private static UIntPtr Length(string text)
        {
            return (UIntPtr)(text == null ? 0 : text.Length);
        }

        private bool Answer(int result, Calls calls)
        {
            if (calls != null && calls.Pending != null)
                calls.Pending.Throw();
            switch (result)
            {
                case 1: return true;
                case 0: return false;
                // The one-string constructors of ArgumentNullException and ArgumentOutOfRangeException take a
                // parameter name: their message goes second.
                case -1: throw new ArgumentNullException(null, LastError);
                case -2: throw new ArgumentException(LastError);
                case -3: throw new ArgumentOutOfRangeException(null, LastError);
                case -5:
                case -6: throw new VerifyException(LastError, LastLibraryError, LastVerifyReport);
                case -8: throw new InvalidOperationException(LastError);
                case -9: throw new ProgrammingIncompleteException(LastError, LastLibraryError);
                default: throw new FlashException(LastError, LastLibraryError);
            }
        }

        private static string Utf8(IntPtr text)
        {
            if (text == IntPtr.Zero)
                return "";
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0)
                ++length;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return System.Text.Encoding.UTF8.GetString(bytes);
        }

        private static LogEntry ToLogEntry(IntPtr pointer)
        {
            var raw = (Native.RawLogEntry)Marshal.PtrToStructure(pointer, typeof(Native.RawLogEntry));
            return new LogEntry
            {
                Level = (LogLevel)raw.Level,
                HasException = raw.HasException != 0,
                Message = Marshal.PtrToStringUni(raw.Message, (int)raw.MessageLength),
                Operation = Marshal.PtrToStringUni(raw.Operation, (int)raw.OperationLength),
                SourceFile = Marshal.PtrToStringUni(raw.SourceFile, (int)raw.SourceFileLength),
            };
        }

        // The trampolines of one call. The first exception a callback throws is kept; from then on every
        // progress call answers "stop", and Answer throws it again once the native call has returned.
        private sealed class Calls
        {
            public ExceptionDispatchInfo Pending;

            public Native.MessageFn Message(Action<string> callback)
            {
                if (callback == null)
                    return null;
                return (context, text, length) =>
                {
                    if (Pending != null)
                        return;
                    try { callback(Marshal.PtrToStringUni(text, (int)length)); }
                    catch (Exception e) { Pending = ExceptionDispatchInfo.Capture(e); }
                };
            }

            // Always installed, so that an exception in onMessage stops the flash at the next progress call too.
            public Native.ProgressFn Progress(Action<int> callback)
            {
                return (context, percent) =>
                {
                    if (Pending == null && callback != null)
                    {
                        try { callback(percent); }
                        catch (Exception e) { Pending = ExceptionDispatchInfo.Capture(e); }
                    }
                    return Pending == null ? 0 : 1;
                };
            }
        }

        private static class Native
        {
            private const string Library = "nativeflasher_c";

            [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
            public delegate void MessageFn(IntPtr context, IntPtr text, UIntPtr length);

            [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
            public delegate int ProgressFn(IntPtr context, int percent);

            [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
            public delegate void LogFn(IntPtr context, IntPtr entry);

            [StructLayout(LayoutKind.Sequential)]
            public struct RawLogEntry
            {
                public int Level;
                public int HasException;
                public IntPtr Message;
                public UIntPtr MessageLength;
                public IntPtr Operation;
                public UIntPtr OperationLength;
                public IntPtr SourceFile;
                public UIntPtr SourceFileLength;
                public IntPtr MessageUtf8;
                public IntPtr OperationUtf8;
                public IntPtr SourceFileUtf8;
            }

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int nf_version();

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern IntPtr nf_create();

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern void nf_destroy(IntPtr flasher);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int nf_initialize_bootloader(
                IntPtr flasher, [MarshalAs(UnmanagedType.LPWStr)] string comPort, UIntPtr comPortLength,
                MessageFn onMessage, IntPtr onMessageContext, MessageFn onError, IntPtr onErrorContext);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int nf_flash_firmware(
                IntPtr flasher, [MarshalAs(UnmanagedType.LPWStr)] string firmwareFilePath,
                UIntPtr firmwareFilePathLength, ProgressFn onProgress, IntPtr onProgressContext, MessageFn onMessage,
                IntPtr onMessageContext, uint flags);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int nf_verify_firmware(IntPtr flasher, AddressRange[] skipRanges, UIntPtr count);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int nf_get_verify_report(IntPtr flasher, out VerifyReport report);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern int nf_close_bootloader(IntPtr flasher);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern IntPtr nf_last_error_message_utf16(IntPtr flasher, out UIntPtr length);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern IntPtr nf_last_library_error(IntPtr flasher);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
            public static extern void nf_set_log_sink(LogFn sink, IntPtr context);
        }
    }
}
