#!/usr/bin/env bash
# Makes demo.srec, the example firmware that scripts/demo.sh flashes, with srec_cat (Debian package srecord).
# Two segments above the simulated ECU's protected bootloader area (0x08000000-0x08003FFF):
#   0x08004000-0x08007FFF  application, 16 KiB: initial stack pointer, reset vector, code stand-in, and a
#                          CRC-32 of the segment's first 16380 bytes in its last 4 bytes (little-endian)
#   0x08010000-0x08010FFF  calibration data, 4 KiB: a repeating byte pattern
# The output is the same on every run; run with a directory to write there instead of next to this script.
set -euo pipefail
out_dir=${1:-"$(dirname "$0")"}

srec_cat \
  '(' \
    -generate 0x08004000 0x08004004 -constant-l-e 0x20020000 4 \
    -generate 0x08004004 0x08004008 -constant-l-e 0x08004101 4 \
    -generate 0x08004008 0x08007FFC -repeat-string 'NativeFlasher demo application. ' \
  ')' -crc32-l-e 0x08007FFC \
  -generate 0x08010000 0x08011000 -repeat-data \
    0x00 0x11 0x22 0x33 0x44 0x55 0x66 0x77 0x88 0x99 0xAA 0xBB 0xCC 0xDD 0xEE 0xFF \
  -header 'nativeflash demo firmware' \
  -execution-start-address 0x08004101 \
  -output "$out_dir/demo.srec" -motorola
