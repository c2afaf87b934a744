#include "CardAccess.h"
#include "KestLib.h"
#include "ScriptedPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace ruzor {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t StatusSuccess = 0x55;

// How the scripted reader answers one command: with a payload, or with a status code.
struct ScriptedAnswer
{
    bool StatusOnly = false;
    std::uint8_t Status = 0;
    Bytes Payload;
};

ScriptedAnswer WithPayload(Bytes payload)
{
    return {false, 0, std::move(payload)};
}

ScriptedAnswer WithStatus(std::uint8_t status)
{
    return {true, status, {}};
}

struct SentRequest
{
    std::uint8_t Sequence;
    std::uint8_t Command;
    Bytes Payload;
};

// A reader on COM1 that answers the card commands as the test says, including answers a real
// reader would never give. Commands without a scripted answer get status "success".
class OddAnswers : public testing::Test
{
protected:
    OddAnswers()
    {
        auto port = std::make_unique<test::TScriptedPort>(
                Clock, std::set<std::uint32_t> {1},
                [this](const test::TScriptedPort::WrittenFrame &frame, test::TScriptedPort &line) {
                    Respond(frame, line);
                });
        Port = port.get();
        Lib = std::make_unique<TKestLib>(std::move(port), Clock);
        Answers[cmReadBlock] = WithPayload(Bytes(16, 0x5A));
    }

    static std::optional<SentRequest> Decode(const Bytes &frame)
    {
        TFrameReceiver receiver;
        for (std::uint8_t byte : frame) {
            if (receiver.Feed(byte)) {
                const auto content = receiver.Content();
                return SentRequest {content[0], content[1],
                                    Bytes(content.begin() + 2, content.end() - 2)};
            }
        }
        return std::nullopt;
    }

    void Respond(const test::TScriptedPort::WrittenFrame &frame, test::TScriptedPort &line)
    {
        const auto request = Decode(frame.Bytes);
        const std::uint8_t sequence = request->Sequence;
        if (request->Command == cmIdentify) {
            line.AnswerFrame(sequence, cmIdentify, test::IdentifyAnswer({0x78, 0x56, 0x34, 0x12}));
            return;
        }
        const auto answer = Answers.find(request->Command);
        if (answer == Answers.end())
            line.AnswerStatus(sequence, StatusSuccess);
        else if (answer->second.StatusOnly)
            line.AnswerStatus(sequence, answer->second.Status);
        else
            line.AnswerFrame(sequence, request->Command, answer->second.Payload);
    }

    // The card commands sent since the last call, without the reader search.
    std::vector<SentRequest> TakeRequests()
    {
        std::vector<SentRequest> requests;
        for (const auto &frame : Port->Written) {
            const auto request = Decode(frame.Bytes);
            if (request->Command != cmIdentify && request->Command != cmHalt)
                requests.push_back(*request);
        }
        Port->Written.clear();
        return requests;
    }

    std::vector<std::uint8_t> CommandsOf(const std::vector<SentRequest> &requests)
    {
        std::vector<std::uint8_t> commands;
        for (const auto &request : requests)
            commands.push_back(request.Command);
        return commands;
    }

    // Leaves a long answer in the receive buffer, as an earlier command would, so that an answer
    // without payload shows whether it is read as that one.
    void LeaveEarlierAnswer()
    {
        Lib->RxBuffer.fill(0x5A);
        Lib->RxLength = 40;
    }

    // Detects a card with the given SAK and a 4-byte UID.
    void LayCard(std::uint8_t sak)
    {
        Answers[cmDetectCard] = WithPayload({0x04, 0x00, sak, 0x11, 0x22, 0x33, 0x44});
        ASSERT_EQ(DetectCard(*Lib, Lib->Handle), Result::rcSuccess);
        TakeRequests();
    }

    TFakeClock Clock;
    // Before the reader, which still talks to the port while it is destroyed.
    std::map<std::uint8_t, ScriptedAnswer> Answers;
    test::TScriptedPort *Port = nullptr;
    std::unique_ptr<TKestLib> Lib;
};

struct DetectCase
{
    std::size_t UidBytesInAnswer;
    std::uint8_t KeptUidLength;
};

// UIDs are 4, 7 or 10 bytes long; whatever follows a tenth UID byte is not kept.
TEST_F(OddAnswers, DetectCardKeepsAtMostTenUidBytes)
{
    const DetectCase cases[] = {{4, 4}, {7, 7}, {10, 10}, {11, 10}, {200, 10}};
    for (const DetectCase &c : cases) {
        SCOPED_TRACE("UID bytes " + std::to_string(c.UidBytesInAnswer));
        Bytes answer {0x04, 0x00, 0x08};
        for (std::size_t i = 0; i < c.UidBytesInAnswer; ++i)
            answer.push_back(static_cast<std::uint8_t>(0xA0 + i));
        Answers[cmDetectCard] = WithPayload(answer);

        (void)ReleaseCard(*Lib, Lib->Handle);
        ASSERT_EQ(DetectCard(*Lib, Lib->Handle), Result::rcSuccess);
        EXPECT_EQ(Lib->Card.Sak, 0x08);
        EXPECT_EQ(Lib->Card.UidLength, c.KeptUidLength);
        std::array<std::uint8_t, MaxUidLength> uid {};
        std::copy_n(answer.begin() + 3, c.KeptUidLength, uid.begin());
        EXPECT_EQ(Lib->Card.Uid, uid);
    }
}

TEST_F(OddAnswers, DetectCardTakesShortAnswersAsNoCard)
{
    const std::pair<const char *, ScriptedAnswer> cases[] = {
            {"six bytes", WithPayload({0x04, 0x00, 0x08, 0x11, 0x22, 0x33})},
            {"success without payload", WithStatus(StatusSuccess)},
    };
    for (const auto &[name, answer] : cases) {
        SCOPED_TRACE(name);
        Answers[cmDetectCard] = answer;
        LeaveEarlierAnswer();
        EXPECT_EQ(DetectCard(*Lib, Lib->Handle), Result::rcNoCard);
        EXPECT_EQ(Lib->Card.Present, 0);
        EXPECT_THAT(CommandsOf(TakeRequests()), ElementsAre(cmDetectCard, cmEndDetect));
    }
}

TEST_F(OddAnswers, DetectCardAsksThreeTimesWithoutCard)
{
    Answers[cmDetectCard] = WithStatus(7);
    EXPECT_EQ(DetectCard(*Lib, Lib->Handle), Result::rcNoCard);
    EXPECT_THAT(CommandsOf(TakeRequests()), ElementsAre(cmDetectCard, cmDetectCard, cmDetectCard));
}

struct ReadCase
{
    const char *Name;
    ScriptedAnswer Answer;
    Result Expected;
};

TEST_F(OddAnswers, ReadBlockNeedsAWholeBlock)
{
    const ReadCase cases[] = {
            {"sixteen bytes", WithPayload(Bytes(16, 0x5A)), Result::rcSuccess},
            {"fifteen bytes", WithPayload(Bytes(15, 0x5A)), Result::rcLinkFailure},
            {"success without payload", WithStatus(StatusSuccess), Result::rcLinkFailure},
            {"refused", WithStatus(0x0C), Result {0x0C}},
    };
    // A card without the classic SAK bit, so that only the read itself is sent.
    LayCard(0x20);
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Lib->Card.Present = 1;
        Answers[cmReadBlock] = c.Answer;
        LeaveEarlierAnswer();
        EXPECT_EQ(ReadBlock(*Lib, Lib->Handle, 4), c.Expected);
        EXPECT_EQ(Lib->Card.Present, c.Expected == Result::rcSuccess ? 1 : 0);
    }
}

// Reader-stored keys are tried by slot set: bit n of a 32-bit set, low byte first. The reader
// names the slot that worked, and the highest allowed entry with that slot is recorded.
TEST_F(OddAnswers, ReaderKeysGoOutAsOneSlotSet)
{
    LayCard(0x08);
    Lib->Keys[3].Flags = kfKeyA | kfReaderKey | 9;
    Lib->Keys[7].Flags = kfKeyA | kfReaderKey | 9;
    Lib->Keys[8].Flags = kfKeyA | kfReaderKey | 1;
    Lib->Keys[12].Flags = kfKeyA | kfReaderKey | 30; // not allowed
    Lib->Card.KeyMask = (1u << 3) | (1u << 7) | (1u << 8);
    Answers[cmAuthenticate] = WithPayload({9});

    ASSERT_EQ(ReadBlock(*Lib, Lib->Handle, 5), Result::rcSuccess);
    const auto requests = TakeRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Command, cmAuthenticate);
    EXPECT_THAT(requests[0].Payload, ElementsAre(amReaderKeyA, 5, 0x02, 0x02, 0, 0, 0, 0));
    EXPECT_EQ(Lib->Card.AuthKeyIndex, 7);
    EXPECT_EQ(Lib->Card.AuthKind, kfKeyA | kfReaderKey);
}

// When the reader does not say which slot worked, the sector is open but the entry unknown,
// so the next access authenticates again.
TEST_F(OddAnswers, ReaderKeySuccessWithoutSlotIsNotRemembered)
{
    LayCard(0x08);
    Lib->Keys[3].Flags = kfKeyB | kfReaderKey | 4;
    Lib->Card.KeyMask = 1u << 3;
    Answers[cmAuthenticate] = WithStatus(StatusSuccess);

    ASSERT_EQ(ReadBlock(*Lib, Lib->Handle, 5), Result::rcSuccess);
    EXPECT_EQ(Lib->Card.AuthKind, 0);
    ASSERT_EQ(ReadBlock(*Lib, Lib->Handle, 6), Result::rcSuccess);
    EXPECT_THAT(CommandsOf(TakeRequests()),
                ElementsAre(cmAuthenticate, cmReadBlock, cmAuthenticate, cmReadBlock));
}

TEST_F(OddAnswers, AuthenticateWithoutAllowedKeySendsNothing)
{
    LayCard(0x08);
    Lib->Keys[2] = {{}, kfKeyA}; // allowed, but its key is not set
    Lib->Keys[4] = {{1, 2, 3, 4, 5, 6}, kfKeyA}; // set, but not allowed
    Lib->Card.KeyMask = 1u << 2;
    EXPECT_EQ(ReadBlock(*Lib, Lib->Handle, 4), Result::rcNoKeyAllowed);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(Lib->Card.AuthSector, 1);
    EXPECT_EQ(Lib->TxBuffer[0], 4);
}

struct ExchangeCase
{
    const char *Name;
    ScriptedAnswer Answer;
    std::size_t AnswerSize;
    Result Expected;
    Bytes ExpectedAnswer;
};

TEST_F(OddAnswers, ExchangeIBlockBoundsTheAnswerAndNeedsAStatusByte)
{
    Bytes longAnswer(40);
    for (std::size_t i = 0; i < longAnswer.size(); ++i)
        longAnswer[i] = static_cast<std::uint8_t>(i + 1);
    const Bytes zeros(16, 0);
    Bytes ninety {0x02, 0x90};
    ninety.resize(16);

    const ExchangeCase cases[] = {
            {"status 90", WithPayload({0x02, 0x90}), 16, Result {0x90}, ninety},
            {"longer than the answer buffer", WithPayload(longAnswer), 4, Result {2}, {1, 2, 3, 4}},
            {"longer than 16 bytes", WithPayload(longAnswer), 64, Result {2},
             [&] {
                 // Beyond the first 16 bytes, only the answer's bytes are written.
                 Bytes expected = longAnswer;
                 expected.resize(64, 0xEE);
                 return expected;
             }()},
            {"PCB only", WithPayload({0x02}), 16, Result::rcLinkFailure,
             [&] {
                 Bytes expected = zeros;
                 expected[0] = 0x02;
                 return expected;
             }()},
            {"empty payload", WithPayload({}), 16, Result::rcLinkFailure, zeros},
            {"success without payload", WithStatus(StatusSuccess), 16, Result::rcLinkFailure,
             zeros},
            {"refused by the reader", WithStatus(0x33), 16, Result {0x33}, zeros},
    };
    LayCard(0x20);
    Answers[cmCardExchange] = WithPayload({0x05, 0x78, 0x80, 0x70, 0x02});
    ASSERT_EQ(RequestAts(*Lib, Lib->Handle), Result::rcSuccess);
    for (const ExchangeCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Answers[cmCardExchange] = c.Answer;
        LeaveEarlierAnswer();
        Bytes answer(c.AnswerSize, 0xEE);
        const Bytes data {0xA8, 0x00, 0x90};
        EXPECT_EQ(ExchangeIBlock(*Lib, Lib->Handle, data, answer), c.Expected);
        EXPECT_THAT(answer, ElementsAreArray(c.ExpectedAnswer));
    }
}

// The block number alternates from 0 after RATS, also across a failed exchange.
TEST_F(OddAnswers, ExchangeIBlockTogglesTheBlockNumber)
{
    LayCard(0x20);
    ASSERT_EQ(RequestAts(*Lib, Lib->Handle), Result::rcSuccess);
    std::array<std::uint8_t, 16> answer {};
    const Bytes data(19, 0x42);
    Answers[cmCardExchange] = WithPayload({0x02, 0x90});
    (void)ExchangeIBlock(*Lib, Lib->Handle, data, answer);
    Answers[cmCardExchange] = WithStatus(0x33);
    (void)ExchangeIBlock(*Lib, Lib->Handle, data, answer);
    Answers[cmCardExchange] = WithPayload({0x02, 0x90});
    (void)ExchangeIBlock(*Lib, Lib->Handle, data, answer);
    ASSERT_EQ(RequestAts(*Lib, Lib->Handle), Result::rcSuccess);
    (void)ExchangeIBlock(*Lib, Lib->Handle, data, answer);

    std::vector<Bytes> sent;
    for (const auto &request : TakeRequests())
        sent.push_back(request.Payload);
    Bytes iBlock0 {0x01, 0x02};
    iBlock0.insert(iBlock0.end(), data.begin(), data.end());
    Bytes iBlock1 = iBlock0;
    iBlock1[1] = 0x03;
    const Bytes rats {0x01, 0xE0, 0x70};
    EXPECT_THAT(sent, ElementsAre(rats, iBlock0, iBlock1, iBlock0, rats, iBlock0));
}

TEST_F(OddAnswers, ExchangeIBlockRefusesDataBeyondOneRequest)
{
    LayCard(0x20);
    std::array<std::uint8_t, 16> answer {};
    const Bytes data(FrameBufferSize, 0x42);
    EXPECT_EQ(ExchangeIBlock(*Lib, Lib->Handle, data, answer), Result::rcLinkFailure);
    EXPECT_TRUE(TakeRequests().empty());
}

} // namespace
} // namespace ruzor
