// The board model: commands split anywhere between writes, as USB may split them.
#include "board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(static_cast<uint8_t>(b));
    return v;
}

std::vector<uint8_t> takeAll(sim::Board &board)
{
    std::vector<uint8_t> out(board.pending());
    out.resize(board.take(out.data(), out.size()));
    return out;
}

// A board over a fresh, empty memory.
class BoardTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sdram.open("", error)) << error;
    }
    sim::Sdram sdram;
    sim::Board board{sdram};
};

}  // namespace

TEST_F(BoardTest, ParsesCommandsSplitAtEveryByte)
{
    // idle fill, set address 0x10, write 3 bytes, an unknown command byte, set
    // address 0x10 again, read 4 bytes: the data, then the untouched byte after it
    std::vector<uint8_t> stream = bytes({0, 0, 0x03, 0x10, 0, 0, 0, 0x01, 0x02, 0x00, 'a', 'b', 'c',
                                         0x7E, 0x03, 0x10, 0, 0, 0, 0x02, 0x03, 0x00});
    std::vector<std::string> observed;
    board.observeCommands([&observed](const sim::Command &c) {
        observed.push_back(std::to_string(c.code) + " " + std::to_string(c.address) + " " + std::to_string(c.length));
    });
    for (uint8_t b : stream)
        board.receive(&b, 1);
    EXPECT_EQ(bytes({'a', 'b', 'c', 0}), takeAll(board));
    EXPECT_EQ(0x14u, board.address());  // the next data command continues here
    // each command once, the data bytes of the write none
    EXPECT_EQ(observed, (std::vector<std::string>{"0 0 0", "0 0 0", "3 16 0", "1 16 3", "126 19 0", "3 16 0",
                                                  "2 16 4"}));
}

TEST_F(BoardTest, StaleStartIsRecoveredByTheIdleFill)
{
    board.makeStale(100);
    EXPECT_EQ(100u, board.pending());
    std::vector<uint8_t> fill(64, 0);
    board.receive(fill.data(), fill.size());
    takeAll(board);
    std::vector<uint8_t> write = bytes({0x03, 0, 0, 0, 0, 0x01, 0x00, 0x00, 'z', 0x03, 0, 0, 0, 0, 0x02, 0x00, 0x00});
    board.receive(write.data(), write.size());
    EXPECT_EQ(bytes({'z'}), takeAll(board));
}

TEST_F(BoardTest, MidWriteStartTakesTheNextBytesAsData)
{
    board.startMidWrite(0x100, 3);
    std::vector<uint8_t> stream = bytes({'a', 'b', 'c', 0x03, 0x00, 0x01, 0, 0, 0x02, 0x03, 0x00});
    board.receive(stream.data(), stream.size());
    EXPECT_EQ(bytes({'a', 'b', 'c', 0}), takeAll(board));
}

TEST_F(BoardTest, HeldOutputKeepsTheOldAnswerFirst)
{
    std::vector<uint8_t> old(2, 0xEE);
    board.inject(old.data(), old.size());
    board.holdOutput(true);
    std::vector<uint8_t> read1 = bytes({0x02, 0x00, 0x00});
    board.receive(read1.data(), read1.size());
    EXPECT_EQ(0u, board.pending());
    EXPECT_EQ(bytes({}), takeAll(board));
    board.holdOutput(false);
    EXPECT_EQ(bytes({0xEE, 0xEE, 0}), takeAll(board));
}

TEST_F(BoardTest, StalledBoardSendsOnlyUpToItsLimit)
{
    board.setStallAfter(5);
    std::vector<uint8_t> read3 = bytes({0x02, 0x02, 0x00});
    board.receive(read3.data(), read3.size());
    board.receive(read3.data(), read3.size());
    EXPECT_EQ(5u, board.pending());
    board.receive(read3.data(), read3.size());
    EXPECT_EQ(5u, board.pending());
}

TEST_F(BoardTest, HighAddressNeedsNoMemoryAndUnwrittenBytesReadAsZero)
{
    const uint8_t data[4] = {1, 2, 3, 4};
    sdram.write(0x7FFFF000, data, sizeof data);
    uint8_t back[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    sdram.read(0x7FFFEFFE, back, sizeof back);
    EXPECT_EQ(bytes({0, 0, 1, 2, 3, 4, 0, 0}), std::vector<uint8_t>(back, back + 8));
}

TEST_F(BoardTest, AnswerHoldsTheMemoryAsItWasWhenAsked)
{
    // write "ab" at 0, ask for 2 bytes at 0, overwrite them with "xy" before
    // the host has taken the answer: the answer is still "ab"
    std::vector<uint8_t> stream = bytes({0x03, 0, 0, 0, 0, 0x01, 0x01, 0x00, 'a', 'b',
                                         0x03, 0, 0, 0, 0, 0x02, 0x01, 0x00,
                                         0x03, 0, 0, 0, 0, 0x01, 0x01, 0x00, 'x', 'y',
                                         0x03, 0, 0, 0, 0, 0x02, 0x01, 0x00});
    board.receive(stream.data(), stream.size());
    EXPECT_EQ(bytes({'a', 'b', 'x', 'y'}), takeAll(board));
}

TEST_F(BoardTest, FlipInvertsOneAnswerByteCountedAcrossAnswers)
{
    // the 3rd answer byte in all: the 1st of the second answer; injected
    // (stale) bytes don't count, and it is flipped also when taken one by one
    std::vector<uint8_t> stale(5, 0xEE);
    board.inject(stale.data(), stale.size());
    board.setFlip(2);
    std::vector<uint8_t> commands = bytes({0x02, 0x01, 0x00, 0x02, 0x01, 0x00});
    board.receive(commands.data(), commands.size());
    std::vector<uint8_t> got;
    uint8_t b;
    while (board.take(&b, 1) == 1)
        got.push_back(b);
    EXPECT_EQ(bytes({0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0xFF, 0}), got);
}

TEST_F(BoardTest, AddressRegisterWrapsAtTheTopOfTheAddressSpace)
{
    // set address FFFFFFFE, write 4 bytes: two at the top, two from address 0
    board.receive(bytes({0x03, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x03, 0x00, 0x11, 0x22, 0x33, 0x44}).data(), 12);
    EXPECT_EQ(2u, board.address());
    uint8_t low[2] = {};
    sdram.read(0, low, 2);
    EXPECT_EQ(bytes({0x33, 0x44}), std::vector<uint8_t>(low, low + 2));
    uint8_t beyond[2] = {0xAA, 0xAA};
    sdram.read(uint64_t(1) << 32, beyond, 2);
    EXPECT_EQ(bytes({0, 0}), std::vector<uint8_t>(beyond, beyond + 2)) << "a byte landed past 2^32";
    // reading the same 4 bytes back goes round the same way
    board.receive(bytes({0x03, 0xFE, 0xFF, 0xFF, 0xFF, 0x02, 0x03, 0x00}).data(), 8);
    EXPECT_EQ(bytes({0x11, 0x22, 0x33, 0x44}), takeAll(board));
    EXPECT_EQ(2u, board.address());
}
