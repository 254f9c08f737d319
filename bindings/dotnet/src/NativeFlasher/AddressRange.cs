// A range of ECU memory, for the ranges that a verify leaves out.
using System;

namespace NativeFlash
{
    /// <summary><see cref="Length"/> bytes of ECU memory from <see cref="Address"/>.</summary>
    public readonly struct AddressRange : IEquatable<AddressRange>
    {
        /// <summary>A range of <paramref name="length"/> bytes from <paramref name="address"/>.</summary>
        /// <param name="address">The first address of the range.</param>
        /// <param name="length">Its length in bytes.</param>
        public AddressRange(uint address, uint length)
        {
            Address = address;
            Length = length;
        }

        /// <summary>The first address of the range.</summary>
        public uint Address { get; }

        /// <summary>The range's length in bytes.</summary>
        public uint Length { get; }

        /// <inheritdoc/>
        public bool Equals(AddressRange other) => Address == other.Address && Length == other.Length;

        /// <inheritdoc/>
        public override bool Equals(object? obj) => obj is AddressRange other && Equals(other);

        /// <inheritdoc/>
        public override int GetHashCode() => unchecked((int)(Address * 31 + Length));

        /// <summary>Whether two ranges are the same.</summary>
        /// <param name="left">A range.</param>
        /// <param name="right">Another range.</param>
        public static bool operator ==(AddressRange left, AddressRange right) => left.Equals(right);

        /// <summary>Whether two ranges differ.</summary>
        /// <param name="left">A range.</param>
        /// <param name="right">Another range.</param>
        public static bool operator !=(AddressRange left, AddressRange right) => !left.Equals(right);

        /// <summary>"0x08010000+0x1000".</summary>
        public override string ToString() => $"0x{Address:X8}+0x{Length:X}";
    }
}
