// Where .NET finds libnativeflasher_c (.NET 7 and later; .NET Framework loads nativeflasher_c.dll from beside the
// program, where the package's build targets copy it). In this order: the file that the environment variable
// NATIVEFLASHER_C_LIBRARY names (a host or test that must load one particular build); the runtime's own search,
// which finds the package's runtimes/<rid>/native/ library through the application's deps.json; and, for an
// assembly loaded without the application's deps.json (a plug-in folder, a tool), the package's layout beside
// the assembly.
#if NET7_0_OR_GREATER
using System;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;

namespace NativeFlash
{
    internal static partial class NativeMethods
    {
        internal const string LibraryVariable = "NATIVEFLASHER_C_LIBRARY";

        static NativeMethods()
        {
            NativeLibrary.SetDllImportResolver(typeof(NativeMethods).Assembly, Resolve);
        }

        private static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? searchPath)
        {
            if (name != Library)
                return IntPtr.Zero;
            string? chosen = Environment.GetEnvironmentVariable(LibraryVariable);
            if (!string.IsNullOrEmpty(chosen))
                return NativeLibrary.Load(chosen); // its failure names the file and the system's reason
            if (NativeLibrary.TryLoad(name, assembly, searchPath, out IntPtr found))
                return found;
#pragma warning disable IL3000 // "" in a single-file program, whose native libraries sit beside it (searched above)
            string? folder = Path.GetDirectoryName(assembly.Location);
#pragma warning restore IL3000
            if (string.IsNullOrEmpty(folder))
                return IntPtr.Zero;
            string beside = Path.Combine(folder, "runtimes", RuntimeInformation.RuntimeIdentifier, "native", FileName());
            return File.Exists(beside) ? NativeLibrary.Load(beside) : IntPtr.Zero;
        }

        private static string FileName()
        {
            if (OperatingSystem.IsWindows())
                return Library + ".dll";
            return OperatingSystem.IsMacOS() ? "lib" + Library + ".dylib" : "lib" + Library + ".so";
        }
    }
}
#endif
