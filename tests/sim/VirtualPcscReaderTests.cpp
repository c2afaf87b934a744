/*
 * Feeds a simulated PC/SC reader the byte stream that vpcd would send and compares the bytes it
 * gives back, then checks how an ATR is made from a card's ATS. Framed puts the length before a
 * message, ReaderWithCard sets up a fresh reader with its card, and Send frames one APDU and
 * strips the length from the answer. The two stream tests call Receive directly, because they
 * check how messages are cut out of the stream; the malformed commands go through Send, each on
 * its own reader.
 */
#include "SimCards.h"
#include "VirtualPcscReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ruzor::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The expected answers below repeat these four bytes as literals, and the answer 6C 04 to a short
// Le holds their count, so a change here must be made there too.
const Bytes Uid = {0x0A, 0x1B, 0x2C, 0x3D};
// The last byte is the XOR of all bytes between it and the first: 8F, 80, 01 and the 15 historical
// bytes give 6A.
const Bytes Classic1KAtr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                            0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};

// A message as vpcd sends it: the length, high byte first, then the bytes.
Bytes Framed(const Bytes &message)
{
    // A message of 519 bytes, 0x0207, gets the prefix 02 07; an empty one is sent as 00 00. Two
    // bytes hold lengths up to 65535.
    Bytes framed = {static_cast<std::uint8_t>(message.size() >> 8),
                    static_cast<std::uint8_t>(message.size() & 0xFF)};
    framed.insert(framed.end(), message.begin(), message.end());
    return framed;
}

// A reader with a MIFARE Classic 1K card in its field and the factory key in slot 0.
struct ReaderWithCard
{
    ReaderWithCard()
    {
        Reader.Insert(*Card);
        // Loading the key does not authenticate: a read sent right after this is still refused
        // with 69 82.
        Reader.LoadKey(0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    }

    // One APDU; the body of the one answer message, or a failure when there is not exactly one.
    Bytes Send(const Bytes &apdu)
    {
        const Bytes out = Reader.Receive(Framed(apdu));
        // The prefix must account for the whole output: 00 02 67 00 passes, as 4 is 2 + 2, while
        // two answers in a row or a cut one fail. The size is tested first, so that out[0] and
        // out[1] are read only when they exist.
        if (out.size() < 2 || out.size() != 2 + static_cast<std::size_t>(out[0] << 8 | out[1])) {
            ADD_FAILURE() << "not one answer message";
            return {};
        }
        return {out.begin() + 2, out.end()};
    }

    // Declared before Reader, so it is destroyed after the reader it was inserted into.
    std::unique_ptr<TSimClassicCard> Card = MakeClassic1K(Uid);
    TVirtualPcscReader Reader;
};

TEST(VirtualPcscReader, AnswersASplitFeedAsOneShot)
{
    // Five messages go in and three answers come out: 0x04 asks for the ATR, the two APDUs get the
    // UID and a bare 90 00, and the one-byte messages 0x01 and 0x00 get no answer.
    Bytes stream;
    for (const Bytes &message :
         {Bytes {0x01}, Bytes {0x04}, Bytes {0xFF, 0xCA, 0x00, 0x00, 0x00},
          Bytes {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x00}, Bytes {0x00}}) {
        const Bytes framed = Framed(message);
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    ReaderWithCard oneShot;
    const Bytes whole = oneShot.Reader.Receive(stream);
    Bytes expected = Framed(Classic1KAtr);
    for (const Bytes &answer : {Bytes {0x0A, 0x1B, 0x2C, 0x3D, 0x90, 0x00}, Bytes {0x90, 0x00}}) {
        const Bytes framed = Framed(answer);
        expected.insert(expected.end(), framed.begin(), framed.end());
    }
    EXPECT_EQ(whole, expected);

    ReaderWithCard split;
    Bytes pieces;
    // With one byte a call even the two length bytes arrive apart, so the reader has to keep an
    // unfinished message between calls and answer on its last byte.
    for (std::uint8_t byte : stream) {
        const Bytes out = split.Reader.Receive(Bytes {byte});
        pieces.insert(pieces.end(), out.begin(), out.end());
    }
    EXPECT_EQ(pieces, whole);
}

TEST(VirtualPcscReader, RefusesMessagesItCannotTakeAndStaysInStep)
{
    ReaderWithCard reader;
    // An extended APDU, longer than the reader takes, then an empty message.
    Bytes tooLong = {0xFF, 0xD6, 0x00, 0x04, 0x00, 0x02, 0x00};
    // Seven header bytes and 0x200 of data make 519 bytes. The reader has to skip them all: if it
    // stopped early, the next two bytes, EE EE, would be taken for a length and the later messages
    // would be lost.
    tooLong.resize(tooLong.size() + 0x200, 0xEE);
    Bytes stream = Framed(tooLong);
    for (const Bytes &message : {Bytes {}, Bytes {0xFF, 0xCA, 0x00, 0x00, 0x00}}) {
        const Bytes framed = Framed(message);
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    // The message that is too long and the empty one each get 67 00; the UID that follows shows
    // that the reader found the start of the third message.
    const Bytes expected = {0x00, 0x02, 0x67, 0x00, 0x00, 0x02, 0x67, 0x00,
                            0x00, 0x06, 0x0A, 0x1B, 0x2C, 0x3D, 0x90, 0x00};
    EXPECT_EQ(reader.Reader.Receive(stream), expected);
    // The refused write carried 0xEE bytes; a block still all zero shows that none of them reached
    // the card.
    EXPECT_EQ(reader.Card->Block(4), CardBlock {});
}

TEST(VirtualPcscReader, AnswersMalformedCommandsWithTheirStatus)
{
    const Bytes key = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    struct Row
    {
        const char *What;
        Bytes Apdu;
        Bytes Status;
    };
    // Slots are named in hex, so slot 20 is the byte 0x20. Only slot 0 holds a key, which makes
    // slot 5 the empty one.
    const std::vector<Row> rows = {
            {"get data without Le", {0xFF, 0xCA, 0x00, 0x00}, {0x67, 0x00}},
            {"get data of an unknown kind", {0xFF, 0xCA, 0x02, 0x00, 0x00}, {0x6A, 0x86}},
            {"UID with too short an Le", {0xFF, 0xCA, 0x00, 0x00, 0x02}, {0x6C, 0x04}},
            {"ATS of a card without one", {0xFF, 0xCA, 0x01, 0x00, 0x00}, {0x6A, 0x81}},
            {"key to slot 20", {0xFF, 0x82, 0x00, 0x20, 0x06, 1, 2, 3, 4, 5, 6}, {0x6A, 0x82}},
            {"key to non-volatile memory",
             {0xFF, 0x82, 0x20, 0x00, 0x06, 1, 2, 3, 4, 5, 6},
             {0x69, 0x86}},
            {"key of five bytes", {0xFF, 0x82, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5}, {0x67, 0x00}},
            {"key of six bytes saying five",
             {0xFF, 0x82, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5, 6},
             {0x67, 0x00}},
            {"authentication with an empty slot",
             {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x05},
             {0x69, 0x86}},
            {"authentication with key type 62",
             {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x62, 0x00},
             {0x6A, 0x80}},
            {"authentication of version 02",
             {0xFF, 0x86, 0x00, 0x00, 0x05, 0x02, 0x00, 0x04, 0x60, 0x00},
             {0x6A, 0x80}},
            {"authentication with slot 20",
             {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x04, 0x60, 0x20},
             {0x6A, 0x82}},
            {"authentication of block 256",
             {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x01, 0x00, 0x60, 0x00},
             {0x6A, 0x82}},
            {"authentication of block 64",
             {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, 0x40, 0x60, 0x00},
             {0x6A, 0x82}},
            {"read with Le 00", {0xFF, 0xB0, 0x00, 0x04, 0x00}, {0x67, 0x00}},
            {"read without authentication", {0xFF, 0xB0, 0x00, 0x04, 0x10}, {0x69, 0x82}},
            {"write of 15 bytes",
             {0xFF, 0xD6, 0x00, 0x04, 0x0F, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
             {0x67, 0x00}},
            {"unknown instruction", {0xFF, 0x00, 0x00, 0x00, 0x00}, {0x6D, 0x00}},
            {"three bytes", {0xFF, 0xCA, 0x00}, {0x67, 0x00}},
            {"an ISO 14443-4 command to a MIFARE Classic card",
             {0x00, 0xA4, 0x04, 0x00, 0x00},
             {0x64, 0x01}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.What);
        // A new reader and card for each row, so that no row depends on a key loaded or a state
        // left by the row before.
        ReaderWithCard reader;
        EXPECT_EQ(reader.Send(row.Apdu), row.Status);
        EXPECT_EQ(reader.Card->Block(4), CardBlock {});
    }
}

TEST(MakeAtr, TakesTheHistoricalBytesWithinTheAts)
{
    struct Row
    {
        const char *What;
        Bytes Ats;
        Bytes Atr;
    };
    // TL counts itself and T0, so 18 historical bytes give 20.
    Bytes longAts = {20, 0x00};
    for (std::uint8_t byte = 1; byte <= 18; ++byte)
        longAts.push_back(byte);
    // The low half of 8F is the number of historical bytes and can say 15 at most, so bytes 16 to
    // 18 are dropped. The check leaves out the leading 3B.
    Bytes capped = {0x3B, 0x8F, 0x80, 0x01};
    std::uint8_t check = 0x8F ^ 0x80 ^ 0x01;
    for (std::uint8_t byte = 1; byte <= 15; ++byte) {
        capped.push_back(byte);
        check ^= byte;
    }
    capped.push_back(check);
    // In the first row T0 is 75, whose bits 4 to 6 announce TA, TB and TC; these are skipped and
    // 80 is left, with the check 81 ^ 80 ^ 01 ^ 80 = 80. The ATS ends at TL or at the last byte
    // sent, whichever comes first: TL 9 with seven bytes still yields AA BB, and TL 3 leaves no
    // historical byte although AA follows.
    const std::vector<Row> rows = {
            {"TA, TB, TC and one byte",
             {0x06, 0x75, 0x77, 0x81, 0x00, 0x80},
             {0x3B, 0x81, 0x80, 0x01, 0x80, 0x80}},
            {"TL beyond the bytes sent",
             {0x09, 0x70, 0x01, 0x02, 0x03, 0xAA, 0xBB},
             {0x3B, 0x82, 0x80, 0x01, 0xAA, 0xBB, 0x12}},
            {"interface bytes beyond TL",
             {0x03, 0x70, 0x01, 0x02, 0x03, 0xAA},
             {0x3B, 0x80, 0x80, 0x01, 0x01}},
            {"no ATS", {}, {0x3B, 0x80, 0x80, 0x01, 0x01}},
            {"more than 15 historical bytes", longAts, capped},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.What);
        // The first argument is the same for all rows, so they differ only in the ATS.
        EXPECT_EQ(MakeAtr(0x20, row.Ats), row.Atr);
    }
}

} // namespace
} // namespace ruzor::sim
