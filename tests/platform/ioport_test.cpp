// I/O ports of libkwos: the empty bus where access was not granted, and the
// simulated MPU-401 interfaces.
#include "kwos/ioport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "kwos/clock.h"
#include "kwos_sim.h"

namespace {

std::vector<kwos_sim_port_access> portLog() {
    std::vector<kwos_sim_port_access> log(kwos_sim_ioport_log(nullptr, 0));
    log.resize(kwos_sim_ioport_log(log.data(), log.size()));
    return log;
}

TEST(RealPorts, UngrantedPortsAreAnEmptyBus) {
    // No access was asked for: the read must not fault the process.
    EXPECT_EQ(kwos_ioport_read(0x330), 0xFF);
    kwos_ioport_write(0x331, 0xFF);
    EXPECT_EQ(kwos_ioport_request(0xFFFF, 2), EINVAL);  // past the last port
    EXPECT_EQ(kwos_ioport_request(0x330, 0), EINVAL);
}

TEST(RealPorts, RefusedRequestLeavesPortsSafe) {
    // Where the kernel refuses (no permission, no port I/O at all), the
    // caller that does not look at the answer still cannot fault.
    const int32_t rc = kwos_ioport_request(0x2F8, 2);
    if (rc == 0) GTEST_SKIP() << "port access was granted here; nothing refused to test";
    EXPECT_EQ(kwos_ioport_read(0x2F9), 0xFF);
    kwos_ioport_write(0x2F9, 0x3F);
}

class Mpu401Model : public ::testing::Test {
  protected:
    void SetUp() override {
        kwos_sim_clock_install(100);
        kwos_sim_ioport_install();
    }
    void TearDown() override {
        kwos_sim_ioport_uninstall();
        kwos_sim_clock_uninstall();
    }
};

TEST_F(Mpu401Model, AcknowledgesResetAndUartModeOnce) {
    kwos_sim_mpu401_add(0x330, 0);
    EXPECT_EQ(kwos_ioport_request(0x330, 2), 0);
    EXPECT_EQ(kwos_ioport_read(0x330), 0x00);  // nothing to read
    EXPECT_EQ(kwos_ioport_read(0x331) & 0x80, 0x80);
    kwos_ioport_write(0x331, 0xFF);
    EXPECT_EQ(kwos_ioport_read(0x331) & 0x80, 0x00);  // something to read now
    EXPECT_EQ(kwos_ioport_read(0x330), 0xFE);
    EXPECT_EQ(kwos_ioport_read(0x330), 0x00);  // taken once
    kwos_ioport_write(0x331, 0x3F);
    EXPECT_EQ(kwos_ioport_read(0x330), 0xFE);
    kwos_ioport_write(0x331, 0x3F);  // also when already in UART mode
    EXPECT_EQ(kwos_ioport_read(0x330), 0xFE);
    kwos_ioport_write(0x331, 0x12);  // other commands: no answer
    EXPECT_EQ(kwos_ioport_read(0x330), 0x00);
}

TEST_F(Mpu401Model, ResetInUartModeIsNotAcknowledgedTheSecondIs) {
    kwos_sim_mpu401_add(0x330, 0);
    kwos_sim_mpu401_add(0x300, KWOS_SIM_MPU_IN_UART);  // left so by an earlier run
    EXPECT_EQ(kwos_sim_mpu401_uart(0x300), 1);
    EXPECT_EQ(kwos_sim_mpu401_uart(0x330), 0);
    kwos_ioport_write(0x331, 0xFF);
    kwos_ioport_write(0x331, 0x3F);
    EXPECT_EQ(kwos_ioport_read(0x330), 0xFE);
    EXPECT_EQ(kwos_sim_mpu401_uart(0x330), 1);
    for (uint16_t base : {0x300, 0x330}) {
        SCOPED_TRACE(base);
        kwos_ioport_write(static_cast<uint16_t>(base + 1), 0xFF);  // back to normal mode, silently
        EXPECT_EQ(kwos_sim_mpu401_uart(base), 0);
        EXPECT_EQ(kwos_ioport_read(base), 0x00);
        kwos_ioport_write(static_cast<uint16_t>(base + 1), 0xFF);
        EXPECT_EQ(kwos_ioport_read(base), 0xFE);
    }
    EXPECT_EQ(kwos_sim_mpu401_uart(0x340), 0);  // nothing there
}

TEST_F(Mpu401Model, AbsentAndSilentInterfaces) {
    EXPECT_EQ(kwos_ioport_read(0x300), 0xFF);
    kwos_sim_mpu401_add(0x300, KWOS_SIM_MPU_NO_RESET_ACK | KWOS_SIM_MPU_NO_UART_ACK);
    kwos_ioport_write(0x301, 0xFF);
    EXPECT_EQ(kwos_ioport_read(0x300), 0x00);
    kwos_sim_mpu401_remove(0x300);
    EXPECT_EQ(kwos_ioport_read(0x300), 0xFF);
    // An interface at the last port has its status port at 0.
    kwos_sim_mpu401_add(0xFFFF, 0);
    kwos_ioport_write(0x0000, 0xFF);
    EXPECT_EQ(kwos_ioport_read(0xFFFF), 0xFE);
}

TEST_F(Mpu401Model, BusyBitHoldsForItsTimeAndPollingLetsTimePass) {
    kwos_sim_mpu401_add(0x330, 0);
    kwos_sim_mpu401_busy(0x330, 4);
    EXPECT_EQ(kwos_ioport_read(0x331) & 0x40, 0);  // ready before the first byte
    kwos_ioport_write(0x330, 0x90);                // at 100: busy until 104
    int busyReads = 0;
    while (kwos_ioport_read(0x331) & 0x40) ++busyReads;
    EXPECT_EQ(busyReads, 4);
    EXPECT_EQ(kwos_clock_now_ms(), 104u);
    kwos_sim_mpu401_busy(0x330, 0xFFFFFFFFu);
    for (int i = 0; i < 20; ++i) EXPECT_NE(kwos_ioport_read(0x331) & 0x40, 0);
    EXPECT_EQ(kwos_clock_now_ms(), 124u);
    kwos_sim_mpu401_busy(0x330, 0);
    EXPECT_EQ(kwos_ioport_read(0x331) & 0x40, 0);
}

TEST_F(Mpu401Model, EveryAccessIsLoggedWithItsTime) {
    kwos_sim_mpu401_add(0x330, 0);
    kwos_ioport_write(0x331, 0xFF);
    kwos_clock_wait_ms(50);
    kwos_ioport_read(0x330);
    kwos_ioport_write(0x330, 0x3C);
    kwos_ioport_read(0x500);
    const auto log = portLog();
    ASSERT_EQ(log.size(), 4u);
    const kwos_sim_port_access expected[] = {
        {100, 0x331, 0xFF, 1}, {150, 0x330, 0xFE, 0}, {150, 0x330, 0x3C, 1}, {150, 0x500, 0xFF, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].time_ms, expected[i].time_ms) << i;
        EXPECT_EQ(log[i].port, expected[i].port) << i;
        EXPECT_EQ(log[i].value, expected[i].value) << i;
        EXPECT_EQ(log[i].write, expected[i].write) << i;
    }
    kwos_sim_ioport_clear_log();
    EXPECT_EQ(kwos_sim_ioport_log(nullptr, 0), 0u);
}

}  // namespace
