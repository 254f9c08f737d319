// The component as a .NET class shaped like the host interface INativeFlashHandler: its three operations with
// their callbacks and bool results, verify as a method of its own, and the component's log.
using System;

namespace NativeFlash
{
    /// <summary>
    /// One handle of the flash component, with the three operations of <c>INativeFlashHandler</c>:
    /// <see cref="InitializeBootloader"/> opens the XCP session on a serial port, <see cref="FlashFirmware(string, Action{int}, Action{string})"/>
    /// erases, programs and verifies an S-record file, <see cref="CloseBootloader"/> ends the session. Each answers
    /// true or false as the component does (<see cref="LastError"/> and <see cref="LastLibraryError"/> say why);
    /// the component's argument errors are thrown as <see cref="ArgumentNullException"/>,
    /// <see cref="ArgumentException"/> and <see cref="ArgumentOutOfRangeException"/>. An exception that a callback
    /// throws stops the flash at the next block and is thrown again, with its stack trace, once the native call has
    /// returned. For a whole flash off the caller's thread, with progress and cancellation, see
    /// <see cref="FlashJob.FlashAsync"/>.
    /// </summary>
    /// <remarks>
    /// The flash library keeps one session per process: at most one object holds a session at a time. Calls on one
    /// object are made one at a time; the callbacks run on the calling thread, during the call.
    /// </remarks>
    public sealed class NativeFlasher : IDisposable
    {
        /// <summary>The version of the C interface this binding needs (nf_version of the loaded library).</summary>
        public const int InterfaceVersion = NativeMethods.InterfaceVersion;

        private readonly NativeHandle native;

        /// <summary>A flasher without a session.</summary>
        /// <exception cref="DllNotFoundException">The native library nativeflasher_c cannot be loaded.</exception>
        /// <exception cref="InvalidOperationException">The loaded native library has another interface version.</exception>
        public NativeFlasher()
        {
            native = new NativeHandle();
        }

        /// <summary>The warning of the last <see cref="CloseBootloader"/> (the ECU answered the reset with an error), or null.</summary>
        public string? LastWarning { get; private set; }

        /// <summary>How the last verify went (in <see cref="FlashFirmware(string, Action{int}, Action{string})"/> or <see cref="VerifyFirmware(AddressRange[])"/>).</summary>
        public VerifyReport LastVerifyReport => Live().VerifyReport;

        /// <summary>What the last call failed at (the component's log line, an argument error's text); "" after a success.</summary>
        public string LastError => Live().LastError;

        /// <summary>The flash library's reason for the last failure ("/dev/ttyUSB9: No such file or directory"); "" where it gave none.</summary>
        public string LastLibraryError => Live().LastLibraryError;

        /// <summary>The flash library's failure category of the last failure (<see cref="FailureCategory.PortNotFound"/>, ...); <see cref="FailureCategory.None"/> after a success.</summary>
        public FailureCategory LastCategory => Live().LastRecord.Category;

        /// <summary>
        /// Makes the key library at <paramref name="path"/> (the ASAM seed-and-key interface:
        /// XCP_GetAvailablePrivileges and XCP_ComputeKeyFromSeed) the process's key source, in place of a key
        /// callback; every start from then on unlocks a locked ECU with it. Null sets no library. The path is used
        /// as given, never searched for ("./libkey.so", not "libkey.so"). The library is loaded when a session
        /// starts: one that cannot be loaded fails that start (<see cref="FailureCategory.KeyLibrary"/>).
        /// </summary>
        /// <param name="path">The key library's path, or null.</param>
        /// <exception cref="ArgumentException">A name that is not a path, or a path that cannot be converted to the system's narrow text.</exception>
        /// <exception cref="InvalidOperationException">Called from inside the key callback.</exception>
        public static void SetKeyLibrary(string? path)
        {
            int result = KeySource.SetLibrary(path, out string error);
            if (result != NativeMethods.True)
                throw KeySourceError(result, error, nameof(path));
        }

        /// <summary>
        /// Makes <paramref name="computeKey"/> the process's key source, in place of a key library: it gets the
        /// ECU's seed when a session starts and returns the key (at most 255 bytes), on the thread of that start
        /// (with <see cref="FlashJob.FlashAsync"/> the job's), during the call that starts it. What it throws ends
        /// the start and is thrown again by that call. A key the ECU refuses fails the start at once
        /// (<see cref="FailureCategory.KeyRefused"/>): ECUs count wrong keys, so nothing tries again. It must not
        /// call the flasher (<see cref="InvalidOperationException"/>). Null sets no callback.
        /// </summary>
        /// <param name="computeKey">The key from the seed, or null.</param>
        /// <exception cref="InvalidOperationException">Called from inside the key callback.</exception>
        public static void SetKeyCallback(Func<byte[], byte[]>? computeKey)
        {
            int result = KeySource.SetCallback(computeKey, out string error);
            if (result != NativeMethods.True)
                throw KeySourceError(result, error, nameof(computeKey));
        }

        /// <summary>
        /// Installs the process-wide sink of the component's log: every entry, from any thread, goes to
        /// <paramref name="sink"/> (one at a time). Null restores the library's default, one line per entry on
        /// standard error. A sink that throws loses that entry. To forward to Microsoft.Extensions.Logging:
        /// <c>NativeFlasher.SetLogSink(e =&gt; logger.Log(Map(e.Level), "{Operation}: {Message}", e.Operation, e.Message))</c>.
        /// </summary>
        /// <param name="sink">The receiver of every entry, or null.</param>
        public static void SetLogSink(Action<LogEntry>? sink) => LogSink.Set(sink);

        /// <summary>Closes a session that is still open (as <see cref="CloseBootloader"/> does, its news only logged) and frees the handle. A second call does nothing.</summary>
        public void Dispose() => native.Dispose();

        /// <summary>Opens the XCP session on the serial port <paramref name="comPort"/>.</summary>
        /// <param name="comPort">The port: "COM3", "/dev/ttyUSB0".</param>
        /// <param name="onMessage">Kept by the handle; this version never calls it. May be null.</param>
        /// <param name="onError">Kept by the handle; this version never calls it. May be null.</param>
        /// <returns>True when connected; false when refused (this or another object holds a session, the port cannot be opened, the ECU did not answer).</returns>
        /// <exception cref="ArgumentNullException"><paramref name="comPort"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="comPort"/> cannot be converted to the system's narrow text.</exception>
        /// <exception cref="ArgumentOutOfRangeException">The narrow form of <paramref name="comPort"/> exceeds INT_MAX bytes.</exception>
        /// <exception cref="ObjectDisposedException">The flasher is disposed.</exception>
        public bool InitializeBootloader(string comPort, Action<string>? onMessage, Action<string>? onError)
        {
            int result = Live().Initialize(comPort, onMessage, onError);
            KeySource.ThrowPending();
            return Answer(result, nameof(comPort));
        }

        /// <summary>Erases and programs every segment of an S-record file, then has the ECU check every byte.</summary>
        /// <param name="firmwareFilePath">The S-record file.</param>
        /// <param name="onProgress">Hears 0 when erasing begins, the percentage after every block (erasing 0 to 50, programming 50 to 100) and 100 at the end. May be null.</param>
        /// <param name="onMessage">Hears "Programming complete." once programming is done. May be null.</param>
        /// <returns>True when the ECU holds the whole file; false when the component failed (<see cref="LastError"/>).</returns>
        /// <exception cref="ArgumentNullException"><paramref name="firmwareFilePath"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="firmwareFilePath"/> cannot be converted to the system's narrow text.</exception>
        /// <exception cref="ArgumentOutOfRangeException">The narrow form of <paramref name="firmwareFilePath"/> exceeds INT_MAX bytes.</exception>
        /// <exception cref="VerifyException">Verify found a difference, or cannot check this ECU.</exception>
        /// <exception cref="ObjectDisposedException">The flasher is disposed.</exception>
        public bool FlashFirmware(string firmwareFilePath, Action<int>? onProgress, Action<string>? onMessage) =>
            FlashFirmware(firmwareFilePath, onProgress, onMessage, VerifyMode.Strong);

        /// <summary>As <see cref="FlashFirmware(string, Action{int}, Action{string})"/>, with verify chosen.</summary>
        /// <param name="firmwareFilePath">The S-record file.</param>
        /// <param name="onProgress">As for the three-argument overload. May be null.</param>
        /// <param name="onMessage">As for the three-argument overload. May be null.</param>
        /// <param name="verify">False: true then means only that every block was accepted; <see cref="VerifyFirmware(AddressRange[])"/> may follow.</param>
        /// <returns>True when flashed (and verified); false when the component failed (<see cref="LastError"/>).</returns>
        /// <exception cref="ArgumentNullException"><paramref name="firmwareFilePath"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="firmwareFilePath"/> cannot be converted to the system's narrow text.</exception>
        /// <exception cref="ArgumentOutOfRangeException">The narrow form of <paramref name="firmwareFilePath"/> exceeds INT_MAX bytes.</exception>
        /// <exception cref="VerifyException">Verify found a difference, or cannot check this ECU.</exception>
        /// <exception cref="ObjectDisposedException">The flasher is disposed.</exception>
        public bool FlashFirmware(string firmwareFilePath, Action<int>? onProgress, Action<string>? onMessage, bool verify) =>
            FlashFirmware(firmwareFilePath, onProgress, onMessage, verify ? VerifyMode.Strong : VerifyMode.None);

        /// <summary>As <see cref="FlashFirmware(string, Action{int}, Action{string})"/>, verifying in <paramref name="verify"/>.</summary>
        /// <param name="firmwareFilePath">The S-record file.</param>
        /// <param name="onProgress">As for the three-argument overload. May be null.</param>
        /// <param name="onMessage">As for the three-argument overload. May be null.</param>
        /// <param name="verify">How verify checks; <see cref="VerifyMode.None"/>: true then means only that every block was accepted.</param>
        /// <returns>True when flashed (and verified); false when the component failed (<see cref="LastError"/>).</returns>
        /// <exception cref="ArgumentNullException"><paramref name="firmwareFilePath"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="firmwareFilePath"/> cannot be converted to the system's narrow text.</exception>
        /// <exception cref="ArgumentOutOfRangeException">The narrow form of <paramref name="firmwareFilePath"/> exceeds INT_MAX bytes, or an unknown mode.</exception>
        /// <exception cref="VerifyException">Verify found a difference, or cannot check this ECU as the mode asks.</exception>
        /// <exception cref="ObjectDisposedException">The flasher is disposed.</exception>
        public bool FlashFirmware(string firmwareFilePath, Action<int>? onProgress, Action<string>? onMessage, VerifyMode verify)
        {
            var calls = new CallState(onMessage, onProgress);
            int result = Live().Flash(firmwareFilePath, calls, verify);
            calls.ThrowPending();
            return Answer(result, nameof(firmwareFilePath));
        }

        /// <summary>Has the ECU check the firmware of the last flash, leaving out <paramref name="skipRanges"/>; callable until <see cref="CloseBootloader"/>.</summary>
        /// <param name="skipRanges">Memory not to check (memory the ECU itself changes after programming).</param>
        /// <returns>True when every checked byte is equal; false when verify could not run (no session or firmware, a library failure).</returns>
        /// <exception cref="VerifyException">A difference, or an ECU that cannot be verified.</exception>
        /// <exception cref="ObjectDisposedException">The flasher is disposed.</exception>
        public bool VerifyFirmware(params AddressRange[] skipRanges) => VerifyFirmware(VerifyMode.Strong, skipRanges);

        /// <summary>As <see cref="VerifyFirmware(AddressRange[])"/>, in <paramref name="mode"/>.</summary>
        /// <param name="mode"><see cref="VerifyMode.Strong"/>, <see cref="VerifyMode.Checksum"/> or <see cref="VerifyMode.ReadBack"/>.</param>
        /// <param name="skipRanges">Memory not to check.</param>
        /// <returns>True when every checked byte is equal; false when verify could not run (no session or firmware, a library failure).</returns>
        /// <exception cref="ArgumentException">Ranges that leave no byte to check or run past 0xFFFFFFFF.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="mode"/> is None or unknown.</exception>
        /// <exception cref="VerifyException">A difference, or an ECU that cannot be verified as the mode asks.</exception>
        /// <exception cref="ObjectDisposedException">The flasher is disposed.</exception>
        public bool VerifyFirmware(VerifyMode mode, params AddressRange[] skipRanges)
        {
            if (mode < VerifyMode.Strong || mode >= VerifyMode.None)
                throw new ArgumentOutOfRangeException(nameof(mode), $"verify mode {mode}: Strong, Checksum or ReadBack");
            int result = Live().Verify(skipRanges ?? Array.Empty<AddressRange>(), mode);
            return Answer(result, nameof(skipRanges));
        }

        /// <summary>
        /// Ends the session, if there is one, and releases the port and the loaded firmware: closed in every case.
        /// A reset that the ECU answered with an error is true, with <see cref="LastWarning"/> saying so.
        /// </summary>
        /// <returns>True.</returns>
        /// <exception cref="ProgrammingIncompleteException">The ECU refused the end of programming: the image may be incomplete.</exception>
        /// <exception cref="ObjectDisposedException">The flasher is disposed.</exception>
        public bool CloseBootloader()
        {
            NativeHandle handle = Live();
            int result = handle.Close();
            LastWarning = result == NativeMethods.Warning ? handle.LastError : null;
            return result == NativeMethods.Warning || Answer(result, "");
        }

        private NativeHandle Live()
        {
#if NET7_0_OR_GREATER
            ObjectDisposedException.ThrowIf(native.IsClosed, this);
#else
            if (native.IsClosed)
                throw new ObjectDisposedException(nameof(NativeFlasher));
#endif
            return native;
        }

        private static Exception KeySourceError(int result, string error, string paramName) => result switch
        {
            NativeMethods.ErrorMisuse => new InvalidOperationException(error),
            _ => ArgumentErrors.For(result, error, paramName) ?? new InvalidOperationException(error),
        };

        private bool Answer(int result, string paramName)
        {
            switch (result)
            {
                case NativeMethods.True:
                    return true;
                case NativeMethods.False:
                    return false;
                case NativeMethods.ErrorMisuse:
                    throw new InvalidOperationException(native.LastError);
                default:
                    JobRecord record = native.LastRecord;
                    throw ArgumentErrors.For(result, record.Message, paramName) ?? FlashException.For(record);
            }
        }
    }
}
