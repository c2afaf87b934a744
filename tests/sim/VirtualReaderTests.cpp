/*
 * Drives a simulated serial reader through the bytes it receives and the speed they come at, and
 * checks its answers, its request log and the card in its field. Ask frames a request under a new
 * sequence number, passes it to Receive and decodes what comes back; StatusOf reduces that answer
 * to one byte, so that a test can be written as a list of requests and results. The reader keeps
 * its speed, the card it detected, the authentication and the log from one request to the next, so
 * the order of requests within a test matters. Tests on split or broken input call Receive
 * themselves.
 */
#include "VirtualReader.h"

#include "Frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace ruzor::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One decoded frame without its start, check and end bytes. The defaulted comparison lets a test
// compare a whole answer at once.
struct Reply
{
    std::uint8_t Sequence = 0;
    std::uint8_t Command = 0;
    Bytes Payload;
    bool operator==(const Reply &) const = default;
};

Bytes Frame(std::uint8_t sequence, std::uint8_t command, const Bytes &payload)
{
    FrameBuffer frame {};
    const auto length = BuildFrame(sequence, command, payload, frame);
    // The buffer has a fixed size, so only the part BuildFrame filled is returned. value() throws
    // when there is no length, which fails the test instead of sending a wrong frame.
    return {frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length.value())};
}

// The good frames in a byte stream, decoded.
std::vector<Reply> Decode(const Bytes &bytes)
{
    std::vector<Reply> replies;
    TFrameReceiver receiver;
    for (std::uint8_t byte : bytes) {
        // Feed tells when a byte has completed a frame. Bytes that never complete one leave no
        // reply, so noise and silence both decode to an empty list.
        if (!receiver.Feed(byte))
            continue;
        const auto content = receiver.Content();
        EXPECT_TRUE(receiver.CheckIsGood());
        EXPECT_GE(content.size(), FrameOverhead);
        // The content is sequence, command, payload and two check bytes: an identify answer with
        // 40 payload bytes has 44.
        replies.push_back({content[0], content[1], {content.begin() + 2, content.end() - 2}});
    }
    return replies;
}

// Returned in the same byte as the status codes and the 0 for data, so it must differ from all the
// codes the tests expect.
constexpr std::uint8_t NoAnswer = 0xFF;
// The key that opens the sectors of a newly made classic card in these tests.
const std::array<std::uint8_t, 6> TransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// GoogleTest builds a new fixture for each test, so each begins with a new reader, an empty log
// and sequence number 0.
class VirtualReaderTest : public testing::Test
{
protected:
    // Sends one request; its one answer, or nothing when the reader stays silent.
    std::optional<Reply> Ask(std::uint8_t command, const Bytes &payload = {},
                             std::uint32_t speed = 115200)
    {
        // Raised before sending, so after Ask returns the member still holds the number of that
        // request, which a test can compare with the answer. It wraps from 255 to 0.
        ++Sequence;
        const auto replies = Decode(Reader.Receive(Frame(Sequence, command, payload), speed));
        if (replies.empty())
            return std::nullopt;
        // An answer must carry the number of its request; more than one answer to a request is a
        // failure too.
        EXPECT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].Sequence, Sequence);
        return replies[0];
    }

    // The status code of the answer, 0 for an answer with data, NoAnswer for silence.
    std::uint8_t StatusOf(std::uint8_t command, const Bytes &payload = {},
                          std::uint32_t speed = 115200)
    {
        const auto reply = Ask(command, payload, speed);
        if (!reply)
            return NoAnswer;
        // Only a status frame with exactly one payload byte counts as a status. Anything else has
        // to repeat the command asked, or a failure is recorded although 0 is still returned.
        if (reply->Command == StatusCommand && reply->Payload.size() == 1)
            return reply->Payload[0];
        EXPECT_EQ(reply->Command, command);
        return 0;
    }

    static Bytes Authentication(std::uint8_t mode, std::uint8_t block,
                                std::array<std::uint8_t, 6> keyOrSlots)
    {
        // Mode, block and six bytes make a payload of eight.
        Bytes payload(2 + keyOrSlots.size());
        payload[0] = mode;
        payload[1] = block;
        std::copy(keyOrSlots.begin(), keyOrSlots.end(), payload.begin() + 2);
        return payload;
    }

    TVirtualReader Reader;
    std::uint8_t Sequence = 0;
};

TEST_F(VirtualReaderTest, IdentifyAnswer)
{
    // The ID has to be set before asking, since it is looked for at offsets 32 to 35 of the
    // answer.
    Reader.SetReaderId({0x01, 0x02, 0x03, 0x04});
    const auto reply = Ask(rqIdentify);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->Command, rqIdentify);
    // Asserted before the ranges below are taken, as they reach up to offset 36.
    ASSERT_EQ(reply->Payload.size(), 40u);
    EXPECT_EQ(Bytes(reply->Payload.begin() + 21, reply->Payload.begin() + 24),
              Bytes({0x1C, 0x03, 0x00}));
    EXPECT_EQ(Bytes(reply->Payload.begin() + 32, reply->Payload.begin() + 36),
              Bytes({0x01, 0x02, 0x03, 0x04}));
}

TEST_F(VirtualReaderTest, AnswersOnlyAtItsSpeedsUntilSwitchedTo115200)
{
    // Starting at 9600 alone makes 115200 silent at first, so the later answer there can only come
    // from the switch.
    Reader.SetAnswerSpeeds({9600});
    EXPECT_EQ(StatusOf(rqIdentify, {}, 115200), NoAnswer);
    EXPECT_EQ(StatusOf(rqIdentify, {}, 57600), NoAnswer);
    EXPECT_EQ(StatusOf(rqIdentify, {}, 9600), 0);
    EXPECT_EQ(StatusOf(rqSetSpeed, {0x02, 0x06}, 9600), stBadRequest);
    // The success is still answered to a request sent at 9600; from the next request on that speed
    // is silent.
    EXPECT_EQ(StatusOf(rqSetSpeed, {0x02, 0x07}, 9600), stSuccess);
    EXPECT_EQ(StatusOf(rqIdentify, {}, 9600), NoAnswer);
    EXPECT_EQ(StatusOf(rqIdentify, {}, 115200), 0);
    // Only good requests at a speed it answers at count as received.
    EXPECT_EQ(Reader.Requests().size(), 4u);
}

TEST_F(VirtualReaderTest, IgnoresBrokenFramesAndTakesSplitInput)
{
    Bytes broken = Frame(7, rqIdentify, {});
    // The byte before the end byte belongs to the check, so one flipped bit makes the check fail
    // while the frame keeps its form.
    broken[broken.size() - 2] ^= 0x01;
    EXPECT_TRUE(Reader.Receive(broken, 115200).empty());
    // One byte between start and end is too few for a sequence, a command and a check.
    const Bytes tooShort = {FrameStart, 0x07, FrameEnd};
    EXPECT_TRUE(Reader.Receive(tooShort, 115200).empty());
    EXPECT_TRUE(Reader.Requests().empty());

    // Garbage, a frame cut short by a new start byte, then a good frame fed byte by byte.
    Bytes stream = {0x12, 0x34, FrameStart, 0x08, 0x00};
    const Bytes good = Frame(8, rqIdentify, {});
    stream.insert(stream.end(), good.begin(), good.end());
    Bytes answer;
    // Both the abandoned frame and the good one begin with sequence 8, but only the good one is
    // complete, so there must be one answer. The reader has to begin again at the second start
    // byte and keep its place between calls.
    for (std::uint8_t byte : stream) {
        const auto part = Reader.Receive(std::span(&byte, 1), 115200);
        answer.insert(answer.end(), part.begin(), part.end());
    }
    const auto replies = Decode(answer);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Sequence, 8);
    EXPECT_EQ(replies[0].Payload.size(), 40u);

    // Two requests in one write get two answers, in order.
    Bytes two = Frame(9, rqHalt, {});
    const Bytes second = Frame(10, rqIdentify, {});
    two.insert(two.end(), second.begin(), second.end());
    const auto both = Decode(Reader.Receive(two, 115200));
    ASSERT_EQ(both.size(), 2u);
    // Halt succeeds even with no card in the field.
    EXPECT_EQ(both[0], (Reply {9, StatusCommand, {stSuccess}}));
    EXPECT_EQ(both[1].Sequence, 10);
}

TEST_F(VirtualReaderTest, DetectAnswersAtqaSakAndUid)
{
    EXPECT_EQ(StatusOf(rqDetect, {0x00}), stNoCard);
    struct Row
    {
        std::unique_ptr<TSimCard> Card;
        Bytes Answer;
    };
    // A plain array, because a Row holds a unique_ptr and cannot be copied out of an initializer
    // list into a vector. Each answer is two ATQA bytes, the SAK and the UID; the top two bits of
    // the first byte give the UID size: 04 for 4 bytes, 42 or 44 for 7, 84 for 10.
    Row rows[] = {
            {MakeClassic1K({1, 2, 3, 4}), {0x04, 0x00, 0x08, 1, 2, 3, 4}},
            {MakeClassic4K({1, 2, 3, 4, 5, 6, 7}), {0x42, 0x00, 0x18, 1, 2, 3, 4, 5, 6, 7}},
            {MakePlusSl0({1, 2, 3, 4, 5, 6, 7}), {0x42, 0x00, 0x20, 1, 2, 3, 4, 5, 6, 7}},
            {MakeClassic1K({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
             {0x84, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
            {MakeOtherCard({1, 2, 3, 4, 5, 6, 7}), {0x44, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (Row &row : rows) {
        // The name is read before the card is moved into the reader, which leaves row.Card null.
        SCOPED_TRACE(row.Card->KindName());
        Reader.LayCard(std::move(row.Card));
        const auto reply = Ask(rqDetect, {0x00});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->Command, rqDetect);
        EXPECT_EQ(reply->Payload, row.Answer);
    }
}

// A session with a classic card, one request a row: what the reader answers.
TEST_F(VirtualReaderTest, ClassicCardSession)
{
    auto card = MakeClassic1K({1, 2, 3, 4});
    // Set before the card is handed over, since LayCard takes the ownership.
    card->SetBlock(4, {0x44});
    Reader.LayCard(std::move(card));
    const std::array<std::uint8_t, 6> wrongKey = {1, 2, 3, 4, 5, 6};
    struct Row
    {
        const char *What;
        std::uint8_t Command;
        Bytes Payload;
        std::uint8_t Status;
    };
    // Rows build on each other. A refused read or key halts the card, and a halted card answers a
    // read with stCardSilent but an authentication with stAuthenticationRefused, so "select again"
    // has to come before the next step that should succeed. Key 2, 4 opens sector 1, blocks 4 to
    // 7, which is why block 8 is refused. The rows after "halt" get stBadRequest and not
    // stCardSilent: a malformed request is refused whatever the state of the card.
    const Row rows[] = {
            {"detect", rqDetect, {0x00}, 0},
            {"read without authentication", rqReadBlock, {4}, stNotAuthenticated},
            {"refusal halted the card", rqReadBlock, {4}, stCardSilent},
            {"select again", rqSelectAgain, {}, stSuccess},
            {"wrong key", rqAuthenticate, Authentication(2, 4, wrongKey), stAuthenticationRefused},
            {"halted after the wrong key", rqReadBlock, {4}, stCardSilent},
            {"halted, so the right key is not heard", rqAuthenticate,
             Authentication(2, 4, TransportKey), stAuthenticationRefused},
            {"select again", rqSelectAgain, {}, stSuccess},
            {"right key", rqAuthenticate, Authentication(2, 4, TransportKey), stSuccess},
            {"read", rqReadBlock, {4}, 0},
            {"write",
             rqWriteBlock,
             {5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
             stSuccess},
            {"read outside the sector", rqReadBlock, {8}, stNotAuthenticated},
            {"select again", rqSelectAgain, {}, stSuccess},
            {"key B is readable in the transport configuration", rqAuthenticate,
             Authentication(3, 0, TransportKey), stSuccess},
            {"so key B opens nothing", rqReadBlock, {1}, stDeniedByAccessBits},
            {"select again", rqSelectAgain, {}, stSuccess},
            {"key A of sector 0", rqAuthenticate, Authentication(2, 0, TransportKey), stSuccess},
            {"block 0 is read-only", rqWriteBlock, Bytes(17, 0), stDeniedByAccessBits},
            {"no RATS on a classic card", rqCardExchange, {0x01, 0xE0, 0x70}, stCardSilent},
            {"halt", rqHalt, {}, stSuccess},
            {"halted", rqAuthenticate, Authentication(2, 4, TransportKey), stAuthenticationRefused},
            {"unknown command", 0x77, {}, stBadRequest},
            {"read with a wrong payload", rqReadBlock, {4, 0}, stBadRequest},
            {"write with a short payload", rqWriteBlock, {4, 0}, stBadRequest},
            {"unknown authentication mode", rqAuthenticate, Authentication(4, 4, TransportKey),
             stBadRequest},
            {"card exchange without its mark", rqCardExchange, {0x00, 0xE0}, stBadRequest},
    };
    for (const Row &row : rows)
        EXPECT_EQ(StatusOf(row.Command, row.Payload), row.Status) << row.What;
    // Refused and malformed requests are logged as well, as long as their frame was good.
    EXPECT_EQ(Reader.Requests().size(), std::size(rows));
    // The card now belongs to the reader, so it is reached through the field. Block 5 must hold
    // the 16 bytes that followed the block number in the write row.
    auto *classic = dynamic_cast<TSimClassicCard *>(Reader.CardInField());
    EXPECT_EQ(classic->Block(5),
              (CardBlock {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST_F(VirtualReaderTest, SelectAgainFindsOnlyTheCardDetected)
{
    Reader.LayCard(MakeClassic1K({1, 2, 3, 4}));
    EXPECT_EQ(StatusOf(rqSelectAgain), stNoCard); // nothing detected yet
    ASSERT_EQ(StatusOf(rqDetect, {0x00}), 0);
    EXPECT_EQ(StatusOf(rqSelectAgain), stSuccess);
    Reader.LayCard(MakeClassic1K({5, 6, 7, 8}));
    // The failed attempts do not make the reader forget the card it detected, as the success
    // further down shows.
    EXPECT_EQ(StatusOf(rqSelectAgain), stNoCard);
    Reader.TakeCard();
    EXPECT_EQ(StatusOf(rqSelectAgain), stNoCard);
    EXPECT_EQ(StatusOf(rqReadBlock, {4}), stNoCard);
    // A new card object with the UID detected before is found again, so it is the UID that the
    // reader remembers.
    Reader.LayCard(MakeClassic1K({1, 2, 3, 4}));
    EXPECT_EQ(StatusOf(rqSelectAgain), stSuccess);

    // A reader that selects whatever card it finds takes the card laid in its place.
    Reader.SelectAgainAnyCard(true);
    Reader.LayCard(MakeClassic1K({5, 6, 7, 8}));
    EXPECT_EQ(StatusOf(rqSelectAgain), stSuccess);
    // Even then an empty field gives stNoCard.
    Reader.TakeCard();
    EXPECT_EQ(StatusOf(rqSelectAgain), stNoCard);
}

TEST_F(VirtualReaderTest, KeyMemoryAnswersTheSlotThatWorked)
{
    auto card = MakeClassic1K({1, 2, 3, 4});
    // Block 7 is the trailer of sector 1: key A, access bytes, key B. With 7F 07 88 key B cannot
    // be read back and so serves as a key, unlike in the transport configuration, where it is
    // readable and opens nothing.
    card->SetBlock(7,
                   {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x7F, 0x07, 0x88, 0x00, 0xB0, 0xB1, 0xB2,
                    0xB3, 0xB4, 0xB5});
    Reader.LayCard(std::move(card));
    Reader.PreloadKey(3, TransportKey);
    Reader.PreloadKey(9, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5});
    Reader.PreloadKey(20, {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5});
    ASSERT_EQ(StatusOf(rqDetect, {0x00}), 0);
    // Slots 3 and 9 as key A: 3 is refused, the reader selects again and 9 works.
    const auto reply = Ask(rqAuthenticate, {0, 4, 0x08, 0x02, 0x00, 0x00, 0, 0});
    ASSERT_TRUE(reply);
    // The payload names the slot that opened the block, so the caller learns which of the keys
    // offered was right.
    EXPECT_EQ(*reply, (Reply {Sequence, rqAuthenticate, {9}}));
    EXPECT_EQ(StatusOf(rqReadBlock, {4}), 0);
    // Slot 20 (byte 4, bit 4) as key B.
    const auto keyB = Ask(rqAuthenticate, {1, 4, 0x00, 0x00, 0x10, 0x00, 0, 0});
    ASSERT_TRUE(keyB);
    EXPECT_EQ(keyB->Payload, Bytes {20});
    // Only the refused slot, and a slot that holds no key.
    EXPECT_EQ(StatusOf(rqAuthenticate, {0, 4, 0x08, 0, 0, 0, 0, 0}), stAuthenticationRefused);
    // The refusal halted the card, and a halted card refuses too. Without this the next check
    // would pass without testing slot 31, which is 0x80 in byte 5.
    ASSERT_EQ(StatusOf(rqSelectAgain), stSuccess);
    EXPECT_EQ(StatusOf(rqAuthenticate, {0, 4, 0x00, 0x00, 0x00, 0x80, 0, 0}),
              stAuthenticationRefused);
}

TEST_F(VirtualReaderTest, CardExchangeCarriesTheCardsAnswer)
{
    Reader.LayCard(MakePlusSl0({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(StatusOf(rqCardExchange, {0x01, 0xE0, 0x70}), stCardSilent); // not selected
    ASSERT_EQ(StatusOf(rqDetect, {0x00}), 0);
    // The leading 0x01 is the mark of the exchange and the rest goes to the card. RATS has to be
    // answered before the card takes the block sent below.
    const auto ats = Ask(rqCardExchange, {0x01, 0xE0, 0x70});
    ASSERT_TRUE(ats);
    EXPECT_EQ(ats->Command, rqCardExchange);
    // The first byte of an ATS is its length, itself included.
    EXPECT_EQ(ats->Payload.at(0), ats->Payload.size());
    // After the mark, 0x02 starts a block with block number 0, which the answer repeats before its
    // 0x90. The 16 bytes of data bring the request to 21.
    Bytes writePerso = {0x01, 0x02, 0xA8, 0x00, 0x40};
    writePerso.resize(writePerso.size() + 16, 0xFF);
    const auto written = Ask(rqCardExchange, writePerso);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->Payload, (Bytes {0x02, 0x90}));
    // The same block number again is refused without an answer from the card.
    EXPECT_EQ(StatusOf(rqCardExchange, writePerso), stCardSilent);
}

TEST_F(VirtualReaderTest, UnpluggedReaderAnswersNothingAndComesBackAfresh)
{
    Reader.SetAnswerSpeeds({9600});
    ASSERT_EQ(StatusOf(rqSetSpeed, {0x02, 0x07}, 9600), stSuccess);
    Reader.LayCard(MakeClassic1K({1, 2, 3, 4}));
    ASSERT_EQ(StatusOf(rqDetect, {0x00}, 115200), 0);
    // Emptied here so that the check below sees only requests sent while the reader was unplugged.
    Reader.ClearRequests();

    Reader.Unplug();
    EXPECT_EQ(StatusOf(rqIdentify, {}, 115200), NoAnswer);
    EXPECT_EQ(StatusOf(rqIdentify, {}, 9600), NoAnswer);
    EXPECT_TRUE(Reader.Requests().empty());

    Reader.Plug();
    // The switch to 115200 is lost with the power, and the reader is back at the speed it was
    // given.
    EXPECT_EQ(StatusOf(rqIdentify, {}, 115200), NoAnswer);
    EXPECT_EQ(StatusOf(rqIdentify, {}, 9600), 0);
    EXPECT_EQ(StatusOf(rqSelectAgain, {}, 9600), stNoCard); // powered on: nothing detected
}

TEST_F(VirtualReaderTest, NoisyReaderAnswersNothingElse)
{
    Reader.SetNoise(true);
    // NoAnswer here means that no frame could be decoded, not that no bytes came.
    EXPECT_EQ(StatusOf(rqIdentify), NoAnswer);
    EXPECT_TRUE(Reader.Requests().empty());
    Reader.SetNoise(false);
    // The request sent into the noise leaves nothing behind that would spoil this one.
    EXPECT_EQ(StatusOf(rqIdentify), 0);
}

} // namespace
} // namespace ruzor::sim
