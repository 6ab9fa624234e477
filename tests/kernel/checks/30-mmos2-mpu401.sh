#!/bin/sh
# The mmos2 plug-in's sequencer device to the first sequencer output, and the
# mpu401 plug-in's probe with real port access where nothing answers.
. "$KWK_LIB"
kwk_gtest kernel/devices_kernel_test '*'
