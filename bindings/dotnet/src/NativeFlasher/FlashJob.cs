// The whole flash job for .NET hosts: connect, flash, verify and close off the caller's thread, with progress
// through IProgress and cancellation through a CancellationToken.
using System;
using System.Threading;
using System.Threading.Tasks;

namespace NativeFlash
{
    /// <summary>The whole flash job in one call, for hosts that must not block (a WinForms or WPF window).</summary>
    public static class FlashJob
    {
        /// <summary>
        /// Connects to the bootloader on <paramref name="port"/> (waiting for it when <see cref="FlashOptions.Wait"/>
        /// says so), erases and programs <paramref name="firmwarePath"/>, verifies it and closes the session, on a
        /// thread of its own. The session is closed on every path.
        /// </summary>
        /// <remarks>
        /// <para>Progress goes to <paramref name="progress"/> from the job's thread; a <see cref="Progress{T}"/> made on
        /// a UI thread hands it to that thread. Cancelling <paramref name="cancel"/> stops the job at the next try to
        /// connect, or the next block being erased or programmed (verify runs to its end once begun), closes the
        /// session and ends the task as cancelled.</para>
        /// <para>The flash library keeps one session per process: while a job runs, another job or a
        /// <see cref="NativeFlasher"/> cannot connect (<see cref="ConnectException"/>).</para>
        /// </remarks>
        /// <param name="port">The serial port: "COM3", "/dev/ttyUSB0".</param>
        /// <param name="firmwarePath">The S-record file.</param>
        /// <param name="options">The wait for the bootloader and the verify mode; null for the defaults.</param>
        /// <param name="progress">Receives where the job stands; may be null.</param>
        /// <param name="cancel">Stops the job.</param>
        /// <returns>The job's result, once it flashed (and verified).</returns>
        /// <exception cref="ArgumentNullException"><paramref name="port"/> or <paramref name="firmwarePath"/> is null (thrown at once).</exception>
        /// <exception cref="NotSupportedException">A verify mode that this version cannot run (thrown at once).</exception>
        /// <exception cref="ArgumentException">The task's: a text that cannot be converted to the system's narrow text.</exception>
        /// <exception cref="ConnectException">The task's: the bootloader could not be reached.</exception>
        /// <exception cref="FirmwareFileException">The task's: the file is missing, unreadable, malformed or empty.</exception>
        /// <exception cref="ProgrammingException">The task's: erasing or programming failed.</exception>
        /// <exception cref="VerifyException">The task's: the ECU's memory differs, or could not be checked.</exception>
        /// <exception cref="ProgrammingIncompleteException">The task's: the ECU refused the end of programming.</exception>
        /// <exception cref="OperationCanceledException">The task's: <paramref name="cancel"/> was cancelled.</exception>
        public static Task<FlashResult> FlashAsync(string port, string firmwarePath, FlashOptions? options = null,
                                                   IProgress<FlashProgress>? progress = null,
                                                   CancellationToken cancel = default)
        {
            if (port == null)
                throw new ArgumentNullException(nameof(port), ArgumentErrors.NullText);
            if (firmwarePath == null)
                throw new ArgumentNullException(nameof(firmwarePath), ArgumentErrors.NullText);
            FlashJobRunner.Settings settings = FlashJobRunner.Settings.From(options ?? new FlashOptions());
            // A flash blocks its thread for seconds or minutes: a thread of its own, not one of the pool's.
            return Task.Factory.StartNew(() => FlashJobRunner.Run(port, firmwarePath, settings, progress, cancel), cancel,
                                         TaskCreationOptions.LongRunning | TaskCreationOptions.DenyChildAttach,
                                         TaskScheduler.Default);
        }
    }
}
