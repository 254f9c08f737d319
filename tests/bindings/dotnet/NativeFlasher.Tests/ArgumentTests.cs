// The component's argument errors as .NET's argument exceptions: the type, the argument's name in ParamName, and
// a Message that begins with the component's text. Texts that fail to convert need the library built with a
// converter that refuses marked texts (tests/capi: NATIVEFLASHER_C_LIBRARY names it, trait Library=Text).
using System;
using System.Threading.Tasks;
using Xunit;

namespace NativeFlash.Tests
{
    public class ArgumentTests
    {
        private const string NullText = "NULLPTR is not supported for this conversion.";
        private const string ConversionText =
            "Conversion from WideChar to MultiByte failed.  Please check the content of the string and/or locale settings.";
        private const string SizeText = "Size of string exceeds INT_MAX.";

        // The converter of the text library refuses U+FFFF and reports U+FFFE as too large.
        public static TheoryData<string, string, Type, string> TextCases => new TheoryData<string, string, Type, string>
        {
            { "unconvertible", "port\uffff", typeof(ArgumentException), ConversionText },
            { "too large", "port\ufffe", typeof(ArgumentOutOfRangeException), SizeText },
        };

        [Fact]
        public void AnAbsentPortOrPathThrowsArgumentNullExceptionNamingIt()
        {
            using var sim = new Simulator();
            using var flasher = new NativeFlasher();
            ExpectArgumentError(typeof(ArgumentNullException), NullText, "comPort",
                                () => flasher.InitializeBootloader(null!, null, null));
            Assert.True(flasher.InitializeBootloader(sim.Port, null, null));
            ExpectArgumentError(typeof(ArgumentNullException), NullText, "firmwareFilePath",
                                () => flasher.FlashFirmware(null!, null, null));
            // FlashAsync refuses at once, before it starts.
            ExpectArgumentError(typeof(ArgumentNullException), NullText, "port", () => FlashJob.FlashAsync(null!, sim.Firmware));
            ExpectArgumentError(typeof(ArgumentNullException), NullText, "firmwarePath", () => FlashJob.FlashAsync(sim.Port, null!));
        }

        [Fact]
        public async Task ANulInsideAPortOrPathIsTheComponentsConversionError()
        {
            using var sim = new Simulator();
            ArgumentException port = await Assert.ThrowsAsync<ArgumentException>(() => FlashJob.FlashAsync("A\0B", sim.Firmware));
            Check(typeof(ArgumentException), ConversionText, "port", port);
            ArgumentException path = await Assert.ThrowsAsync<ArgumentException>(() => FlashJob.FlashAsync(sim.Port, "fw\0x"));
            Check(typeof(ArgumentException), ConversionText, "firmwarePath", path);
            using var flasher = new NativeFlasher();
            ExpectArgumentError(typeof(ArgumentException), ConversionText, "comPort",
                                () => flasher.InitializeBootloader("A\0B", null, null));
            Assert.True(flasher.InitializeBootloader(sim.Port, null, null));
            ExpectArgumentError(typeof(ArgumentException), ConversionText, "firmwareFilePath",
                                () => flasher.FlashFirmware("fw\0x", null, null));
        }

        [Theory]
        [Trait("Library", "Text")]
        [MemberData(nameof(TextCases))]
        public void APortThatDoesNotConvertThrowsTheComponentsArgumentError(string name, string port, Type type, string text)
        {
            using var flasher = new NativeFlasher();
            ExpectArgumentError(type, text, "comPort", () => flasher.InitializeBootloader(port, null, null));
            Assert.Equal(text, flasher.LastError);
            _ = name;
        }

        [Theory]
        [Trait("Library", "Text")]
        [MemberData(nameof(TextCases))]
        public async Task FlashAsyncFaultsWithTheArgumentErrorOfAPortOrPathThatDoesNotConvert(string name, string text,
                                                                                              Type type, string message)
        {
            using var sim = new Simulator();
            Exception port = await Assert.ThrowsAnyAsync<ArgumentException>(() => FlashJob.FlashAsync(text, sim.Firmware));
            Check(type, message, "port", port);
            Exception path = await Assert.ThrowsAnyAsync<ArgumentException>(() => FlashJob.FlashAsync(sim.Port, text));
            Check(type, message, "firmwarePath", path);
            // The path is converted when the file is checked, before any session: the ECU still flashes.
            Assert.Equal(FlashOutcome.Flashed, (await FlashJob.FlashAsync(sim.Port, sim.Firmware)).Outcome);
            sim.Done();
            _ = name;
        }

        [Theory]
        [Trait("Library", "Text")]
        [MemberData(nameof(TextCases))]
        public void APathThatDoesNotConvertThrowsTheComponentsArgumentError(string name, string path, Type type, string text)
        {
            using var sim = new Simulator();
            using var flasher = new NativeFlasher();
            Assert.True(flasher.InitializeBootloader(sim.Port, null, null));
            ExpectArgumentError(type, text, "firmwareFilePath", () => flasher.FlashFirmware(path, null, null));
            _ = name;
        }

        private static void ExpectArgumentError(Type type, string text, string paramName, Func<object> call)
        {
            ArgumentException e = Assert.ThrowsAny<ArgumentException>(() => call());
            Check(type, text, paramName, e);
        }

        private static void Check(Type type, string text, string paramName, Exception e)
        {
            Assert.IsType(type, e);
            var argument = (ArgumentException)e;
            Assert.Equal(paramName, argument.ParamName);
            Assert.Equal($"{text} (Parameter '{paramName}')", argument.Message);
        }
    }
}
