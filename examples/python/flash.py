# Flashes and verifies an S-record file through the Python binding: python3 flash.py PORT FIRMWARE
import logging
import sys

import nativeflasher

logging.basicConfig(level=logging.INFO, format="%(levelname)s [%(funcName)s] %(message)s")
nativeflasher.forward_log_to(logging.getLogger("nativeflasher"))
with nativeflasher.NativeFlasher() as flasher:  # leaving the block closes the session
    flashed = flasher.initialize_bootloader(sys.argv[1]) and flasher.flash_firmware(
        sys.argv[2], on_progress=lambda percent: print("progress %d%%" % percent))
sys.exit(0 if flashed else 1)
