// The {address: byte} map of an S-record file's data records, to compare the simulator's memory with a firmware.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;

namespace NativeFlash.Tests
{
    internal static class SRecords
    {
        internal static Dictionary<uint, byte> Read(string path)
        {
            var memory = new Dictionary<uint, byte>();
            foreach (string raw in File.ReadAllLines(path))
            {
                string line = raw.Trim();
                if (line.Length < 4 || line[0] != 'S' || line[1] < '1' || line[1] > '3')
                    continue;
                int width = line[1] - '0' + 1;
                int count = Hex(line, 2, 2);
                uint address = (uint)Convert.ToInt64(line.Substring(4, 2 * width), 16);
                for (int i = 0; i < count - width - 1; ++i)
                    memory[address + (uint)i] = (byte)Hex(line, 4 + 2 * width + 2 * i, 2);
            }
            return memory;
        }

        /// <summary>The first address where <paramref name="memory"/> does not hold <paramref name="firmware"/>, or null.</summary>
        internal static uint? FirstDifference(Dictionary<uint, byte> memory, Dictionary<uint, byte> firmware)
        {
            foreach (KeyValuePair<uint, byte> pair in firmware.OrderBy(p => p.Key))
            {
                if (!memory.TryGetValue(pair.Key, out byte held) || held != pair.Value)
                    return pair.Key;
            }
            return null;
        }

        private static int Hex(string line, int start, int length) =>
            int.Parse(line.AsSpan(start, length), NumberStyles.HexNumber, CultureInfo.InvariantCulture);
    }
}
