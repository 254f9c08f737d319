// How a verify checked the ECU's memory against the firmware: immutable, made from the library's report.
using System.Globalization;
using System.Text;

namespace NativeFlash
{
    /// <summary>How a verify ended.</summary>
    public enum VerifyOutcome
    {
        /// <summary>No verify ran (none since the session began or the firmware was loaded, or verify was skipped).</summary>
        NotRun = 0,

        /// <summary>Every checked byte equals the firmware.</summary>
        Equal = 1,

        /// <summary>A byte differs: <see cref="VerifyReport.DifferenceAddress"/> is the first.</summary>
        Differs = 2,

        /// <summary>The ECU cannot be verified: it offers neither a checksum nor reading back.</summary>
        Impossible = 3,

        /// <summary>The verify itself failed before an answer (no answer, a lost line, a refused command).</summary>
        Failed = 4,
    }

    /// <summary>How strongly the checked bytes were checked.</summary>
    public enum VerifyStrength
    {
        /// <summary>Nothing was checked.</summary>
        None = 0,

        /// <summary>Every checked byte was read back or covered by a CRC.</summary>
        Strong = 1,

        /// <summary>Some bytes were covered by an additive checksum alone, where errors that cancel go unseen.</summary>
        Weak = 2,
    }

    /// <summary>
    /// How a verify checked: <see cref="BytesChecked"/> = <see cref="BytesByChecksum"/> + <see cref="BytesReadBack"/>,
    /// summed over the firmware's segments up to where the verify stopped.
    /// </summary>
    public sealed class VerifyReport
    {
        private VerifyReport(VerifyOutcome outcome, uint segmentCount, ulong bytesChecked, ulong bytesSkipped,
                             ulong bytesByChecksum, ulong bytesReadBack, uint? differenceAddress, byte? expected,
                             byte? read, byte checksumType, string checksumName, VerifyStrength strength,
                             VerifyMode? mode, ulong weakBytes)
        {
            Strength = strength;
            Mode = mode;
            WeakBytes = weakBytes;
            Outcome = outcome;
            SegmentCount = segmentCount;
            BytesChecked = bytesChecked;
            BytesSkipped = bytesSkipped;
            BytesByChecksum = bytesByChecksum;
            BytesReadBack = bytesReadBack;
            DifferenceAddress = differenceAddress;
            Expected = expected;
            Read = read;
            ChecksumType = checksumType;
            ChecksumName = checksumName;
        }

        /// <summary>How the verify ended.</summary>
        public VerifyOutcome Outcome { get; }

        /// <summary>How strongly the checked bytes were checked, as the flash job reports it (<see cref="WeakBytes"/> by an additive checksum alone).</summary>
        public VerifyStrength Strength { get; }

        /// <summary>The verify mode it ran in; null where the C interface reported none (a verify that failed before it began).</summary>
        public VerifyMode? Mode { get; }

        /// <summary>The bytes checked by an additive checksum alone (weak), in <see cref="VerifyMode.Checksum"/>.</summary>
        public ulong WeakBytes { get; }

        /// <summary>The segments of the loaded firmware.</summary>
        public uint SegmentCount { get; }

        /// <summary>The bytes the ECU confirmed.</summary>
        public ulong BytesChecked { get; }

        /// <summary>The bytes of the firmware inside the ranges the verify left out.</summary>
        public ulong BytesSkipped { get; }

        /// <summary>The bytes confirmed by the ECU's checksum (BUILD_CHECKSUM).</summary>
        public ulong BytesByChecksum { get; }

        /// <summary>The bytes confirmed by reading them back (UPLOAD).</summary>
        public ulong BytesReadBack { get; }

        /// <summary>With <see cref="VerifyOutcome.Differs"/>: the first differing address; otherwise null.</summary>
        public uint? DifferenceAddress { get; }

        /// <summary>With <see cref="VerifyOutcome.Differs"/>: the firmware's byte there; otherwise null.</summary>
        public byte? Expected { get; }

        /// <summary>With <see cref="VerifyOutcome.Differs"/>: the ECU's byte there; otherwise null.</summary>
        public byte? Read { get; }

        /// <summary>The BUILD_CHECKSUM type used (0x09 for CRC_32, ...); 0 where no byte was checked by checksum.</summary>
        public byte ChecksumType { get; }

        /// <summary>Its name ("CRC_32", "ADD_44", ...); "" where no byte was checked by checksum.</summary>
        public string ChecksumName { get; }

        /// <summary>"Equal: 20480 bytes (20480 by CRC_32, 0 read back), 0 skipped".</summary>
        public override string ToString()
        {
            var text = new StringBuilder();
            text.Append(Outcome).Append(": ").Append(BytesChecked).Append(" bytes (").Append(BytesByChecksum)
                .Append(" by ").Append(ChecksumName.Length == 0 ? "checksum" : ChecksumName)
                .Append(Strength == VerifyStrength.Weak ? " (weak), " : ", ")
                .Append(BytesReadBack).Append(" read back), ").Append(BytesSkipped).Append(" skipped");
            if (DifferenceAddress is uint address)
                text.Append(string.Format(CultureInfo.InvariantCulture, "; first difference at 0x{0:X8}: expected 0x{1:X2}, read 0x{2:X2}",
                                         address, Expected, Read));
            return text.ToString();
        }

        /// <summary>The report of no verify.</summary>
        internal static VerifyReport NotRun { get; } = From(default, VerifyStrength.None, null, 0);

        /// <summary>
        /// The report from the library's, with the flash job's strength where it gave one; else the strength is
        /// told from the checksum used (an additive one, ADD_11 to ADD_44, is weak).
        /// </summary>
        internal static unsafe VerifyReport From(NativeVerifyReport raw, VerifyStrength? strength = null,
                                                 VerifyMode? mode = null, ulong weakBytes = 0)
        {
            bool additive = raw.BytesByChecksum > 0 && raw.ChecksumType >= 0x01 && raw.ChecksumType <= 0x06;
            VerifyStrength told = strength ?? (raw.BytesChecked == 0 ? VerifyStrength.None
                                               : additive ? VerifyStrength.Weak : VerifyStrength.Strong);
            if (strength == null && additive)
                weakBytes = raw.BytesByChecksum;
            var outcome = (VerifyOutcome)raw.Outcome;
            bool differs = outcome == VerifyOutcome.Differs;
            int nameLength = 0;
            while (nameLength < 16 && raw.ChecksumName[nameLength] != 0)
                ++nameLength;
            string name = Encoding.ASCII.GetString(raw.ChecksumName, nameLength);
            return new VerifyReport(outcome, raw.SegmentCount, raw.BytesChecked, raw.BytesSkipped, raw.BytesByChecksum,
                                    raw.BytesReadBack, differs ? raw.DifferenceAddress : null,
                                    differs ? raw.Expected : null, differs ? raw.Read : null, raw.ChecksumType, name,
                                    told, mode, weakBytes);
        }
    }
}
