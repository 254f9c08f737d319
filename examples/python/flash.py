# Flashes and verifies an S-record file with the nativeflasher package: python3 flash.py PORT FIRMWARE
import logging
import sys

import nativeflasher

logging.basicConfig(level=logging.INFO, format="%(levelname)s [%(funcName)s] %(message)s")  # the component's log
try:
    result = nativeflasher.flash(sys.argv[1], sys.argv[2], wait=10, progress=print)  # "programming 42%"
except nativeflasher.FlashError as error:  # ConnectError, FirmwareFileError, VerifyError, ...
    # error.category (FailureCategory.PORT_NOT_FOUND, ...) is for programs; the reason is for people
    sys.exit("%s failed: %s\nreason: %s (%s)" % (error.phase, error.message, error.reason, error.category_name))
print("%s: %s" % (result.outcome, result.verify))  # flashed: equal: 20480 bytes (20480 by CRC_32, ...
