// The packet layer shared by the MySQL engine and the gateway: length-coded
// values, packets with sequence numbers over a socket pair, payloads split
// at 16 MB, compressed packets, and the read time-out messages.

#include "base/Format.h"
#include "db/engines/MySqlPacket.h"
#include "io/NFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// Each value is written with PutLength and read back with Length: up to 250 the value is its own
// single byte, 251 up to 0xFFFF take 0xFC plus two little-endian bytes, up to 0xFFFFFF take 0xFD
// plus three, and larger values take 0xFE plus eight, as in 0x1000000 giving FE 00 00 00 01 00 00
// 00 00.
TEST(MySqlPacket, LengthCodedValuesRoundTrip) {
    const struct {
        uint64_t value;
        std::string bytes;
    } cases[] = {
        {0, std::string(1, '\0')},
        {250, "\xFA"},
        {251, std::string("\xFC\xFB\0", 3)},
        {0xFFFF, "\xFC\xFF\xFF"},
        {0x10000, std::string("\xFD\0\0\x01", 4)},
        {0x1000000, std::string("\xFE\0\0\0\x01\0\0\0\0", 9)},
    };
    for (const auto& c : cases) {
        NString out;
        mysql::PutLength(out, c.value);
        EXPECT_EQ(S(out), c.bytes) << c.value;
        mysql::PayloadReader in(out.View());
        EXPECT_EQ(in.Length(), c.value);
        // AtEnd shows that Length took exactly the bytes PutLength wrote, no more and no fewer.
        EXPECT_TRUE(in.Ok() && in.AtEnd());
    }
    NString row;
    mysql::PutString(row, "abc");
    mysql::PutNull(row);
    mysql::PutString(row, "");
    mysql::PayloadReader in(row.View());
    // Starting at true proves that String clears the flag for a real value rather than leaving it
    // alone.
    bool null = true;
    EXPECT_EQ(S(in.String(&null)), "abc");
    EXPECT_FALSE(null);
    // The PutNull marker reads back as a null string and sets the flag.
    in.String(&null);
    EXPECT_TRUE(null);
    EXPECT_EQ(S(in.String(&null)), "");
    EXPECT_FALSE(null);
    // Reading past the end is refused, not a crash.
    mysql::PayloadReader truncated(std::string_view("\xFE\x01\x02", 3));
    // 0xFE announces eight more bytes but only two follow, so the reader marks itself failed
    // instead of reading past the buffer.
    truncated.Length();
    EXPECT_FALSE(truncated.Ok());
    mysql::PayloadReader longString(std::string_view("\x05" "ab", 3));
    // The prefix announces five bytes while only "ab" is left, so String returns an empty view and
    // Ok turns false.
    EXPECT_EQ(S(longString.String()), "");
    EXPECT_FALSE(longString.Ok());
}

class ChannelPair : public ::testing::Test {
protected:
    void SetUp() override {
        // The listener's Port() gives the port the client dials below.
        listener = std::make_unique<NFile>(":0");
        ASSERT_TRUE(listener->Open(NFile::kOpenSocket, false));
        client = std::make_unique<NFile>(Format("127.0.0.1:%l", listener->Port()));
        ASSERT_TRUE(client->Open(NFile::kOpenSocket, false, 20000));
        // Accept runs only after the client's Open has returned, so the connection is already
        // waiting for it.
        server.reset(listener->Accept(true, 20000));
        ASSERT_TRUE(server);
        a.Attach(client.get());
        b.Attach(server.get());
    }
    std::unique_ptr<NFile> listener, client, server;
    MySqlChannel a, b;
};

TEST_F(ChannelPair, SequenceNumbersFollowTheConversation) {
    a.ResetSequence();
    // After ResetSequence the first packet goes out as sequence 0, and the reader adopts that
    // number.
    ASSERT_TRUE(a.Write("\x03select 1"));
    NString payload;
    ASSERT_EQ(b.Read(payload, 20000, 20000), MySqlChannel::kRead);
    EXPECT_EQ(S(payload), "\x03select 1");
    EXPECT_EQ(b.Sequence(), 0);
    ASSERT_TRUE(b.Write("one", false) && b.Write("two"));
    ASSERT_EQ(a.Read(payload, 20000, 20000), MySqlChannel::kRead);
    // The reply continues the count, so "one" arrives as 1 and "two" as 2.
    EXPECT_EQ(a.Sequence(), 1);
    ASSERT_EQ(a.Read(payload, 20000, 20000), MySqlChannel::kRead);
    EXPECT_EQ(S(payload), "two");
    EXPECT_EQ(a.Sequence(), 2);
}

TEST_F(ChannelPair, LongPayloadsAreSplitAndJoined) {
    // The writer runs beside the reader: 16 MB do not fit the socket buffers.
    const NString big(static_cast<int>(mysql::kMaxPacketPayload) + 10, 'x');
    bool written = false;
    std::thread writer([&] { written = a.Write(big.View()); });
    NString payload;
    EXPECT_EQ(b.Read(payload, 100000, 100000), MySqlChannel::kRead);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(payload.Length(), big.Length());
    // kMaxPacketPayload + 10 bytes go as one full packet numbered 0 and a 10-byte packet numbered
    // 1.
    EXPECT_EQ(b.Sequence(), 1); // two packets
    // A reader that accepts only 1 MB refuses it at the header.
    b.SetMaxPayload(1 << 20);
    NString header;
    // A bare header (three-byte length kMaxPacketPayload, sequence 0) with no payload: the length
    // alone is over the 1,048,576-byte limit, so the read fails without waiting for data.
    mysql::PutInt(header, mysql::kMaxPacketPayload, 3);
    header.Append('\0');
    ASSERT_EQ(client->Write(header.Text(), header.Length(), NFile::kWriteRaw), 4);
    EXPECT_EQ(b.Read(payload, 50000, 50000), MySqlChannel::kBad);
}

TEST_F(ChannelPair, CompressedPacketsBothWays) {
    a.SetCompressed(true);
    b.SetCompressed(true);
    const NString longText(300, 'z');
    ASSERT_TRUE(a.Write("short", false) && a.Write(longText.View()));
    NString payload;
    ASSERT_EQ(b.Read(payload, 20000, 20000), MySqlChannel::kRead);
    EXPECT_EQ(S(payload), "short");
    ASSERT_EQ(b.Read(payload, 20000, 20000), MySqlChannel::kRead);
    EXPECT_EQ(payload.Length(), 300);
    // A compressed frame whose inflated length is not the announced one.
    NString frame, deflated;
    // The inner data is a whole packet, a four-byte header announcing 5 bytes followed by "hello",
    // 9 bytes in all.
    ASSERT_TRUE(NString(std::string_view("\x05\0\0\0hello", 9)).Deflate(deflated));
    mysql::PutInt(frame, static_cast<uint64_t>(deflated.Length()), 3);
    frame.Append('\0');
    // The frame header is the deflated length, sequence 0, then an uncompressed length of 99 that
    // the 9 inflated bytes cannot match.
    mysql::PutInt(frame, 99, 3);
    frame.Append(deflated);
    ASSERT_EQ(client->Write(frame.Text(), frame.Length(), NFile::kWriteRaw), frame.Length());
    EXPECT_EQ(b.Read(payload, 20000, 20000), MySqlChannel::kBad);
    EXPECT_EQ(S(b.Error()), "MySql bad uncompressed data length");
}

TEST_F(ChannelPair, TimeOutsAndClosedPeersAreTold) {
    NString payload;
    // Nothing has been sent yet, so the time-out falls while the header is read and the message
    // reports 0 bytes.
    EXPECT_EQ(b.Read(payload, 2000, 2000), MySqlChannel::kTimeout);
    EXPECT_EQ(S(b.Error()), "MySql timeout reading header (read 0)");
    // The header announces a 9-byte payload but only "abc" follows, so the time-out falls inside
    // the payload after 3 bytes.
    ASSERT_EQ(client->Write("\x09\0\0\0abc", 7, NFile::kWriteRaw), 7);
    EXPECT_EQ(b.Read(payload, 2000, 2000), MySqlChannel::kTimeout);
    EXPECT_EQ(S(b.Error()), "MySql read timeout (read 3)");
    client->Close(false);
    // Once the peer has closed, the read reports kClosed rather than a time-out.
    EXPECT_EQ(b.Read(payload, 2000, 2000), MySqlChannel::kClosed);
}

} // namespace
