// The component's three argument errors as .NET's argument exceptions, named after the argument they concern.
using System;

namespace NativeFlash
{
    internal static class ArgumentErrors
    {
        /// <summary>The component's message for an absent text.</summary>
        internal const string NullText = "NULLPTR is not supported for this conversion.";

        /// <summary>
        /// The exception for an argument error code of the C interface, or null for any other code. .NET forms the
        /// Message from the component's text and the parameter's name: "... (Parameter 'comPort')".
        /// </summary>
        internal static Exception? For(int result, string message, string paramName) => result switch
        {
            NativeMethods.ErrorArgumentNull => new ArgumentNullException(paramName, message),
            NativeMethods.ErrorArgument => new ArgumentException(message, paramName),
            NativeMethods.ErrorArgumentOutOfRange => new ArgumentOutOfRangeException(paramName, message),
            _ => null,
        };
    }
}
