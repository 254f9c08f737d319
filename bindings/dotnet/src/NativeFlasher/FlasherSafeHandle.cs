// The owner of one nf_flasher handle. Its release (nf_destroy, which closes a session the handle still holds)
// runs once, after the last call that uses the handle has returned, whether the owner is disposed or collected;
// only then are the contexts of the callbacks that the handle keeps freed.
using System;
using System.Runtime.InteropServices;

namespace NativeFlash
{
    internal sealed class FlasherSafeHandle : SafeHandle
    {
        private GCHandle keptOnMessage;
        private GCHandle keptOnError;

        /// <summary>Made by the interop layer for nf_create's result.</summary>
        public FlasherSafeHandle() : base(IntPtr.Zero, ownsHandle: true)
        {
        }

        public override bool IsInvalid => handle == IntPtr.Zero;

        /// <summary>
        /// Keeps the contexts of the callbacks that the last nf_initialize_bootloader handed over (the handle may
        /// call them until the next one or nf_destroy) and frees those of the one before.
        /// </summary>
        internal void KeepInitializeCallbacks(GCHandle onMessage, GCHandle onError)
        {
            Free(ref keptOnMessage);
            Free(ref keptOnError);
            keptOnMessage = onMessage;
            keptOnError = onError;
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.nf_destroy(handle);
            Free(ref keptOnMessage);
            Free(ref keptOnError);
            return true;
        }

        private static void Free(ref GCHandle context)
        {
            if (context.IsAllocated)
                context.Free();
            context = default;
        }
    }
}
