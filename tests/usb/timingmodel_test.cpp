// The chip's timing model: first on its own, driven with made-up times so
// every figure can be checked to the nanosecond; then one whole run of
// qz4826s1 against the emulated chip running in real time.
#include "ftdiemulator.h"
#include "testfiles.h"
#include "timingmodel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using usbemu::Chip;
using usbemu::TimingModel;

namespace {

const int64_t ms = 1000000;

std::vector<uint8_t> pattern(size_t n, unsigned seed)
{
    std::string bytes = patternBytes(n, seed);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The data bytes of a bulk-in transfer, each packet's two status bytes dropped.
std::vector<uint8_t> dataOf(const std::vector<uint8_t> &raw, size_t length, size_t packetSize)
{
    std::vector<uint8_t> data;
    for (size_t at = 0; at < length; at += packetSize)
        data.insert(data.end(), raw.begin() + at + 2, raw.begin() + std::min(length, at + packetSize));
    return data;
}

class Timing : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sdram_.open("", error)) << error;
    }

    TimingModel &chip(Chip type, unsigned latencyMs)
    {
        model_ = std::make_unique<TimingModel>(usbemu::timingOf(type), board_, 0);
        model_->setLatency(0, latencyMs);
        return *model_;
    }

    // One completed transfer at time t, or a failure.
    TimingModel::Done doneAt(int64_t t)
    {
        EXPECT_TRUE(model_->takeDone().empty()) << "completed before " << t;
        model_->advance(t - 1);
        EXPECT_TRUE(model_->takeDone().empty()) << "completed before " << t;
        model_->advance(t);
        std::vector<TimingModel::Done> done = model_->takeDone();
        EXPECT_EQ(done.size(), 1u) << "at " << t;
        return done.empty() ? TimingModel::Done{} : done[0];
    }

    sim::Sdram sdram_;
    sim::Board board_{sdram_};
    std::unique_ptr<TimingModel> model_;
};

const uint8_t readBlockCommand[3] = {0x02, 0xFF, 0x7F};  // read data, 32768 bytes

TEST_F(Timing, ReadBlockComesAtTheBoardRateAndItsLastPartAfterTheLatency)
{
    std::vector<uint8_t> sdram = pattern(32768, 1);
    sdram_.write(0, sdram.data(), sdram.size());
    TimingModel &model = chip(Chip::FT232H, 2);
    int tag[4];
    model.submitOut(0, &tag[0], readBlockCommand, 3);
    EXPECT_EQ(model.takeDone().size(), 1u);  // three bytes fit in the chip at once

    // 125 ns a byte: the command is in the board at 375 ns; a transfer of
    // 16384 bytes holds 32 full packets of 510 data bytes
    std::vector<uint8_t> raw[3];
    for (std::vector<uint8_t> &r : raw)
        r.resize(16384);
    model.submitIn(0, &tag[1], raw[0].data(), 16384);
    TimingModel::Done first = doneAt(375 + 16320 * 125);
    EXPECT_EQ(first.tag, &tag[1]);
    EXPECT_EQ(first.length, 16384u);
    EXPECT_EQ(first.data, 16320u);
    model.submitIn(model.time(), &tag[2], raw[1].data(), 16384);
    EXPECT_EQ(doneAt(375 + 32640 * 125).data, 16320u);
    // the last 128 bytes are in the chip 16 us later, but wait for the
    // latency time after the last full packet
    int64_t lastFull = model.time();
    model.submitIn(model.time(), &tag[3], raw[2].data(), 16384);
    TimingModel::Done last = doneAt(lastFull + 2 * ms);
    EXPECT_EQ(last.length, 130u);
    EXPECT_EQ(last.data, 128u);

    std::vector<uint8_t> got = dataOf(raw[0], 16384, 512);
    for (size_t i = 1; i < 3; ++i) {
        std::vector<uint8_t> more = dataOf(raw[i], i == 1 ? 16384 : 130, 512);
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(got, sdram);
    EXPECT_EQ(raw[2][0], 0x31);  // status bytes in front of the short packet too
    EXPECT_EQ(raw[2][1], 0x60);
}

TEST_F(Timing, WriteCompletesWhenItsLastBytesAreInTheChip)
{
    std::vector<uint8_t> data = pattern(32768, 2);
    std::vector<uint8_t> command = {0x01, 0xFF, 0x7F};  // write data, 32768 bytes
    command.insert(command.end(), data.begin(), data.end());
    TimingModel &model = chip(Chip::FT2232H, 2);
    int tag;
    model.submitOut(0, &tag, command.data(), command.size());
    // the 4 KiB buffer holds the last bytes; the rest must have gone into
    // the board at 125 ns a byte
    TimingModel::Done done = doneAt(int64_t(command.size() - 4096) * 125);
    EXPECT_EQ(done.tag, &tag);
    EXPECT_EQ(done.length, command.size());
    EXPECT_FALSE(done.in);
    std::vector<uint8_t> sdram(32768);
    sdram_.read(0, sdram.data(), sdram.size());
    EXPECT_NE(sdram, data);
    model.advance(int64_t(command.size()) * 125);
    sdram_.read(0, sdram.data(), sdram.size());
    EXPECT_EQ(sdram, data);
}

TEST_F(Timing, IdleChipSendsStatusOnlyOnceTheLatencyHasPassed)
{
    TimingModel &model = chip(Chip::FT232R, 2);
    std::vector<uint8_t> raw(4096);
    int tag;
    // long after its last packet, the chip answers at once
    model.submitIn(10 * ms, &tag, raw.data(), raw.size());
    std::vector<TimingModel::Done> done = model.takeDone();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].length, 2u);
    EXPECT_EQ(done[0].data, 0u);
    EXPECT_EQ(raw[0], 0x31);
    EXPECT_EQ(raw[1], 0x60);
    // the next request waits for the latency time
    model.submitIn(10 * ms, &tag, raw.data(), raw.size());
    EXPECT_EQ(doneAt(12 * ms).length, 2u);
}

TEST_F(Timing, BoardStopsWhenTheChipsBufferIsFull)
{
    TimingModel &model = chip(Chip::FT232R, 2);
    const uint8_t read1000[3] = {0x02, 0xE7, 0x03};  // read data, 1000 bytes
    int tag;
    model.submitOut(0, &tag, read1000, 3);
    model.advance(10 * ms);  // no bulk-in request: the 256-byte buffer fills
    EXPECT_EQ(board_.pending(), 1000u - 256u);

    // a request takes four full packets of 62 at once; the board goes on at
    // 1 us a byte, so the last of its 1000 bytes is in the chip 744 us later
    std::vector<uint8_t> raw(4096);
    model.takeDone();
    model.submitIn(10 * ms, &tag, raw.data(), raw.size());
    model.advance(10 * ms + 744 * 1000);
    EXPECT_EQ(board_.pending(), 0u);
    // 1000 = 16 * 62 + 8: the last 8 bytes wait for the latency time after
    // the 16th packet, which left when its 62nd byte came: 10 ms + 736 us
    TimingModel::Done done = doneAt(10 * ms + 736 * 1000 + 2 * ms);
    EXPECT_EQ(done.data, 1000u);
    EXPECT_EQ(done.length, 1000u + 17 * 2);
}

TEST_F(Timing, CancelledTransferKeepsWhatItMoved)
{
    TimingModel &model = chip(Chip::FT232H, 16);
    sdram_.write(0, pattern(1020, 3).data(), 1020);
    const uint8_t read1020[3] = {0x02, 0xFB, 0x03};  // read data, 1020 bytes: two full packets
    int out, in;
    model.submitOut(0, &out, read1020, 3);
    model.takeDone();
    std::vector<uint8_t> raw(16384);
    model.submitIn(0, &in, raw.data(), raw.size());
    EXPECT_TRUE(model.cancel(1 * ms, &in));
    EXPECT_FALSE(model.cancel(1 * ms, &in));
    std::vector<TimingModel::Done> done = model.takeDone();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].cancelled);
    EXPECT_EQ(done[0].length, 1024u);
    EXPECT_EQ(dataOf(raw, 1024, 512), pattern(1020, 3));
}

// The whole tool against the chip in real time: at 1 MB/s (FT232R) each run
// takes at least its bytes' time on the board side, and the data is exact.
TEST(TimedRun, RoundTripIsExactAndTakesTheModeledTime)
{
    TempDir dir;
    const size_t size = 100000;  // hexadecimal 186A0
    std::string data = patternBytes(size, 4);
    writeFile(dir.path("in.bin"), data);

    usbemu::Options options;
    options.chip = Chip::FT232R;
    options.timingModel = true;
    usbemu::FtdiEmulator emulator(options);
    ChildResult w = emulator.run(QZ_TOOL_PATH, {"-w", dir.path("in.bin"), "100"}, ChildOptions());
    EXPECT_EQ(w.status, 0) << w.out;
    EXPECT_GE(w.seconds, 0.1);
    EXPECT_TRUE(emulator.readSdram(0x100, size) == data);
    ChildResult r = emulator.run(QZ_TOOL_PATH, {"-r", dir.path("out.bin"), "186A0", "100"}, ChildOptions());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_GE(r.seconds, 0.1);
    EXPECT_TRUE(readFile(dir.path("out.bin")) == data);
}

}  // namespace
