// A SynchronizationContext with one thread of its own that runs what is posted to it in order, as a window's
// message loop does: Progress<T> made on it hands its reports to that thread.
using System;
using System.Collections.Concurrent;
using System.Threading;
using System.Threading.Tasks;

namespace NativeFlash.Tests
{
    internal sealed class PumpContext : SynchronizationContext, IDisposable
    {
        private readonly BlockingCollection<(SendOrPostCallback Callback, object? State)> queue =
            new BlockingCollection<(SendOrPostCallback, object?)>();
        private readonly Thread thread;

        internal PumpContext()
        {
            thread = new Thread(Pump) { IsBackground = true, Name = "pump" };
            thread.Start();
        }

        internal int ThreadId => thread.ManagedThreadId;

        public override void Post(SendOrPostCallback d, object? state) => queue.Add((d, state));

        public override void Send(SendOrPostCallback d, object? state) =>
            throw new NotSupportedException("the tests only post");

        /// <summary>Runs <paramref name="function"/> on the pump's thread.</summary>
        internal Task<T> Invoke<T>(Func<T> function)
        {
            var done = new TaskCompletionSource<T>(TaskCreationOptions.RunContinuationsAsynchronously);
            Post(_ =>
            {
                try
                {
                    done.SetResult(function());
                }
                catch (Exception e)
                {
                    done.SetException(e);
                }
            }, null);
            return done.Task;
        }

        /// <summary>Returns once everything posted before it has run.</summary>
        internal Task Drain() => Invoke(() => true);

        public void Dispose()
        {
            queue.CompleteAdding();
            thread.Join();
            queue.Dispose();
        }

        private void Pump()
        {
            SetSynchronizationContext(this);
            foreach ((SendOrPostCallback callback, object? state) in queue.GetConsumingEnumerable())
                callback(state);
        }
    }
}
