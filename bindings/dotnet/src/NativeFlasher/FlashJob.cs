// The whole flash job for .NET hosts: check, connect, flash, verify and close off the caller's thread, with
// progress through IProgress and cancellation through a CancellationToken.
using System;
using System.Threading;
using System.Threading.Tasks;

namespace NativeFlash
{
    /// <summary>The whole flash job in one call, for hosts that must not block (a WinForms or WPF window).</summary>
    public static class FlashJob
    {
        /// <summary>
        /// Checks <paramref name="firmwarePath"/>, connects to the bootloader on <paramref name="port"/> (waiting
        /// for it when <see cref="FlashOptions.Wait"/> says so), erases and programs the file, verifies it as
        /// <see cref="FlashOptions.Verify"/> asks and closes the session, on a thread of its own: the C interface's
        /// one-call job. The session is closed on every path. A protected ECU is unlocked with the key source
        /// (<see cref="NativeFlasher.SetKeyLibrary"/>, <see cref="NativeFlasher.SetKeyCallback"/>); a key callback
        /// runs on the job's thread.
        /// </summary>
        /// <remarks>
        /// <para>Progress goes to <paramref name="progress"/> from the job's thread, after every block erased or
        /// programmed, every verify chunk and between the tries of the wait; a <see cref="Progress{T}"/> made on a
        /// UI thread hands it to that thread. Cancelling <paramref name="cancel"/> stops the job at the next start
        /// try, block or verify chunk, closes the session and ends the task as cancelled. An exception that
        /// <paramref name="progress"/> or the key callback throws stops it the same way and ends the task with that
        /// exception.</para>
        /// <para>The flash library keeps one session per process: while a job runs, another job or a
        /// <see cref="NativeFlasher"/> cannot connect (<see cref="ConnectException"/>).</para>
        /// </remarks>
        /// <param name="port">The serial port: "COM3", "/dev/ttyUSB0".</param>
        /// <param name="firmwarePath">The S-record file.</param>
        /// <param name="options">The wait for the bootloader, the verify mode and the skipped ranges; null for the defaults.</param>
        /// <param name="progress">Receives where the job stands; may be null.</param>
        /// <param name="cancel">Stops the job.</param>
        /// <returns>The job's result, once it flashed (and verified).</returns>
        /// <exception cref="ArgumentNullException"><paramref name="port"/> or <paramref name="firmwarePath"/> is null (thrown at once).</exception>
        /// <exception cref="ArgumentOutOfRangeException">An unknown verify mode or a negative wait (thrown at once).</exception>
        /// <exception cref="ArgumentException">The task's: a text that cannot be converted to the system's narrow text (one with a NUL inside, say), or skip ranges that leave no byte to verify or run past 0xFFFFFFFF.</exception>
        /// <exception cref="ConnectException">The task's: the bootloader could not be reached.</exception>
        /// <exception cref="FirmwareFileException">The task's: the file is missing, unreadable, malformed or empty.</exception>
        /// <exception cref="ProgrammingException">The task's: erasing or programming failed.</exception>
        /// <exception cref="VerifyException">The task's: the ECU's memory differs, or could not be checked as the mode asks.</exception>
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
