"""The data of an S-record file as {address: byte}, for the Python tests and drivers that compare a simulated
ECU's memory file with the firmware. Import it with tests/support on sys.path."""


def read_srecords(path):
    """{address: byte} of every S1/S2/S3 data record in the file."""
    memory = {}
    with open(path) as file:
        for line in file:
            line = line.strip()
            if len(line) < 4 or line[0] != "S" or line[1] not in "123":
                continue
            raw = bytes.fromhex(line[2:])
            width = int(line[1]) + 1
            address = int.from_bytes(raw[1:1 + width], "big")
            for offset, byte in enumerate(raw[1 + width:-1]):
                memory[address + offset] = byte
    return memory
