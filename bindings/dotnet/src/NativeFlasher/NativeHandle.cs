// Every call into libnativeflasher_c goes through this class: one nf_flasher handle with the component's three
// operations, verify and the handle's last-error texts, and the process-wide log sink. It answers the library's
// result codes as they are; NativeFlasher and the flash job decide what they mean for their callers.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace NativeFlash
{
    internal sealed unsafe class NativeHandle : IDisposable
    {
        private static readonly object VersionLock = new object();
        private static bool versionChecked;

        private readonly FlasherSafeHandle handle;

        /// <summary>A new handle without a session.</summary>
        /// <exception cref="InvalidOperationException">The loaded library has another interface version.</exception>
        /// <exception cref="InvalidOperationException">nf_create found no memory for the handle.</exception>
        internal NativeHandle()
        {
            CheckVersion();
            handle = NativeMethods.nf_create();
            if (handle.IsInvalid)
            {
                handle.Dispose();
                throw new InvalidOperationException("nf_create: out of memory");
            }
        }

        internal bool IsClosed => handle.IsClosed;

        /// <summary>Closes a session the handle still holds (its log lines are written) and frees the handle.</summary>
        public void Dispose() => handle.Dispose();

        /// <summary>nf_initialize_bootloader. The handle keeps both callbacks until the next call or its end.</summary>
        internal int Initialize(string? comPort, Action<string>? onMessage, Action<string>? onError)
        {
            GCHandle message = new CallState(onMessage).Pin();
            GCHandle error = new CallState(onError).Pin();
            int result;
            try
            {
                KeySource.Clear();
                fixed (char* port = comPort)
                {
                    result = NativeMethods.nf_initialize_bootloader(handle, port, (nuint)(comPort?.Length ?? 0),
                                                                    NativeCallbacks.Message, GCHandle.ToIntPtr(message),
                                                                    NativeCallbacks.Message, GCHandle.ToIntPtr(error));
                }
            }
            catch
            {
                message.Free();
                error.Free();
                throw;
            }
            handle.KeepInitializeCallbacks(message, error);
            return result;
        }

        /// <summary>nf_flash_firmware with <paramref name="calls"/> behind both callbacks, verifying in <paramref name="mode"/>.</summary>
        internal int Flash(string? firmwareFilePath, CallState calls, VerifyMode mode)
        {
            uint flags = mode switch
            {
                VerifyMode.Strong => NativeMethods.FlashVerify,
                VerifyMode.Checksum => NativeMethods.FlashVerifyChecksum,
                VerifyMode.ReadBack => NativeMethods.FlashVerifyReadBack,
                VerifyMode.None => NativeMethods.FlashSkipVerify,
                _ => throw new ArgumentOutOfRangeException(nameof(mode), $"verify mode {mode} is unknown"),
            };
            GCHandle context = calls.Pin();
            try
            {
                IntPtr pointer = GCHandle.ToIntPtr(context);
                fixed (char* path = firmwareFilePath)
                {
                    return NativeMethods.nf_flash_firmware(handle, path, (nuint)(firmwareFilePath?.Length ?? 0),
                                                           NativeCallbacks.Progress, pointer, NativeCallbacks.Message,
                                                           pointer, flags);
                }
            }
            finally
            {
                context.Free();
            }
        }

        /// <summary>nf_verify_firmware_ex in <paramref name="mode"/> (not None), without progress.</summary>
        internal int Verify(IReadOnlyList<AddressRange> skipRanges, VerifyMode mode)
        {
            NativeRange[] ranges = Ranges(skipRanges);
            fixed (NativeRange* first = ranges)
            {
                return NativeMethods.nf_verify_firmware_ex(handle, (uint)mode, skipRanges.Count == 0 ? null : first,
                                                           (nuint)skipRanges.Count, IntPtr.Zero, IntPtr.Zero);
            }
        }

        /// <summary>nf_run_job with <paramref name="calls"/> behind the extended progress; the record is <see cref="LastRecord"/>.</summary>
        internal int RunJob(string port, string firmwarePath, VerifyMode mode, TimeSpan? wait,
                            IReadOnlyList<AddressRange> skipRanges, CallState calls)
        {
            NativeRange[] ranges = Ranges(skipRanges);
            GCHandle context = calls.Pin();
            try
            {
                KeySource.Clear();
                fixed (char* portText = port)
                fixed (char* pathText = firmwarePath)
                fixed (NativeRange* first = ranges)
                {
                    var options = new NativeJobOptions
                    {
                        Size = (uint)sizeof(NativeJobOptions),
                        VerifyMode = (uint)mode,
                        WaitMilliseconds = wait is TimeSpan w ? (long)Math.Ceiling(w.TotalMilliseconds) : -1,
                        VerifySkips = skipRanges.Count == 0 ? null : first,
                        VerifySkipCount = (nuint)skipRanges.Count,
                    };
                    return NativeMethods.nf_run_job(handle, portText, (nuint)port.Length, pathText,
                                                    (nuint)firmwarePath.Length, &options, NativeCallbacks.ProgressEx,
                                                    GCHandle.ToIntPtr(context), null);
                }
            }
            finally
            {
                context.Free();
            }
        }

        /// <summary>The record of the handle's last call (nf_get_job_result).</summary>
        internal JobRecord LastRecord
        {
            get
            {
                NativeJobResult raw = default;
                raw.Size = (uint)sizeof(NativeJobResult);
                // Its only failures are a NULL argument and a size below the first fields, which it cannot get here.
                _ = NativeMethods.nf_get_job_result(handle, &raw);
                return JobRecord.From(&raw);
            }
        }

        private static NativeRange[] Ranges(IReadOnlyList<AddressRange> skipRanges)
        {
            var ranges = new NativeRange[Math.Max(skipRanges.Count, 1)];
            for (int i = 0; i < skipRanges.Count; ++i)
                ranges[i] = new NativeRange { Address = skipRanges[i].Address, Length = skipRanges[i].Length };
            return ranges;
        }

        /// <summary>nf_close_bootloader.</summary>
        internal int Close() => NativeMethods.nf_close_bootloader(handle);

        /// <summary>What the last call failed at; empty after a success.</summary>
        internal string LastError
        {
            get
            {
                nuint length;
                char* text = NativeMethods.nf_last_error_message_utf16(handle, &length);
                return Text(text, length);
            }
        }

        /// <summary>The flash library's reason for the last failure, where it gave one.</summary>
        internal string LastLibraryError => Utf8(NativeMethods.nf_last_library_error(handle));

        /// <summary>The last verify's report.</summary>
        internal VerifyReport VerifyReport
        {
            get
            {
                NativeVerifyReport raw;
                // Its only failure is a NULL argument, which it cannot get here.
                _ = NativeMethods.nf_get_verify_report(handle, &raw);
                return VerifyReport.From(raw);
            }
        }

        /// <summary>Points the library's log at <see cref="LogSink"/>, or back at its default.</summary>
        internal static void InstallLogSink(bool on)
        {
            CheckVersion();
            NativeMethods.nf_set_log_sink(on ? NativeCallbacks.Log : IntPtr.Zero, IntPtr.Zero);
        }

        internal static string Text(char* text, nuint length) =>
            text == null || length == 0 ? string.Empty : new string(text, 0, checked((int)length));

        /// <summary>A NUL-terminated UTF-8 text of the library.</summary>
        internal static string Utf8(byte* text)
        {
            if (text == null)
                return string.Empty;
            int length = 0;
            while (text[length] != 0)
                ++length;
            return Encoding.UTF8.GetString(text, length);
        }

        internal static void CheckVersion()
        {
            lock (VersionLock)
            {
                if (versionChecked)
                    return;
                int version = NativeMethods.nf_version();
                if (version != NativeMethods.InterfaceVersion)
                    throw new InvalidOperationException(
                        $"{NativeMethods.Library} has interface version {version}, this binding needs {NativeMethods.InterfaceVersion}");
                versionChecked = true;
            }
        }
    }
}
