// What the tests run against, from the environment that ctest sets: the simulator and the example firmware.
using System;
using System.IO;

namespace NativeFlash.Tests
{
    internal static class TestFiles
    {
        internal static string Ecusim => Required("ECUSIM");

        internal static string DemoFirmware => Required("DEMO_FIRMWARE");

        /// <summary>The example key library (examples/seedkey).</summary>
        internal static string KeyLibrary => Required("NF_KEY_LIBRARY");

        /// <summary>A fresh folder, removed by the caller.</summary>
        internal static string NewFolder()
        {
            string folder = Path.Combine(Path.GetTempPath(), "nf-dotnet-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(folder);
            return folder;
        }

        private static string Required(string name) =>
            Environment.GetEnvironmentVariable(name) is { Length: > 0 } value
                ? value
                : throw new InvalidOperationException(name + " is not set: run the tests through ctest");
    }
}
