# Flashes and verifies an S-record file with the nativeflasher package: python3 flash.py PORT FIRMWARE
import logging
import sys

import nativeflasher

logging.basicConfig(level=logging.INFO, format="%(levelname)s [%(funcName)s] %(message)s")  # the component's log
try:
    result = nativeflasher.flash(sys.argv[1], sys.argv[2], wait=10, progress=print)  # "programming 42%"
except nativeflasher.FlashError as error:  # ConnectError, FirmwareFileError, VerifyError, ...
    sys.exit("%s failed: %s" % (error.phase, error))  # the component's message (the library's reason)
print("%s: %s" % (result.outcome, result.verify))  # flashed: equal: 20480 bytes (20480 by CRC_32, ...
