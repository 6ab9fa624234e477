#!/bin/sh
# The serial plug-in on the 8250 UART's /dev/ttyS1 at 31250 bit/s; the bytes
# land in a file on the host.
. "$KWK_LIB"
kwk_gtest kernel/serial_kernel_test '*'
